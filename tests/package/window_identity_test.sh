#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The window as a dock or task bar sees it, on a real X display (Xvfb): its
# class (WM_CLASS) is the desktop ID and the desktop entry's StartupWMClass,
# and it carries an icon (_NET_WM_ICON): the one an icon theme provides when
# there is one, otherwise the copy built into the program (a run from the build
# tree). Exits 77 (skipped) when Xvfb or the X tools are not installed.
#   window_identity_test.sh CLIENT DESKTOP_FILE ICON_PNG
set -euo pipefail
client=$1 desktop=$2 icon=$3
skip() {
    echo "skipped: $*"
    exit 77
}
for tool in Xvfb xprop xdotool convert; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
id=$(basename "$desktop" .desktop)
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ "$startup_class" = "$id" ] || { echo "FAIL StartupWMClass is '$startup_class', the desktop ID is '$id'"; exit 1; }

. "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
make_scratch
start_xvfb "$work" || { echo "Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
mkdir -m 700 "$work/runtime"
export XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# Prints the class of the client's window and the sizes of its icons.
window_of() {
    local data=$1
    XDG_DATA_HOME="$data" XDG_DATA_DIRS="$data" "$client" >"$work/client.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    local wid=""
    for _ in $(seq 100); do
        wid=$(xdotool search --onlyvisible --name '^Client$' 2>/dev/null | head -n 1 || true)
        [ -n "$wid" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    [ -n "$wid" ] || { echo "FAIL no window named Client appeared: $(cat "$work/client.log")" >&2; return 1; }
    xprop -id "$wid" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p'
    xprop -id "$wid" _NET_WM_ICON | sed -n 's/^.*Icon (\([0-9]*\) x \([0-9]*\)).*$/\1x\2/p' | sort -u | paste -sd ' '
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

failures=0
check() { # name, class and icons line, expected icon sizes
    local name=$1 class=$2 icons=$3 expected=$4
    if [ "$class" != "\"referral-client\", \"$id\"" ]; then
        echo "FAIL $name: WM_CLASS is $class, expected \"referral-client\", \"$id\""
        failures=$((failures + 1))
    elif [ "$icons" != "$expected" ]; then
        echo "FAIL $name: _NET_WM_ICON sizes '$icons', expected '$expected'"
        failures=$((failures + 1))
    else
        echo "ok   $name: WM_CLASS = $class; _NET_WM_ICON $icons"
    fi
}

# No icon theme anywhere: the built-in copy, 48 x 48.
mkdir -p "$work/empty"
out=$(window_of "$work/empty")
check "no icon theme" "$(sed -n 1p <<<"$out")" "$(sed -n 2p <<<"$out")" "48x48"

# An installed hicolor theme wins over the built-in copy. Its icon here is a
# 32 px one so that the two can be told apart.
theme="$work/data/icons/hicolor"
mkdir -p "$theme/32x32/apps"
printf '[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n' >"$theme/index.theme"
convert "$icon" -resize 32x32 "$theme/32x32/apps/$id.png"
out=$(window_of "$work/data")
check "installed theme icon" "$(sed -n 1p <<<"$out")" "$(sed -n 2p <<<"$out")" "32x32"
[ "$failures" -eq 0 ]
