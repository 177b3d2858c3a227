#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The process ends with its window, on a real X display (Xvfb with openbox):
# closed through the window manager while Connect waits for a server that
# answers late (the demo server's --delay) or never (a listener that accepts
# and stays silent), and destroyed by another X client (xdotool windowclose),
# idle or waiting. Each time the process must be gone within a second of the
# close, with status 0. Exits 77 (skipped) without the X tools or port 21.
# WINDOW_END_BOUND_MS replaces the second for builds that end slower on their
# own (the sanitizers' exit-time leak scan).
#   window_end_test.sh CLIENT SERVER SAMPLE
set -euo pipefail
client=$1 server=$2 sample=$3
bound_ms=${WINDOW_END_BOUND_MS:-1000}
skip() {
    echo "skipped: $*"
    # A case that failed before stays a failure.
    [ "${failures:-0}" -eq 0 ] || exit 1
    exit 77
}
for tool in Xvfb openbox xdotool xprop python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

. "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
make_scratch
start_xvfb "$work" || { echo "FAIL $reason"; exit 1; }
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb XDG_STATE_HOME="$work/state"
make_runtime_dir "$work/runtime"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# A window mapped while openbox is still starting can stay unmapped.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 10 wm_ready || { echo "FAIL openbox did not take the display within 10 s"; exit 1; }
sleep 1

# Established connections to port 21 from this namespace's clients.
to_port21() {
    awk '$3 ~ /:0015$/ && $4 == "01" { n++ } END { print n + 0 }' /proc/net/tcp
}
one_connection() { [ "$(to_port21)" -eq 1 ]; }

# Accepts every connection and never sends a byte.
silent_server() {
    exec python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 21))
s.listen(8)
print("listening on 127.0.0.1:21", file=sys.stderr, flush=True)
held = []
while True:
    held.append(s.accept()[0])
'
}

failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

# run_case NAME SERVER CLOSE: SERVER is none, delay or silent (with a server,
# Connect is pressed and the close comes one second into the wait); CLOSE is
# wm (the window manager's close, Alt+F4) or destroy (xdotool windowclose).
run_case() {
    local name=$1 kind=$2 how=$3 pid start elapsed status=0
    # The case's client and server go with it, so that the next can bind port 21.
    end_case() {
        stop_process "$pid"
        [ "$kind" = none ] || stop_process "$server_pid"
    }
    case $kind in
    delay) start_server "$work/server.log" "$server" --delay 20 "$sample" || {
        [ "${server_status:-}" = 3 ] && skip "port 21: $(head -n 1 "$work/server.log")"
        fail "$name: $reason"
        return
    } ;;
    silent) start_server "$work/server.log" silent_server || {
        [ "${server_status:-}" = 1 ] && skip "port 21: $(tail -n 1 "$work/server.log")"
        fail "$name: $reason"
        return
    } ;;
    esac
    "$client" >"$work/client.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    if ! wait_for_window "$pid"; then
        fail "$name: $reason"
        end_case
        return
    fi
    if [ "$kind" != none ]; then
        # The window manager may still move the window (the client centres it
        # again once it has its frame): press again until one press lands. A
        # press during the wait is dropped, so there is only ever one exchange.
        local tries=0
        until one_connection; do
            if [ "$tries" -eq 5 ]; then
                fail "$name: five presses of Connect made no connection to port 21"
                end_case
                return
            fi
            xdotool mousemove --window "$wid" 68 24 click 1
            tries=$((tries + 1))
            wait_until 1 one_connection || true
        done
        sleep 1
    fi
    start=${EPOCHREALTIME/./}
    case $how in
    wm) xdotool key alt+F4 ;;
    destroy) xdotool windowclose "$wid" ;;
    esac
    wait_until 5 process_ended "$pid" || true
    elapsed=$(((${EPOCHREALTIME/./} - start) / 1000))
    if ! process_ended "$pid"; then
        fail "$name: the process still runs ${elapsed} ms after the close"
    else
        wait "$pid" || status=$?
        if [ "$elapsed" -ge "$bound_ms" ]; then
            fail "$name: the process ended ${elapsed} ms after the close"
        elif [ "$status" -ne 0 ]; then
            fail "$name: exit status $status: $(tail -n 3 "$work/client.log")"
        else
            echo "ok   $name: ended ${elapsed} ms after the close, status 0"
        fi
    fi
    end_case
}

# The Message window destroyed by another X client: the client lives on and
# Ctrl+U opens the window again.
message_case() {
    local name="Message window destroyed from outside" pid main
    "$client" >"$work/client.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    wait_for_window "$pid" || { fail "$name: $reason"; return; }
    main=$wid
    xdotool windowactivate --sync "$main" key ctrl+u
    wait_for_window "$pid" Message || { fail "$name: Ctrl+U: $reason"; return; }
    xdotool windowclose "$wid"
    sleep 1
    if process_ended "$pid"; then
        fail "$name: the client ended with its Message window"
        return
    fi
    xdotool windowactivate --sync "$main" key ctrl+u
    if wait_for_window "$pid" Message; then
        echo "ok   $name: Ctrl+U opens it again"
    else
        fail "$name: Ctrl+U after the destroy: $reason"
    fi
    stop_process "$pid"
}

run_case "destroyed while idle" none destroy
message_case
run_case "closed while the server delays" delay wm
run_case "closed while the server is silent" silent wm
run_case "destroyed while the server delays" delay destroy
run_case "destroyed while the server is silent" silent destroy
[ "$failures" -eq 0 ]
