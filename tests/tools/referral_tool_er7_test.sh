#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# referral-tool er7 run as a script runs it: what it writes, where, and its
# exit status and message for each refusal.
#   referral_tool_er7_test.sh TOOL SAMPLES
set -euo pipefail
tool=$1 samples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the tool; sets status, out (file) and err (file).
run() {
    status=0
    "$tool" er7 "$@" >"$work/out" 2>"$work/err" || status=$?
}
expect() { # name status stdout-file-or-"-" first-stderr-line-or-"-"
    local name=$1 want=$2 stdout=$3 stderr=$4
    [[ $status == "$want" ]] || fail "$name: status $status, expected $want ($(head -c 300 "$work/err"))"
    if [[ $stdout == - ]]; then
        [[ ! -s $work/out ]] || fail "$name: unexpected output"
    elif ! cmp -s "$work/out" "$stdout"; then
        fail "$name: output differs: $(od -c "$work/out" | head -5)"
    fi
    if [[ $stderr == - ]]; then
        [[ ! -s $work/err ]] || fail "$name: unexpected error output: $(cat "$work/err")"
    else
        [[ $(head -n 1 "$work/err") == "$stderr" ]] || fail "$name: error '$(head -n 1 "$work/err")', expected '$stderr'"
    fi
}

# A batch in LF line ends with envelopes, escapes, repetitions, empty and
# trailing empty fields; its ER7 is its messages with CR line ends and no
# trailing empty fields.
printf '%s\n' 'FHS|^~\&' 'BHS|^~\&' \
    'MSH|^~\&|SND|FAC|RCV|FAC|20261221093015||REF^I12|M-1|P|2.5||||' \
    'PID|1||A1^^^NV^MR~B2^^^NHS^NH||Roe^Jane^Q||19700101|F|||1 Elm \T\ Co^^Town' \
    'NTE|1||a \F\ b \S\ c \R\ d \E\ e \X0D\ f \.br\ g ""' \
    'MSH|^~\&|SND|FAC|RCV|FAC|2026||ADT^A04|M-2|P|2.4' \
    'PID|||X&Y^Z||Doe^John|||||||||||||' \
    'BTS|2' 'FTS|1' >"$work/batch.hl7"
printf '%s\r' 'MSH|^~\&|SND|FAC|RCV|FAC|20261221093015||REF^I12|M-1|P|2.5' \
    'PID|1||A1^^^NV^MR~B2^^^NHS^NH||Roe^Jane^Q||19700101|F|||1 Elm \T\ Co^^Town' \
    'NTE|1||a \F\ b \S\ c \R\ d \E\ e \X0D\ f \.br\ g ""' \
    'MSH|^~\&|SND|FAC|RCV|FAC|2026||ADT^A04|M-2|P|2.4' \
    'PID|||X&Y^Z||Doe^John' >"$work/batch.expected"

# Delimiters of the message's own, CR LF line ends, no final line end.
printf 'MSH#$*@%%#SND#FAC#RCV#FAC#2026##ADT$A04#M-2#P#2.4\r\nPID###X*Y$Z@T@##Doe$John###\r\nZB1' >"$work/own.hl7"
printf 'MSH#$*@%%#SND#FAC#RCV#FAC#2026##ADT$A04#M-2#P#2.4\rPID###X*Y$Z@T@##Doe$John\rZB1\r' >"$work/own.expected"
run "$work/own.hl7"
expect "delimiters of its own" 0 "$work/own.expected" -

run "$work/batch.hl7"
expect "a batch to standard output" 0 "$work/batch.expected" -

run "$work/batch.hl7" "$work/written.hl7"
expect "a batch to OUT" 0 - -
cmp -s "$work/written.hl7" "$work/batch.expected" || fail "OUT differs from the expected ER7"

# What it wrote reads back to the same ER7.
run "$work/written.hl7"
expect "its own output again" 0 "$work/batch.expected" -

# The sample, a one-line XML document, in field order.
run "$samples/referral.xml"
[[ $status == 0 ]] || fail "the sample: status $status"
head -c 120 "$work/out" | grep -q $'^MSH|^~\\\\&||NORTHVALE GP PRACTICE|||20261221093015||REF^I12|RFC20261221-0042|P|2.5\r' ||
    fail "the sample: $(head -c 120 "$work/out" | od -c | head -3)"

# A pretty-printed file, read whole.
printf '<?xml version="1.0"?>\n<HL7XML>\n  <REF_I12>\n    <MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.9>REF^I12</MSH.9></MSH>\n  </REF_I12>\n</HL7XML>\n' >"$work/pretty.xml"
printf 'MSH|^~\\&|||||||REF^I12\r' >"$work/pretty.expected"
run "$work/pretty.xml"
expect "a pretty-printed file" 0 "$work/pretty.expected" -

printf 'Referral notes\n' >"$work/notes.txt"
printf '<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH></REF_I12></HL7XML>\n<HL7XML><REF_I12>\n' >"$work/lines.xml"
printf '<HL7XML><Z/></HL7XML>\n' >"$work/none.xml"
printf 'MSH|^~\\&|||||||REF^I12|1\rPID|1\rhello\r' >"$work/garbage.hl7"
: >"$work/empty.xml"

