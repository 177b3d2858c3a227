#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The client native on Wayland: under a headless weston (its own runtime
# folder and socket, no X display at all) the client starts on Qt's Wayland
# platform plugin, its window is titled "Client", and Connect through the demo
# server on port 21 fills the grid with the sample referral, read back over
# AT-SPI. Runs in a network namespace of its own where it can. Exits 77
# (skipped) with its reason where a tool, the plugin or port 21 is missing.
#   wayland_session_test.sh CLIENT SERVER SAMPLE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=private_network.sh
. "$here/private_network.sh"
in_private_network "$0" "$@"
client=$1 server=$2 sample=$3
skip() {
    echo "skipped: $*"
    exit 77
}
for tool in weston dbus-run-session /usr/bin/python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
# Qt looks for its platform plugins here (QT_PLUGIN_PATH aside).
plugins=$(find /usr/lib -path '*/qt6/plugins/platforms/libqwayland-generic.so' 2>/dev/null | head -n 1)
[ -n "$plugins" ] || skip "Qt's Wayland platform plugin is not installed (package qt6-wayland)"

# shellcheck source=../support/script_support.sh
. "$here/../support/script_support.sh"
make_scratch
make_runtime_dir "$work/runtime"
export XDG_STATE_HOME="$work/state"
socket=referral-wayland
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$work/weston.log" 2>&1 &
weston_pid=$!
pids+=("$weston_pid")
weston_up() { [ -S "$XDG_RUNTIME_DIR/$socket" ] || ! kill -0 "$weston_pid" 2>/dev/null; }
wait_until 10 weston_up && [ -S "$XDG_RUNTIME_DIR/$socket" ] ||
    { echo "FAIL weston did not start within 10 s: $(tail -n 5 "$work/weston.log")"; exit 1; }

status=0
start_server "$work/server.log" "$server" "$sample" || status=$?
[ "$status" -ne 1 ] || skip "port 21: $reason"
[ "$status" -eq 0 ] || { echo "FAIL $reason"; exit 1; }

# No X display to fall back on: the window can only come up on Wayland.
unset DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
export WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
timeout 90 dbus-run-session -- /usr/bin/python3 "$here/session_probe.py" run "$client" \
    2> >(grep -v "Failed to set fd limit\|Activating service\|Successfully activated service\|SpiRegistry daemon is running" >&2) || status=$?
if [ "$status" -ne 0 ]; then
    echo "FAIL on Wayland (status $status); server log:"
    cat "$work/server.log"
    echo "weston log (end):"
    tail -n 20 "$work/weston.log"
    exit 1
fi
grep -q "sent .* bytes of" "$work/server.log" || { echo "FAIL the Press action reached no server"; exit 1; }
echo "ok   on weston (headless), platform wayland: the window is titled Client and Connect filled the grid"
