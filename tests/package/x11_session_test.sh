#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The client in an X session as a user meets it: under Xvfb with openbox, its
# window's class is the desktop ID and the desktop entry's StartupWMClass, it
# carries its icon, a mouse click on Connect (found where the window itself
# says the button is, over AT-SPI) fetches the sample referral from the demo
# server on port 21 into the grid and into the address history, a screenshot
# is saved, and Alt+F4 closes the window with status 0. Runs in a network
# namespace of its own where it can; without port 21 the Connect part is left
# out, with its reason.
#   x11_session_test.sh CLIENT SERVER SAMPLE DESKTOP_FILE SCREENSHOT
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/private_network.sh"
in_private_network "$0" "$@"
# One session bus for the client and the probes that read it.
if [ -z "${REFERRAL_SESSION_BUS:-}" ]; then
    export REFERRAL_SESSION_BUS=1
    unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
    exec dbus-run-session -- bash "$0" "$@" 2> >(grep -v "Failed to set fd limit\|Activating service\|Successfully activated service\|SpiRegistry daemon is running" >&2)
fi
client=$1 server=$2 sample=$3 desktop=$4 shot=$5
id=$(basename "$desktop" .desktop)
say() { echo "x11 session: $*"; }
fail() {
    echo "x11 session: FAILED: $*" >&2
    exit 1
}
probe() { /usr/bin/python3 "$here/session_probe.py" "$@"; }

. "$here/../support/xvfb.sh"
make_scratch
start_xvfb "$work" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
unset WAYLAND_DISPLAY
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# A window mapped while openbox is still starting can stay unmapped until some
# later event: wait until it manages the screen, and a little longer.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
for _ in $(seq 100); do
    wm_ready && break
    sleep 0.1
done
wm_ready || fail "openbox did not take the display within 10 s: $(cat "$work/openbox.log")"
sleep 1
say "Xvfb on $DISPLAY with openbox"

server_up=no
"$server" "$sample" 2>"$work/server.log" &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 50); do
    grep -q "listening on" "$work/server.log" && server_up=yes && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [ "$server_up" = yes ]; then
    say "$(basename "$server") listens on 127.0.0.1:21"
else
    say "$(basename "$server") could not listen on port 21; the window stays empty: $(head -n 2 "$work/server.log")"
fi

# The client's address history goes into the scratch folder, not the user's.
mkdir -m 700 "$work/runtime"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$client" >"$work/client.log" 2>&1 &
client_pid=$!
pids+=("$client_pid")
wid=""
for _ in $(seq 100); do
    wid=$(xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null | head -n 1 || true)
    [ -n "$wid" ] && break
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.2
done
[ -n "$wid" ] || fail "no window of the client appeared within 20 s: $(cat "$work/client.log")"
say "the client runs (pid $client_pid, window $wid, titled \"$(xdotool getwindowname "$wid")\")"
[ "$(probe title)" = "Client" ] || fail "the window is not titled Client"

# Docks and task bars match the window to its desktop entry by class, and show
# the icon it carries.
wm_class=$(xprop -id "$wid" WM_CLASS)
say "$wm_class"
[ "$wm_class" = "WM_CLASS(STRING) = \"$(basename "$client")\", \"$id\"" ] ||
    fail "the window's class is not the desktop ID $id"
grep -qx "StartupWMClass=$id" "$desktop" || fail "$desktop has no StartupWMClass=$id"
icon=$(xprop -id "$wid" _NET_WM_ICON | head -n 1)
say "$icon"
grep -q "Icon ([0-9]* x [0-9]*)" <<<"$icon" || fail "the window has no icon (_NET_WM_ICON)"

if [ "$server_up" = yes ]; then
    read -r x y <<<"$(probe place Connect)" || fail "the Connect button was not found over AT-SPI"
    xdotool mousemove "$x" "$y" click 1
    probe grid || fail "clicking Connect at ($x, $y) did not fill the grid"
    grep -q "sent .* bytes of" "$work/server.log" || fail "pressing Connect reached no server"
    # The history is written once the referral is shown without error: the one
    # file the client keeps in its state folder.
    history=""
    for _ in $(seq 50); do
        history=$(find "$XDG_STATE_HOME" -type f 2>/dev/null)
        [ -n "$history" ] && [ -s "$history" ] && break
        sleep 0.1
    done
    [ "$(wc -l <<<"$history")" -eq 1 ] || fail "the state folder holds other files than the history: $history"
    [ "$(cat "$history" 2>/dev/null)" = $'127.0.0.1\r' ] ||
        fail "the exchange was not recorded: no 127.0.0.1 in the address history $history"
    say "a click on Connect at ($x, $y) fetched the sample referral; $(basename "$history") holds 127.0.0.1"
    sleep 0.5
fi

import -window root "$shot" || fail "import could not take the screenshot"
[ -s "$shot" ] || fail "the screenshot $shot is empty"
colours=$(identify -format '%k' "$shot")
[ "$colours" -gt 4 ] || fail "the screenshot $shot is blank ($colours colours)"
say "screenshot $shot ($(identify -format '%wx%h' "$shot"), $colours colours)"

xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4 2>/dev/null || true
for _ in $(seq 100); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$client_pid" 2>/dev/null && fail "the client did not close on Alt+F4 within 10 s"
status=0
wait "$client_pid" || status=$?
[ "$status" -eq 0 ] || fail "the client exited with status $status: $(cat "$work/client.log")"
say "closed the window; the client exited with status 0"
