# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts that need a real X display.
#
# make_scratch sets `work` to a new folder and `pids` to an empty array; at exit
# every process in pids is stopped and waited for, and the folder removed.
make_scratch() {
    work=$(mktemp -d)
    pids=()
    trap _scratch_cleanup EXIT
}
_scratch_cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}

# start_xvfb WORKDIR starts Xvfb (1280x800, 96 dpi) on a display number the
# server picks itself, so that runs side by side never race for one; it exports
# DISPLAY, appends the server's pid to the caller's pids array, and returns
# non-zero (the log in WORKDIR/xvfb.log) when no display came up within 10 s.
start_xvfb() {
    local work=$1
    : >"$work/xvfb.display"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -dpi 96 -nolisten tcp \
        3>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    local n=""
    for _ in $(seq 100); do
        n=$(tr -dc 0-9 <"$work/xvfb.display")
        [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
        n=""
        sleep 0.1
    done
    [ -n "$n" ] || return 1
    export DISPLAY=":$n"
}