run "$work/missing.hl7"
expect "a missing file" 2 - "referral-tool er7: Cannot open file $work/missing.hl7: No such file or directory"
run "$work/notes.txt"
expect "plain text" 2 - "referral-tool er7: Cannot open file $work/notes.txt: it is neither an HL7 XML document nor a pipe-delimited HL7 message"
run "$work/garbage.hl7"
expect "garbage after a message" 2 - "referral-tool er7: Cannot open file $work/garbage.hl7: line 3: segment name expected (three capital letters or digits), found \"hello\""
run "$work/empty.xml"
expect "an empty file" 2 - "referral-tool er7: Cannot open file $work/empty.xml: it is empty"
run "$work/lines.xml"
[[ $status == 2 ]] || fail "a line that is not well-formed: status $status"
grep -q "^referral-tool er7: $work/lines.xml(2): " "$work/err" || fail "a line that is not well-formed: $(cat "$work/err")"
# Its line as the file numbers it.
[[ $(sed -n 2p "$work/err") == "Line: 2" ]] || fail "a line that is not well-formed: $(cat "$work/err")"
[[ ! -s $work/out ]] || fail "a line that is not well-formed: output written"
run "$work/none.xml"
expect "no message" 2 - "referral-tool er7: $work/none.xml: holds no HL7 message (no message element with an MSH segment)"
run "$work/batch.hl7" "$work/no/such/folder/out.hl7"
[[ $status == 2 ]] || fail "OUT in a missing folder: status $status"
grep -q "^referral-tool er7: Cannot save file $work/no/such/folder/out.hl7: " "$work/err" || fail "OUT in a missing folder: $(cat "$work/err")"

# A file whose name begins with "-", after "--".
cp "$work/own.hl7" "$work/-dash.hl7"
(cd "$work" && "$tool" er7 -- -dash.hl7 >"$work/out" 2>"$work/err") && status=0 || status=$?
expect "-- before a FILE named -dash.hl7" 0 "$work/own.expected" -
run -- "$work/own.hl7" "$work/dash-out.hl7"
expect "-- before FILE and OUT" 0 - -
cmp -s "$work/dash-out.hl7" "$work/own.expected" || fail "-- before FILE and OUT: OUT differs"

# OUT "-" is standard output; "./-" a file of that name.
(cd "$work" && "$tool" er7 own.hl7 - >"$work/out" 2>"$work/err") && status=0 || status=$?
expect "OUT -" 0 "$work/own.expected" -
[[ ! -e $work/- ]] || fail "OUT -: wrote a file named -"
(cd "$work" && "$tool" er7 own.hl7 ./- >"$work/out" 2>"$work/err") && status=0 || status=$?
expect "OUT ./-" 0 - -
cmp -s "$work/-" "$work/own.expected" || fail "OUT ./-: the file differs"

# Standard output full or closed: a failure, said so, never a quiet success.
status=0
"$tool" er7 "$work/batch.hl7" >/dev/full 2>"$work/err" || status=$?
[[ $status == 2 ]] || fail "standard output full: status $status"
grep -q "^referral-tool: cannot write standard output: " "$work/err" || fail "standard output full: '$(cat "$work/err")'"
status=0
"$tool" er7 "$work/batch.hl7" >&- 2>"$work/err" || status=$?
[[ $status == 2 ]] || fail "standard output closed: status $status"
grep -q "^referral-tool: cannot write standard output: " "$work/err" || fail "standard output closed: '$(cat "$work/err")'"

# What is no regular file is refused at once: a FIFO nobody writes to, a folder.
mkfifo "$work/fifo.hl7"
status=0
timeout 20 "$tool" er7 "$work/fifo.hl7" >"$work/out" 2>"$work/err" || status=$?
expect "a FIFO" 2 - "referral-tool er7: Cannot open file $work/fifo.hl7: it is not a regular file"
status=0
timeout 20 "$tool" er7 "$work/batch.hl7" "$work/fifo.hl7" >"$work/out" 2>"$work/err" || status=$?
[[ $status == 2 ]] || fail "OUT a FIFO: status $status"
grep -q "^referral-tool er7: Cannot save file $work/fifo.hl7: " "$work/err" || fail "OUT a FIFO: $(cat "$work/err")"
mkdir "$work/folder.hl7"
run "$work/folder.hl7"
expect "a folder" 2 - "referral-tool er7: Cannot open file $work/folder.hl7: it is a folder"

run
expect "no FILE" 2 - "referral-tool er7: a FILE is needed"
run a b c
expect "too many arguments" 2 - "referral-tool er7: unexpected argument 'c'"
run --frobnicate
expect "an option" 2 - "referral-tool er7: unknown option '--frobnicate'"
run "$work/own.hl7" -o
expect "an option after FILE" 2 - "referral-tool er7: unknown option '-o'"

if ((failures > 0)); then
    echo "$failures failed"
    exit 1
fi
echo "referral-tool er7: all cases passed"
