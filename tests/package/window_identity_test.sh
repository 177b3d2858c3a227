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

# shellcheck source=../support/xvfb.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/xvfb.sh"
make_scratch
start_xvfb "$work" || { echo "FAIL $reason"; exit 1; }
make_runtime_dir "$work/runtime"
export XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# Sets `class` to the class of the client's window and `icons` to the sizes of
# its icons, with the icon themes under DATA.
window_of() {
    local data=$1 pid
    XDG_DATA_HOME="$data" XDG_DATA_DIRS="$data" "$client" >"$work/client.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    wait_for_window "$pid" || { echo "FAIL $reason: $(cat "$work/client.log")"; exit 1; }
    local properties status=0
    properties=$(timeout 10 xprop -id "$wid" WM_CLASS _NET_WM_ICON 2>&1) || status=$?
    [ "$status" -eq 0 ] || { echo "FAIL xprop on window $wid (status $status): $properties"; exit 1; }
    class=$(sed -n 's/^WM_CLASS(STRING) = //p' <<<"$properties")
    icons=$(sed -n 's/^.*Icon (\([0-9]*\) x \([0-9]*\)).*$/\1x\2/p' <<<"$properties" | sort -u | paste -sd ' ')
    stop_process "$pid"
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
window_of "$work/empty"
check "no icon theme" "$class" "$icons" "48x48"

# An installed hicolor theme wins over the built-in copy. Its icon here is a
# 32 px one so that the two can be told apart.
theme="$work/data/icons/hicolor"
mkdir -p "$theme/32x32/apps"
printf '[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n' >"$theme/index.theme"
convert "$icon" -resize 32x32 "$theme/32x32/apps/$id.png"
window_of "$work/data"
check "installed theme icon" "$class" "$icons" "32x32"
[ "$failures" -eq 0 ]
