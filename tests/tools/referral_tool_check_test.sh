#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# referral-tool check run as a script would run it: its lines in the
# compilers' form (the column found on the file itself), the summary of each
# file on standard error, and the exit status: 0 without an error, 1 with one,
# 2 for a file that cannot be read or is not well-formed, or a usage error.
#   referral_tool_check_test.sh TOOL
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

clean='<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\&amp;</MSH.2><MSH.7>20261221093015</MSH.7><MSH.9>REF^I12^REF_I12</MSH.9><MSH.10>RFC1</MSH.10><MSH.11>P</MSH.11><MSH.12>2.5</MSH.12></MSH><PRD><PRD.1>RP</PRD.1></PRD><PID><PID.3>NV-1^^^NORTHVALE^MR</PID.3><PID.5>Quellmann^Ilse</PID.5><PID.7>19580304</PID.7><PID.8>F</PID.8></PID><AL1><AL1.1>1</AL1.1><AL1.3>PCN^Penicillin</AL1.3></AL1><OBR><OBR.4>CARD^Cardiology</OBR.4></OBR><OBX><OBX.2>TX</OBX.2><OBX.3>REASON^Reason</OBX.3><OBX.5>chest pain</OBX.5><OBX.11>F</OBX.11></OBX></REF_I12></HL7XML>'
printf '%s\n' "$clean" >clean.xml
printf '%s\n' "${clean/<PID.8>F</<PID.8>X<}" >sex.xml
without_status=${clean/<OBX.11>F<\/OBX.11>/}
printf '%s\n' "${without_status/<MSH.10>RFC1</<MSH.10>RFC1-0123456789-0123456789<}" >errors.xml
printf '%s\n' "${clean/<PID.8>F<\/PID.8>/<PID.8>F</PID.8><PID.13>1~2~3~4</PID.13>}" >phones.xml
printf '%s' '<HL7XML><MSH>' >broken.xml

# The 1-based column where TAG first begins in FILE (a one-line ASCII file).
column() { echo $(($(grep -bo -- "$2" "$1" | head -n 1 | cut -d: -f1) + 1)); }

# name | arguments | status | standard output | standard error (\n between lines; "" for none)
cases=(
  "a clean referral|check clean.xml|0||clean.xml: no problems"
  "a warning alone is no error|check sex.xml|0|sex.xml:1:$(column sex.xml '<PID.8>'): warning: PID-8 Administrative Sex: \"X\" is not a code of table 0001|sex.xml: 1 warning"
  "an error|check errors.xml|1|errors.xml:1:$(column errors.xml '<MSH.10>'): warning: MSH-10 Message Control ID: \"RFC1-0123456789-0123456789\" is 26 characters long; at most 20 are allowed\nerrors.xml:1:$(column errors.xml '<OBX>'): error: OBX-11 Observation Result Status: required but empty|errors.xml: 1 error, 1 warning"
  "each file its summary, the status the worst|check clean.xml errors.xml sex.xml|1|*|clean.xml: no problems\nerrors.xml: 1 error, 1 warning\nsex.xml: 1 warning"
  "against another version|check --hl7-version 2.2 phones.xml|1|*|phones.xml: 2 errors, 1 warning, 1 note"
  "the version as one word|check --hl7-version=2.2 phones.xml|1|*|phones.xml: 2 errors, 1 warning, 1 note"
  "its own version|check phones.xml|0||phones.xml: no problems"
  "a file not well-formed, the next still checked|check broken.xml clean.xml|2||broken.xml: Premature end of data in tag MSH line 1\nLine: 1\n<HL7XML><MSH>\nclean.xml: no problems"
  "a file missing beside one with an error|check missing.xml errors.xml|2|*|Cannot open file missing.xml: No such file or directory\nerrors.xml: 1 error, 1 warning"
  "an unknown version|check --hl7-version 9 clean.xml|2||referral-tool check: unknown HL7 version '9' (known: 2.1, 2.2, 2.3, 2.3.1, 2.4, 2.5, 2.5.1, 2.6, 2.7, 2.7.1)\nTry 'referral-tool --help'."
  "the version missing|check --hl7-version|2||referral-tool check: --hl7-version needs a version\nTry 'referral-tool --help'."
  "no file|check|2||referral-tool check: a file is needed\nTry 'referral-tool --help'."
  "an unknown option|check -q clean.xml|2||referral-tool check: unknown option '-q'\nTry 'referral-tool --help'."
  "a file named like an option after --|check -- -x.xml|2||Cannot open file -x.xml: No such file or directory"
)

for row in "${cases[@]}"; do
    IFS='|' read -r name arguments status_expected out_expected err_expected <<<"$row"
    status=0
    # shellcheck disable=SC2086 # the arguments are a word list
    timeout 20 "$tool" $arguments >out 2>err || status=$?
    problem=""
    if [ "$status" -ne "$status_expected" ]; then
        problem="exit status $status, expected $status_expected"
    elif [ "$out_expected" != "*" ] && [ "$(cat out)" != "$(printf '%b' "$out_expected")" ]; then
        problem="standard output: $(cat out)"
    elif [ "$(cat err)" != "$(printf '%b' "$err_expected")" ]; then
        problem="standard error: $(cat err)"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL $name: $problem"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
done

# Against 2.2 the repetitions of PID-13 are bounded; REF_I12 is unknown there.
"$tool" check --hl7-version 2.2 phones.xml >out 2>err || true
for expected in "phones.xml:1:$(column phones.xml '<PID.13>'): error: PID-13 Phone Number - Home: is sent 4 times; at most 3 are allowed" \
    'error: MSH-9 Message Type: The message structure "REF_I12" is not known in HL7 2.2'; do
    grep -qF -- "$expected" out || {
        echo "FAIL --hl7-version 2.2 does not say: $expected"
        cat out
        failures=$((failures + 1))
    }
done
# A pipe-delimited file: the places are the ER7 text's, a segment a line.
printf 'MSH|^~\\&|GP|NORTHVALE||CARDIO|20261221093015||REF^I12^REF_I12|RFC1-0123456789-0123456789|P|2.5\r\nPRD|RP\r\nPID|||NV-1^^^NORTHVALE^MR||Quellmann^Ilse||19580304|X\r\nOBR||||CARD^Cardiology\r\nOBX||TX|REASON^Reason||chest pain\r\n' >e.hl7
status=0
"$tool" check e.hl7 >out 2>err || status=$?
expected='e.hl7:1:63: warning: MSH-10 Message Control ID: "RFC1-0123456789-0123456789" is 26 characters long; at most 20 are allowed
e.hl7:3:53: warning: PID-8 Administrative Sex: "X" is not a code of table 0001
e.hl7:5:1: error: OBX-11 Observation Result Status: required but empty'
if [ "$status" -ne 1 ] || [ "$(cat out)" != "$expected" ]; then
    echo "FAIL an ER7 file's places (status $status):"
    cat out
    failures=$((failures + 1))
else
    echo "ok   an ER7 file's places"
fi
[ "$failures" -eq 0 ]
