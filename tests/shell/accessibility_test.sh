#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The window as assistive technology sees it: on a real X display (Xvfb) with
# its own session bus and accessibility bus, press Connect over AT-SPI against
# the demo server on port 21 and read the grid back, the cells' descriptions,
# and (with openbox and xdotool) the tooltips the real pointer brings up and the
# grid with the patient hidden (Ctrl+H); then
# once more with a referral whose OBX-5 is 1 MiB long, which must arrive whole
# and be described within the tooltip's bounds. Exits 77
# (skipped) with its reason where port 21 or the tools are not to be had.
#   accessibility_test.sh CLIENT SERVER SAMPLE READER
set -euo pipefail
client=$1 server=$2 sample=$3 reader=$4
skip() {
    echo "skipped: $*"
    exit 77
}
for tool in Xvfb dbus-run-session /usr/bin/python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"

# shellcheck source=../support/xvfb.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
make_scratch
start_xvfb "$work" || { echo "$reason"; exit 1; }
# With a window manager to activate the window, the reader also rests the real
# pointer on cells and reads their tooltips.
if command -v openbox >/dev/null && command -v xdotool >/dev/null && command -v xprop >/dev/null; then
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wm_ready() { timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    wait_until 10 wm_ready || { echo "openbox did not take the display: $(cat "$work/openbox.log")"; exit 1; }
    export ACCESSIBILITY_POINTER=1
else
    echo "note: openbox, xdotool or xprop is not installed, the tooltips are not read"
fi

serve() { # FILE
    local status=0
    start_server "$work/server.log" "$server" "$1" || status=$?
    [ "$status" -ne 1 ] || skip "port 21: $reason"
    [ "$status" -eq 0 ] || { echo "$reason"; exit 1; }
}

make_runtime_dir "$work/runtime"
export XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
# The reader bounds each of its own waits (80 s in all at most); this bound
# behind them ends a session bus or reader that hangs in a call.
read_grid() { # READER ARGUMENTS...
    local status=0
    timeout -k 5 90 dbus-run-session -- /usr/bin/python3 "$reader" "$client" "$@" \
        2> >(grep -v "Failed to set fd limit" >&2) || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "the accessibility reader did not finish within 90 s"
    fi
    [ "$status" -eq 0 ] || { echo "server log:"; cat "$work/server.log"; exit "$status"; }
    grep -q "sent .* bytes of" "$work/server.log" || { echo "the Press action reached no server"; exit 1; }
}

serve "$sample"
read_grid
[ "$(cat "$XDG_STATE_HOME/vomla_temp_IP.txt")" = $'127.0.0.1\r' ] || { echo "the exchange was not recorded"; exit 1; }
stop_process "$server_pid"

/usr/bin/python3 "$reader" --write-long "$work/long.xml"
serve "$work/long.xml"
read_grid --long "$work/long.xml"
