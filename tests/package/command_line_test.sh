#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The programs' command lines without any display: --help and --version answer
# and exit 0, a mistyped option or a stray argument gives a short usage on
# standard error and the documented status, and Qt's own options still reach
# Qt.
#   command_line_test.sh CLIENT SERVER VERSION TOOL
set -euo pipefail
client=$1 server=$2 version=$3 tool=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
failures=0

# name | program | arguments | status | standard output's first line | standard error's first line
# ("-" for an empty stream, "*" for anything)
cases=(
  "client --help|$client|--help|0|Usage: referral-client [OPTION]...|-"
  "client -h|$client|-h|0|Usage: referral-client [OPTION]...|-"
  "client --version|$client|--version|0|referral-client $version|-"
  "client --version after Qt's options|$client|-platform xcb -style Fusion --version|0|referral-client $version|-"
  "client unknown option|$client|--frobnicate|2|-|referral-client: unknown option '--frobnicate'"
  "client unknown single-dash option|$client|-x|2|-|referral-client: unknown option '-x'"
  "client a stray argument|$client|referral.hl7|2|-|referral-client: unexpected argument 'referral.hl7': the client takes no files or addresses on its command line"
  "client Qt option without its value|$client|-style|2|-|referral-client: option '-style' needs a value"
  "client Qt flag given a value|$client|-reverse=1|2|-|referral-client: unknown option '-reverse=1'"
  "client Qt's options reach the display check|$client|-style Fusion -reverse --widgetcount -qwindowtitle T|1|-|referral-client: cannot open the window: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  "client -style=NAME|$client|-style=Fusion|1|-|referral-client: cannot open the window: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  "server --help|$server|--help|0|Usage: referral-server [OPTION]... FILE|FOLDER...|-"
  "server --version|$server|--version|0|referral-server $version|-"
  "server unknown option|$server|--frobnicate|1|-|*"
  "tool --help|$tool|--help|0|Usage: referral-tool COMMAND [ARGUMENT]...|-"
  "tool --version|$tool|--version|0|referral-tool $version|-"
  "tool without a command|$tool||2|-|referral-tool: a command is needed"
  "tool unknown option|$tool|--frobnicate|2|-|referral-tool: unknown option '--frobnicate'"
  "tool unknown command|$tool|frobnicate|2|-|referral-tool: unknown command 'frobnicate'"
)

for row in "${cases[@]}"; do
    # The server's usage line holds a "|": the fields are split from both ends.
    name=${row%%|*} rest=${row#*|}
    program=${rest%%|*} rest=${rest#*|}
    arguments=${rest%%|*} rest=${rest#*|}
    status_expected=${rest%%|*} rest=${rest#*|}
    err_expected=${rest##*|} out_expected=${rest%|*}
    status=0
    # shellcheck disable=SC2086 # the arguments are a word list
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" \
        XDG_STATE_HOME="$work/state" timeout 20 "$program" $arguments >"$work/out" 2>"$work/err" ||
        status=$?
    problem=""
    first_out=$(head -n 1 "$work/out") first_err=$(head -n 1 "$work/err")
    if [ "$status" -ne "$status_expected" ]; then
        problem="exit status $status, expected $status_expected"
    elif [ "$out_expected" = - ] && [ -s "$work/out" ]; then
        problem="wrote to standard output: $(head -c 200 "$work/out")"
    elif [ "$out_expected" != - ] && [ "$out_expected" != "*" ] && [ "$first_out" != "$out_expected" ]; then
        problem="standard output begins: $first_out"
    elif [ "$err_expected" = - ] && [ -s "$work/err" ]; then
        problem="wrote to standard error: $(head -c 200 "$work/err")"
    elif [ "$err_expected" != - ] && [ "$err_expected" != "*" ] && [ "$first_err" != "$err_expected" ]; then
        problem="standard error begins: $first_err"
    elif [ "$status_expected" -eq 2 ] && ! grep -qx "Try '$(basename "$program") --help'." "$work/err"; then
        problem="the usage does not point to --help: $(cat "$work/err")"
    elif [ "$status_expected" -eq 2 ] && [ "$(wc -l <"$work/err")" -ne 3 ]; then
        problem="the usage is not three lines: $(cat "$work/err")"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name: $problem"
        failures=$((failures + 1))
    else
        echo "ok   $name: status $status"
    fi
done

# An answer that cannot be written (standard output full or closed) is a
# failure, said on standard error, never a quiet success.
for row in "client|$client|2" "server|$server|4" "tool|$tool|2"; do
    name=${row%%|*} rest=${row#*|}
    program=${rest%|*} status_expected=${rest##*|}
    for option in --help --version; do
        for target in full closed; do
            status=0
            if [ "$target" = full ]; then
                env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$option" >/dev/full 2>"$work/err" || status=$?
            else
                env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$option" >&- 2>"$work/err" || status=$?
            fi
            if [ "$status" -ne "$status_expected" ] ||
                ! grep -q "^referral-$name: cannot write standard output: " "$work/err"; then
                echo "FAIL $name $option, standard output $target: exit status $status, $(cat "$work/err")"
                failures=$((failures + 1))
            else
                echo "ok   $name $option, standard output $target: status $status"
            fi
        done
    done
done

# referral-tool's help lists each command's summary in the options' column:
# after two spaces at least, or alone on the next line.
"$tool" --help >"$work/tool-help"
column=$(grep -b -o "show this help and exit" <(grep -- "--help  " "$work/tool-help") | cut -d: -f1)
misplaced=$(awk -v col="$column" '
    function summary_at_column(line) {
        return substr(line, col - 1, 2) == "  " && substr(line, col + 1, 1) ~ /[^ ]/
    }
    /^Commands:/ { on = 1; next }
    /^$/ { if (waiting) print held; on = 0; waiting = 0 }
    !on { next }
    waiting {
        waiting = 0
        if (summary_at_column($0) && substr($0, 1, col) !~ /[^ ]/) next
        print held
    }
    summary_at_column($0) { next }
    length($0) + 2 > col { held = $0; waiting = 1; next }
    { print }' "$work/tool-help")
if [ -z "$column" ] || [ -n "$misplaced" ]; then
    echo "FAIL tool --help: summaries out of the column $column: $misplaced"
    failures=$((failures + 1))
fi

# The help names every option the client takes.
env -u DISPLAY -u WAYLAND_DISPLAY "$client" --help >"$work/help"
for option in --help --version -platform -display -style; do
    grep -q -- " $option" "$work/help" || {
        echo "FAIL client --help does not name $option"
        failures=$((failures + 1))
    }
done

# Qt takes -platform itself: with the offscreen platform the window opens
# without any display, and the client keeps running until it is ended.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" \
    XDG_STATE_HOME="$work/state" timeout 3 "$client" -platform offscreen -style Fusion -reverse \
    >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -ne 124 ]; then
    echo "FAIL client -platform offscreen: it ended by itself with status $status:"
    sed 's/^/    /' "$work/err"
    failures=$((failures + 1))
else
    echo "ok   client -platform offscreen -style Fusion -reverse: the window ran until ended"
fi
[ "$failures" -eq 0 ]
