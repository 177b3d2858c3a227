#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# referral-tool compare from outside: each pair of files in compare_pairs/
# with its standard output, its exit status and its error's first line.
#   referral_tool_compare_test.sh TOOL PAIRS_FOLDER
set -euo pipefail
tool=$(realpath "$1") pairs=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$pairs"
failures=0

# check NAME STATUS EXPECTED_OUT EXPECTED_ERR_FIRST_LINE ARGUMENT...
# ("-" for an empty stream, "*" for any error)
check() {
    local name=$1 status_expected=$2 out_expected=$3 err_expected=$4
    shift 4
    local status=0
    timeout 20 "$tool" compare "$@" >"$work/out" 2>"$work/err" || status=$?
    local out err_first problem=""
    out=$(cat "$work/out")
    err_first=$(head -n 1 "$work/err")
    if [ "$status" -ne "$status_expected" ]; then
        problem="exit status $status, expected $status_expected"
    elif [ "$out_expected" = - ] && [ -s "$work/out" ]; then
        problem="wrote to standard output: $(head -c 300 "$work/out")"
    elif [ "$out_expected" != - ] && [ "$out" != "$out_expected" ]; then
        problem="standard output:"$'\n'"$out"$'\n'"expected:"$'\n'"$out_expected"
    elif [ "$err_expected" = - ] && [ -s "$work/err" ]; then
        problem="wrote to standard error: $(head -c 300 "$work/err")"
    elif [ "$err_expected" = "*" ] && [ ! -s "$work/err" ]; then
        problem="said nothing on standard error"
    elif false; then
        problem="wrote to standard error: $(head -c 300 "$work/err")"
    elif [ "$err_expected" != - ] && [ "$err_expected" != "*" ] && [ "$err_first" != "$err_expected" ]; then
        problem="standard error begins: $err_first"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name: $problem"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

check "the same file" 0 - - base.xml base.xml
check "trailing empty fields, components and separators" 0 - - base.xml trailing.xml
check "a changed component" 1 'PID-5.2 Given Name: changed "Ilse" -> "Ilsa"' - \
    base.xml given-name.xml
check "the other way round" 1 'PID-5.2 Given Name: changed "Ilsa" -> "Ilse"' - \
    given-name.xml base.xml
check "a segment added in the middle shifts no later pair" 1 \
    'OBX: only in B
PV1-2 Patient Class: changed "O" -> "E"' - base.xml obx-inserted.xml
check "a segment only in A" 1 'OBX: only in A
PV1-2 Patient Class: changed "E" -> "O"' - obx-inserted.xml base.xml
check "a second NTE pairs by occurrence" 1 \
    'NTE(1)-3 Comment: changed "first" -> "inserted"
NTE(2): only in B' - base.xml nte-inserted.xml
check "a repeated field with one repetition more" 1 \
    'PID-3[2] Patient Identifier List: only in B "X-2^^^OTHER^PI"' - base.xml second-id.xml
check "escapes equal after decoding" 0 - - base.xml escaped.xml
check "the standard encoding against the simple one" 0 - - base.xml standard.xml
check "the simple encoding against the standard one" 0 - - standard.xml base.xml
check "different versions: a first line, compared all the same" 1 \
    'The versions differ: 2.5 in A, 2.3 in B; compared all the same.
MSH-12 Version ID: changed "2.5" -> "2.3"' - base.xml version-23.xml
check "only the expected-to-differ fields differ" 0 \
    'Expected to differ:
  MSH-7 Date/Time Of Message: changed "20261221093015" -> "20261222101500"
  MSH-10 Message Control ID: changed "M1" -> "M2"' - base.xml resent.xml
check "a quote and a line break stay on the one line" 1 \
    'NTE-3 Comment: changed "first" -> "fir\"st\nline"' - base.xml note-lines.xml
check "--message 1 is the default" 1 'PID-5.2 Given Name: changed "Ilse" -> "Ilsa"' - \
    --message 1 base.xml given-name.xml
check "--message=1 after the files" 0 - - base.xml base.xml --message=1
check "-- ends the options" 0 - - -- base.xml base.xml
check "the first message of a file of two by default" 0 - - two-messages.xml base.xml
check "--message 2 of two files of two" 1 'PID-5.2 Given Name: changed "Ilsa" -> "Ilse"' - \
    --message 2 two-messages.xml two-swapped.xml

check "B not well-formed" 2 - "referral-tool compare: malformed.xml: Opening and ending tag mismatch: MSH line 1 and REF_I12" \
    base.xml malformed.xml
check "A not well-formed" 2 - "referral-tool compare: malformed.xml: Opening and ending tag mismatch: MSH line 1 and REF_I12" \
    malformed.xml base.xml
check "a missing file" 2 - "referral-tool compare: Cannot open file missing.xml: No such file or directory" \
    base.xml missing.xml
check "a folder" 2 - "*" base.xml .
check "a message the file does not hold" 2 - "referral-tool compare: base.xml: holds 1 message, not 2" \
    --message 2 base.xml base.xml
check "a third message of two" 2 - "referral-tool compare: two-messages.xml: holds 2 messages, not 3" \
    --message 3 two-messages.xml two-messages.xml
check "a second message in A, none in B" 2 - "referral-tool compare: base.xml: holds 1 message, not 2" \
    --message 2 two-messages.xml base.xml
check "one file" 2 - "referral-tool compare: two files are needed, 1 given" base.xml
check "three files" 2 - "referral-tool compare: two files are needed, 3 given" \
    base.xml base.xml base.xml
check "--message without its number" 2 - "referral-tool compare: option '--message' needs a number" \
    base.xml base.xml --message
check "--message 0" 2 - "referral-tool compare: '--message' takes a number from 1, not '0'" \
    --message 0 base.xml base.xml
check "--message of letters" 2 - "referral-tool compare: '--message' takes a number from 1, not 'two'" \
    --message two base.xml base.xml
check "an unknown option" 2 - "referral-tool compare: unknown option '--all'" \
    --all base.xml base.xml

# A FIFO nobody writes to is refused at once, on either side.
mkfifo "$work/fifo.xml"
check "a FIFO as B" 2 - "referral-tool compare: Cannot open file $work/fifo.xml: it is not a regular file" \
    base.xml "$work/fifo.xml"
check "a FIFO as A" 2 - "referral-tool compare: Cannot open file $work/fifo.xml: it is not a regular file" \
    "$work/fifo.xml" base.xml

# Differences that cannot be written are no answer: exit 2 with why, not 1.
full_status=0
"$tool" compare base.xml given-name.xml >/dev/full 2>"$work/err" || full_status=$?
if [ "$full_status" -ne 2 ] || ! grep -q "^referral-tool: cannot write standard output: " "$work/err"; then
    echo "FAIL standard output full: exit status $full_status, $(cat "$work/err")"
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
