#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Compare window as assistive technology and the keyboard see it: on Xvfb
# with openbox, its own session and accessibility bus, a saved referral opened
# with Ctrl+O, Ctrl+D with another picked in the file dialog, then the table
# read over AT-SPI, "Only differences" switched off and on, and Ctrl+C. Needs
# no server. Exits 77 (skipped) with its reason where the tools are not to be
# had.
#   compare_accessibility_test.sh CLIENT READER
set -euo pipefail
client=$1 reader=$2
skip() {
    echo "skipped: $*"
    exit 77
}
for tool in Xvfb openbox xdotool xprop dbus-run-session /usr/bin/python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
clipboard=()
if command -v xclip >/dev/null; then
    clipboard=(xclip -o -selection clipboard)
else
    echo "note: xclip is not installed, the copy is not read back"
fi

. "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
make_scratch
start_xvfb "$work" || { echo "$reason"; exit 1; }
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 10 wm_ready || { echo "openbox did not take the display: $(cat "$work/openbox.log")"; exit 1; }

msh='<MSH><MSH.1>|</MSH.1><MSH.2>^~\&amp;</MSH.2><MSH.3>NV</MSH.3><MSH.9>REF^I12^REF_I12</MSH.9><MSH.12>2.5</MSH.12>'
printf '%s\n' "<HL7XML><REF_I12>$msh<MSH.7>20261221093015</MSH.7><MSH.10>M1</MSH.10></MSH><PID><PID.5>Quellmann^Ilse</PID.5><PID.8>F</PID.8></PID><NTE><NTE.1>1</NTE.1><NTE.3>first</NTE.3></NTE></REF_I12></HL7XML>" >"$work/left.xml"
printf '%s\n' "<HL7XML><REF_I12>$msh<MSH.7>20261222101500</MSH.7><MSH.10>M2</MSH.10></MSH><PID><PID.5>Quellmann^Ilsa</PID.5></PID><NTE><NTE.1>1</NTE.1><NTE.3>first</NTE.3></NTE><NTE><NTE.1>2</NTE.1><NTE.3>second</NTE.3></NTE></REF_I12></HL7XML>" >"$work/right.xml"

make_runtime_dir "$work/runtime"
export XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
status=0
timeout -k 5 120 dbus-run-session -- /usr/bin/python3 "$reader" "$client" "$work/left.xml" \
    "$work/right.xml" "${clipboard[@]}" 2> >(grep -v "Failed to set fd limit" >&2) || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "the reader did not finish within 120 s"
fi
exit "$status"
