#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Choose a Message dialog as assistive technology and the keyboard see it:
# on Xvfb with openbox, its own session and accessibility bus, a batch of
# three pipe-delimited messages opened with Ctrl+O, the chooser read over
# AT-SPI and a message chosen with the keyboard. Exits 77 (skipped) with its
# reason where the tools are not to be had.
#   chooser_accessibility_test.sh CLIENT READER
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

. "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
make_scratch
start_xvfb "$work" || { echo "$reason"; exit 1; }
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 10 wm_ready || { echo "openbox did not take the display: $(cat "$work/openbox.log")"; exit 1; }

printf '%s\r' 'FHS|^~\&' 'BHS|^~\&' \
    'MSH|^~\&|||||20261221093015||REF^I12|M-1|P|2.5' 'PID|1||A||Roe^Jane^Q' \
    'MSH|^~\&|||||202612211000||REF^I12|M-2|P|2.5' 'PID|1||B||Doe^John' \
    'MSH|^~\&|||||2026||ADT^A04|M-3|P|2.5' 'PID|1||C||Smith' \
    'BTS|3' 'FTS|1' >"$work/batch.hl7"

make_runtime_dir "$work/runtime"
export XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
status=0
timeout -k 5 120 dbus-run-session -- /usr/bin/python3 "$reader" "$client" "$work/batch.hl7" \
    2> >(grep -v "Failed to set fd limit" >&2) || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "the reader did not finish within 120 s"
fi
exit "$status"
