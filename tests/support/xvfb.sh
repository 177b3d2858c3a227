# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash disable=SC2034 # the variables set here are for the callers
# Sourced by the scripts that need a real X display; brings script_support.sh
# (make_scratch, start_server, make_runtime_dir, wait_until, stop_process).
# shellcheck source=script_support.sh
. "$(dirname "${BASH_SOURCE[0]}")/script_support.sh"

# start_xvfb WORKDIR starts Xvfb (1280x800, 96 dpi) on a display number of its
# own, exports DISPLAY, appends the server's pid to pids and its lock and
# socket files to scratch_paths; returns 1 (`reason` says why, the log is
# WORKDIR/xvfb.log) when no display came up within 10 s.
#
# Xvfb -displayfd picks a number by the sockets it can bind, and those are per
# network namespace, so runs in namespaces of their own would all pick :0 and
# share its socket file, keyboard map and accessibility bus; it also takes no
# lock file. So the number is claimed here with the X lock file (made
# exclusively, holding the pid that then becomes Xvfb's, as X servers write
# it); -displayfd only says when the server listens. Numbers start at 100,
# clear of desktops and of servers that pick their own.
#
# -noreset: by default the server resets whenever its last client leaves, and a
# client that connects meanwhile is turned away; a probe (xdotool polling for
# the window, the accessibility bus launcher) is often that last client.
start_xvfb() {
    local work=$1 n=100 pid line="" lock last=none
    local deadline=$((${EPOCHREALTIME/./} + 10000000))
    while [ "${EPOCHREALTIME/./}" -lt "$deadline" ] && [ "$n" -lt 1000 ]; do
        lock=/tmp/.X$n-lock
        if [ -e "$lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
            n=$((n + 1))
            continue
        fi
        : >"$work/xvfb.display"
        last=:$n
        (
            set -o noclobber
            printf '%10d\n' "$BASHPID" 2>/dev/null >"$lock" || exit 1
            exec Xvfb ":$n" -displayfd 3 -screen 0 1280x800x24 -dpi 96 -nolisten tcp -noreset
        ) 3>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
        pid=$!
        # Xvfb writes the number and then a newline: read only a whole line.
        while ! IFS= read -r line <"$work/xvfb.display"; do
            kill -0 "$pid" 2>/dev/null && [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || break
            sleep 0.05
        done
        if [ "$line" = "$n" ] && kill -0 "$pid" 2>/dev/null; then
            pids+=("$pid")
            # Its socket too, in case it had to be killed.
            scratch_paths+=("$lock" "/tmp/.X11-unix/X$n")
            export DISPLAY=":$n"
            return 0
        fi
        # Another server had the number (or took it meanwhile): the next one.
        stop_process "$pid" 1
        [ "$(tr -d ' \n' <"$lock" 2>/dev/null)" != "$pid" ] || rm -f "$lock"
        line=""
        n=$((n + 1))
    done
    reason="Xvfb did not start within 10 s (last tried: $last): $(tail -n 5 "$work/xvfb.log" 2>/dev/null)"
    return 1
}

# wait_for_window PID [TITLE] [SECONDS] waits at most SECONDS (default 20) for
# a visible window of process PID named TITLE (default "Client") and sets `wid`
# to it. Returns 1 when PID ended first, 2 when no such window came in time.
wait_for_window() {
    local pid=$1 title=${2:-Client} seconds=${3:-20}
    wid=""
    wait_until "$seconds" _window_shown "$pid" "$title" || true
    [ -z "$wid" ] || return 0
    if ! kill -0 "$pid" 2>/dev/null; then
        reason="the program ended before a window named $title appeared"
        return 1
    fi
    reason="no window named $title appeared within $seconds s"
    return 2
}
_window_shown() { # PID TITLE
    wid=$(timeout 5 xdotool search --all --pid "$1" --onlyvisible --name "^$2\$" 2>/dev/null |
        head -n 1) || true
    [ -n "$wid" ] || ! kill -0 "$1" 2>/dev/null
}
