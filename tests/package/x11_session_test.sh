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
# shellcheck source=private_network.sh
. "$here/private_network.sh"
in_private_network "$0" "$@"
# shellcheck source=../support/xvfb.sh
. "$here/../support/xvfb.sh"
# One session bus for the client and the probes that read it. It and the
# accessibility bus it starts keep their sockets in a runtime folder of this
# run's own, so that runs side by side never meet there.
if [ -z "${REFERRAL_SESSION_BUS:-}" ]; then
    export REFERRAL_SESSION_BUS=1
    unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
    make_runtime_dir
    exec dbus-run-session -- bash "$0" "$@" 2> >(grep -v "Failed to set fd limit\|Activating service\|Successfully activated service\|SpiRegistry daemon is running" >&2)
fi
client=$1 server=$2 sample=$3 desktop=$4 shot=$5
id=$(basename "$desktop" .desktop)
say() { echo "x11 session: $*"; }
fail() {
    echo "x11 session: FAILED: $*" >&2
    exit 1
}
probe() { timeout 60 /usr/bin/python3 "$here/session_probe.py" "$@"; }

make_scratch
scratch_paths+=("$XDG_RUNTIME_DIR")
start_xvfb "$work" || fail "$reason"
unset WAYLAND_DISPLAY
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# A window mapped while openbox is still starting can stay unmapped until some
# later event: wait until it manages the screen, and a little longer.
wm_ready() { timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 10 wm_ready || fail "openbox did not take the display within 10 s: $(cat "$work/openbox.log")"
sleep 1
say "Xvfb on $DISPLAY with openbox"

server_up=no
if start_server "$work/server.log" "$server" "$sample"; then
    server_up=yes
    say "$(basename "$server") listens on 127.0.0.1:21"
else
    say "$(basename "$server") could not listen on port 21; the window stays empty: $reason"
fi

# The client's address history goes into the scratch folder, not the user's.
export XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$client" >"$work/client.log" 2>&1 &
client_pid=$!
pids+=("$client_pid")
title=$(probe title) || fail "the client did not reach the accessibility bus: $(cat "$work/client.log")"
wait_for_window "$client_pid" "$title" || fail "$reason: $(cat "$work/client.log")"
say "the client runs (pid $client_pid, window $wid, titled \"$title\")"
[ "$title" = "Client" ] || fail "the window is titled \"$title\", not Client"

# Docks and task bars match the window to its desktop entry by class, and show
# the icon it carries.
wm_class=$(timeout 10 xprop -id "$wid" WM_CLASS) || fail "xprop could not read the window's class"
say "$wm_class"
[ "$wm_class" = "WM_CLASS(STRING) = \"$(basename "$client")\", \"$id\"" ] ||
    fail "the window's class is not the desktop ID $id"
grep -qx "StartupWMClass=$id" "$desktop" || fail "$desktop has no StartupWMClass=$id"
icon=$(timeout 10 xprop -id "$wid" _NET_WM_ICON | head -n 1) || fail "xprop could not read the window's icon"
say "$icon"
grep -q "Icon ([0-9]* x [0-9]*)" <<<"$icon" || fail "the window has no icon (_NET_WM_ICON)"

if [ "$server_up" = yes ]; then
    place=$(probe place Connect) || fail "the Connect button was not found over AT-SPI"
    read -r x y <<<"$place"
    timeout 10 xdotool mousemove "$x" "$y" click 1 || fail "xdotool could not click at ($x, $y)"
    probe grid || fail "clicking Connect at ($x, $y) did not fill the grid"
    grep -q "sent .* bytes of" "$work/server.log" || fail "pressing Connect reached no server"
    # The history is written once the referral is shown without error: the one
    # file the client keeps in its state folder.
    history_written() {
        history=$(find "$XDG_STATE_HOME" -type f 2>/dev/null)
        [ -n "$history" ] && [ -s "$(head -n 1 <<<"$history")" ]
    }
    wait_until 5 history_written || fail "the exchange was not recorded: the state folder holds no history"
    [ "$(wc -l <<<"$history")" -eq 1 ] || fail "the state folder holds other files than the history: $history"
    [ "$(cat "$history" 2>/dev/null)" = $'127.0.0.1\r' ] ||
        fail "the exchange was not recorded: no 127.0.0.1 in the address history $history"
    say "a click on Connect at ($x, $y) fetched the sample referral; $(basename "$history") holds 127.0.0.1"
    sleep 0.5
fi

timeout 30 import -window root "$shot" || fail "import could not take the screenshot within 30 s"
[ -s "$shot" ] || fail "the screenshot $shot is empty"
colours=$(identify -format '%k' "$shot")
[ "$colours" -gt 4 ] || fail "the screenshot $shot is blank ($colours colours)"
say "screenshot $shot ($(identify -format '%wx%h' "$shot"), $colours colours)"

timeout 10 xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4 2>/dev/null || true
wait_until 10 process_ended "$client_pid" || fail "the client did not close on Alt+F4 within 10 s"
status=0
wait "$client_pid" || status=$?
[ "$status" -eq 0 ] || fail "the client exited with status $status: $(cat "$work/client.log")"
say "closed the window; the client exited with status 0"
