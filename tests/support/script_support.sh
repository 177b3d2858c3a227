# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash disable=SC2034 # the variables set here are for the callers
# Sourced by ./run, bench/window-figures, scripts/package-smoke and the test
# scripts: processes they start and stop, the demo server, the runtime folder.
# Every wait here has a bound; a helper that gives up returns non-zero and says
# why in `reason`, so that the caller can end with a message of its own.

# wait_until SECONDS COMMAND [ARGUMENTS...] runs COMMAND every 0.1 s until it
# succeeds (0) or SECONDS have passed (1). The bound is the clock's, not a
# count of tries, so that a slow probe on a loaded machine does not stretch it.
wait_until() {
    local seconds=$1
    shift
    local deadline=$((${EPOCHREALTIME/./} + seconds * 1000000))
    while :; do
        "$@" && return 0
        [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# stop_process PID [SECONDS] ends PID, a child of this shell: SIGTERM, then
# SIGKILL when it is still there after SECONDS (default 5), and reaps it. A
# PID that is no longer this shell's child is left alone: its number may
# belong to another process by now.
stop_process() {
    local pid=$1 seconds=${2:-5}
    if _child_running "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        if ! wait_until "$seconds" process_ended "$pid"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    wait "$pid" 2>/dev/null || true
}
_child_running() {
    local stat state ppid
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    read -r state ppid _ <<<"${stat##*) }"
    [ "$ppid" = "$BASHPID" ] && [ "$state" != Z ]
}

# process_ended PID succeeds once PID is no longer running (a zombie that
# waits for its parent counts as ended).
process_ended() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
    [[ ${stat##*) } == Z* ]]
}

# make_scratch sets `work` to a new folder and `pids` to an empty array. At exit
# (also on SIGTERM, SIGINT or SIGHUP) every process in pids is stopped, the
# newest first, and the folder removed; so is every path in `scratch_paths`.
make_scratch() {
    work=$(mktemp -d)
    pids=()
    scratch_paths=()
    trap _scratch_cleanup EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT
    trap 'exit 129' HUP
}
_scratch_cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop_process "${pids[i]}"
    done
    rm -rf "$work" "${scratch_paths[@]}"
}

# start_server LOG COMMAND [ARGUMENTS...] starts the demo server (COMMAND) with
# its log (stderr) in LOG, sets `server_pid` and adds it to pids, and waits at
# most 5 s for its "listening on" line. Returns 0 once it listens; 1 when it
# ended first (`server_status` is its exit status; it could not bind, say);
# 2 when it still runs but did not report listening in time.
start_server() {
    local log=$1
    shift
    : >"$log"
    "$@" 2>"$log" &
    server_pid=$!
    pids+=("$server_pid")
    server_status=""
    if wait_until 5 _server_settled "$log" "$server_pid"; then
        grep -q "listening on" "$log" && return 0
        server_status=0
        wait "$server_pid" 2>/dev/null || server_status=$?
        reason="the server ended with status $server_status before it listened: $(head -n 2 "$log")"
        return 1
    fi
    reason="the server did not report listening within 5 s: $(head -n 2 "$log")"
    return 2
}
_server_settled() { # LOG PID
    grep -q "listening on" "$1" || ! kill -0 "$2" 2>/dev/null
}

# make_runtime_dir [DIR] gives Qt the private runtime folder it wants (mode
# 700, owned by this user): DIR, made here, or a new temporary folder when no
# DIR is given. Exports XDG_RUNTIME_DIR and sets `runtime_dir`; the caller
# removes it (inside the scratch folder that happens by itself).
make_runtime_dir() {
    if [ $# -gt 0 ]; then
        mkdir -m 700 "$1"
        runtime_dir=$1
    else
        runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/referral-runtime-$(id -u).XXXXXX")
    fi
    export XDG_RUNTIME_DIR="$runtime_dir"
}
