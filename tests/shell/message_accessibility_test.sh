#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Message window as assistive technology and the keyboard see it: on Xvfb
# with openbox, its own session and accessibility bus, Connect against the demo
# server on port 21, then Ctrl+U, the tree read over AT-SPI, keys, find and
# copy. Exits 77 (skipped) with its reason where port 21 or the tools are not
# to be had.
#   message_accessibility_test.sh CLIENT SERVER SAMPLE READER
set -euo pipefail
client=$1 server=$2 sample=$3 reader=$4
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

status=0
start_server "$work/server.log" "$server" "$sample" || status=$?
[ "$status" -ne 1 ] || skip "port 21: $reason"
[ "$status" -eq 0 ] || { echo "$reason"; exit 1; }

make_runtime_dir "$work/runtime"
export XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
status=0
timeout -k 5 120 dbus-run-session -- /usr/bin/python3 "$reader" "$client" "${clipboard[@]}" \
    2> >(grep -v "Failed to set fd limit" >&2) || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "the reader did not finish within 120 s"
fi
[ "$status" -eq 0 ] || { echo "server log:"; cat "$work/server.log"; exit "$status"; }
