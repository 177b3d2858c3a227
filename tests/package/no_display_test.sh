#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Without a window system the client must say what is missing and how to start
# it, and exit with status 1: never Qt's abort (134), never a hang.
#   no_display_test.sh CLIENT
set -euo pipefail
client=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
failures=0

# A display number with nothing behind it.
n=230
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
# A Wayland socket name with nothing behind it (in the runtime folder).
socket=no-compositor-here

# The same program where Qt finds only its xcb platform plugin: a copy beside
# a qt.conf whose plugin folder holds that one plugin, as on a machine without
# qt6-wayland.
mkdir -p "$work/only-xcb/bin" "$work/only-xcb/plugins/platforms"
cp "$client" "$work/only-xcb/bin/"
xcb_plugin=$(find /usr/lib -path '*/qt6/plugins/platforms/libqxcb.so' 2>/dev/null | head -n 1)
[ -n "$xcb_plugin" ] || { echo "FAIL Qt's xcb platform plugin (libqxcb.so) was not found"; exit 1; }
ln -s "$xcb_plugin" "$work/only-xcb/plugins/platforms/"
printf '[Paths]\nPlugins = %s\n' "$work/only-xcb/plugins" >"$work/only-xcb/bin/qt.conf"
only_xcb="$work/only-xcb/bin/$(basename "$client")"

# name | environment (env arguments) | client arguments | expected first line | program (default CLIENT)
cases=(
  "no display|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM||cannot open the window: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  "no display, xcb asked for|-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb||cannot open the window: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  "no display, -platform xcb|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM|-platform xcb|cannot open the window: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  "no display, Wayland session|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_SESSION_TYPE=wayland||cannot open the window: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  "display that cannot be reached|-u WAYLAND_DISPLAY DISPLAY=:$n QT_QPA_PLATFORM=xcb||cannot open the window: the display \":$n\" (DISPLAY) could not be opened."
  "platform plugin missing|DISPLAY=:$n QT_QPA_PLATFORM=no-such-plugin||cannot open the window: Qt's platform plugin \"no-such-plugin\" is not installed."
  "only WAYLAND_DISPLAY, no compositor|-u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=$socket||cannot open the window: the Wayland display \"$socket\" (WAYLAND_DISPLAY) could not be opened; there is no X display for the xcb platform (DISPLAY is not set)."
  "-platform wayland, no compositor|-u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=$socket|-platform wayland|cannot open the window: the Wayland display \"$socket\" (WAYLAND_DISPLAY) could not be opened."
  "xcb asked for on a Wayland display|-u DISPLAY QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=$socket||cannot open the window: there is no X display for the xcb platform (DISPLAY is not set)."
  "-platform wayland, plugin not installed|-u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=$socket|-platform wayland|cannot open the window: Qt's platform plugin \"wayland\" is not installed (package qt6-wayland).|$only_xcb"
  "Wayland session, plugin not installed, X display unreachable|-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_SESSION_TYPE=wayland DISPLAY=:$n||cannot open the window: Qt's platform plugin \"wayland\" is not installed (package qt6-wayland); the display \":$n\" (DISPLAY) could not be opened.|$only_xcb"
)

for row in "${cases[@]}"; do
    IFS='|' read -r name environment arguments expected program <<<"$row"
    status=0
    # shellcheck disable=SC2086 # the environment and arguments are word lists
    env $environment XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/state" \
        timeout 20 "${program:-$client}" $arguments >"$work/out" 2>"$work/err" || status=$?
    ours=$(grep '^referral-client: ' "$work/err" || true)
    problem=""
    if [ "$status" -ne 1 ]; then
        problem="exit status $status, expected 1"
    elif [ "$(sed -n 1p <<<"$ours")" != "referral-client: $expected" ]; then
        problem="first line of its own message: $(sed -n 1p <<<"$ours")"
    elif ! sed -n 2p <<<"$ours" | grep -q 'start it from a terminal of your desktop session or over ssh -X, or under a virtual display (xvfb-run referral-client)\.$'; then
        problem="second line does not say how to start it: $(sed -n 2p <<<"$ours")"
    elif [ "$(wc -l <<<"$ours")" -ne 2 ]; then
        problem="expected two lines of its own, got: $ours"
    elif [ -s "$work/out" ]; then
        problem="wrote to standard output: $(head -c 200 "$work/out")"
    elif grep -qi 'abort\|core dumped\|XDG_RUNTIME_DIR' "$work/err"; then
        problem="stderr holds: $(cat "$work/err")"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name: $problem"
        echo "  stderr was:"
        sed 's/^/    /' "$work/err"
        failures=$((failures + 1))
    else
        echo "ok   $name: status 1, $(sed -n 1p <<<"$ours")"
    fi
done

# When nothing is missing stderr only names the cause: the first case prints
# no Qt diagnostics at all.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" \
    XDG_STATE_HOME="$work/state" "$client" 2>"$work/err" || true
if [ "$(wc -l <"$work/err")" -ne 2 ]; then
    echo "FAIL no display: stderr holds more than the two lines:"
    sed 's/^/    /' "$work/err"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
