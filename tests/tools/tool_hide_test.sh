#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# referral-tool hide from outside: the copy on standard output or in OUT, the
# exit statuses, and the messages for files it cannot take.
#   tool_hide_test.sh TOOL SAMPLES
set -euo pipefail
tool=$1 samples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run NAME EXPECTED-STATUS ARGS...: stdout to $work/out, stderr to $work/err.
run() {
    local name=$1 want=$2 status=0
    shift 2
    "$tool" hide "$@" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" = "$want" ] || fail "$name: exit status $status, expected $want ($(cat "$work/err"))"
}

msh='<MSH><MSH.1>|</MSH.1><MSH.2>^~\&amp;</MSH.2><MSH.10>RFC-7</MSH.10></MSH>'
printf '%s' "<HL7XML><REF_I12>$msh<PID><PID.5>O&apos;Quellmann^Ilse</PID.5><PID.7>19700315</PID.7><PID.8>F</PID.8><PID.11>12 High St^^Northvale^NV^^USA</PID.11></PID><NTE><NTE.3>Ring Anna on 555-0147</NTE.3></NTE></REF_I12></HL7XML>" >"$work/in.xml"
expected="<HL7XML><REF_I12>$msh<PID><PID.5>***********^****</PID.5><PID.7>1970</PID.7><PID.8>F</PID.8><PID.11>**********^^*********^NV^^USA</PID.11></PID><NTE><NTE.3>*********************</NTE.3></NTE></REF_I12></HL7XML>"

# To standard output: the copy and a line feed, nothing on stderr.
run "stdout" 0 "$work/in.xml"
[ "$(cat "$work/out")" = "$expected" ] || fail "stdout: got $(cat "$work/out")"
[ "$(tail -c 1 "$work/out" | od -An -c | tr -d ' ')" = '\n' ] || fail "stdout: no final line feed"
[ ! -s "$work/err" ] || fail "stdout: stderr holds $(cat "$work/err")"
for secret in Quellmann Ilse 0315 "High St" Northvale Anna 555-0147; do
    ! grep -q "$secret" "$work/out" || fail "stdout: '$secret' is in the copy"
done

# To OUT: the same bytes, replacing what was there; nothing on stdout.
echo "old" >"$work/copy.xml"
run "OUT" 0 "$work/in.xml" "$work/copy.xml"
[ ! -s "$work/out" ] || fail "OUT: stdout holds $(cat "$work/out")"
[ "$(cat "$work/copy.xml")" = "$expected" ] || fail "OUT: file holds $(cat "$work/copy.xml")"
ls "$work" | grep -qv '^\(in\|copy\)\.xml$\|^out$\|^err$' && fail "OUT: a temporary file was left: $(ls "$work")"

# The copy reads as a referral again, and hiding it once more changes nothing.
run "again" 0 "$work/copy.xml"
[ "$(cat "$work/out")" = "$expected" ] || fail "again: got $(cat "$work/out")"

# The sample the demo server sends.
run "sample" 0 "$samples/referral.xml"
grep -q '<PID.5>\*\*\*\*\*\*\*\*\*^\*\*\*\*^\*\*\*\*\*</PID.5>' "$work/out" || fail "sample: $(cat "$work/out")"

# Files it cannot take: status 2 and the reason, nothing on stdout, OUT untouched.
printf '<HL7XML><REF_I12>' >"$work/bad.xml"
printf '%s' "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><HL7XML><REF_I12>$msh</REF_I12></HL7XML>" >"$work/sjis.xml"
echo "kept" >"$work/keep.xml"
# name | arguments | stderr's first line
cases=(
  "missing file|$work/none.xml|referral-tool hide: Cannot open file $work/none.xml: No such file or directory"
  "a folder|$work|referral-tool hide: Cannot open file $work: it is a folder"
  "malformed|$work/bad.xml $work/keep.xml|referral-tool hide: $work/bad.xml: Premature end of data in tag REF_I12 line 1"
  "encoding|$work/sjis.xml $work/keep.xml|referral-tool hide: $work/sjis.xml: A de-identified copy cannot be made of a document in Shift_JIS: only UTF-8, US-ASCII, ISO-8859 and windows-125x documents can be rewritten character for character."
  "no folder for OUT|$work/in.xml $work/no/such/copy.xml|referral-tool hide: Cannot save file $work/no/such/copy.xml: No such file or directory"
  "no file|-|referral-tool hide: a file is needed"
  "three files|$work/in.xml $work/a $work/b|referral-tool hide: one file and at most one output file are taken"
  "an option|--force $work/in.xml|referral-tool hide: unknown option '--force'"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name args message <<<"$row"
    [ "$args" = - ] && args=
    # shellcheck disable=SC2086 # the arguments are split on purpose
    run "$name" 2 $args
    [ "$(head -n 1 "$work/err")" = "$message" ] || fail "$name: stderr $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "$name: stdout holds $(cat "$work/out")"
done
[ "$(cat "$work/keep.xml")" = kept ] || fail "a refused file changed OUT"

if [ "$failures" -ne 0 ]; then
    echo "$failures failed" >&2
    exit 1
fi
echo "referral-tool hide: all cases passed"
