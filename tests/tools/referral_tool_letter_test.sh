#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# referral-tool letter from outside: the PDF read back with pdfinfo and
# pdftotext (its title, its pages, the header and "page N of M" on every page,
# values as their characters), and the exit status of each refusal.
#   referral_tool_letter_test.sh TOOL SAMPLES_DIR SCRIPT_SUPPORT
set -euo pipefail
tool=$1 samples=$2
# shellcheck source=../support/script_support.sh
source "$3"
for program in pdfinfo pdftotext; do
    if ! command -v "$program" >/dev/null; then
        echo "SKIP: $program (poppler-utils) is not installed"
        exit 77
    fi
done
make_scratch
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
expect_status() { # STATUS DESCRIPTION COMMAND...
    local want=$1 what=$2 got=0
    shift 2
    "$@" >"$work/out" 2>"$work/err" || got=$?
    [ "$got" = "$want" ] || fail "$what: exit $got, expected $want ($(cat "$work/err"))"
}
info() { pdfinfo "$1" | sed -n "s/^$2: *//p"; }

# The sample: one page, titled with the patient and the message's ID.
expect_status 0 "sample" "$tool" letter "$samples/referral.xml" "$work/sample.pdf"
[ "$(info "$work/sample.pdf" Title)" = "Ilse Marta Quellmann - Referral RFC20261221-0042" ] ||
    fail "sample title: $(info "$work/sample.pdf" Title)"
[ "$(info "$work/sample.pdf" Pages)" = 1 ] || fail "sample pages: $(info "$work/sample.pdf" Pages)"
pdftotext "$work/sample.pdf" "$work/sample.txt"
for text in "Ilse Marta Quellmann" "Allergies" "Penicillin" "Severe" "Drug allergy" \
    "Medical record number" "page 1 of 1"; do
    grep -qF "$text" "$work/sample.txt" || fail "sample text lacks \"$text\""
done

# From a script or cron, where no runtime folder is set: nothing on standard
# error but errors.
expect_status 0 "sample, no XDG_RUNTIME_DIR" env -u XDG_RUNTIME_DIR \
    "$tool" letter "$samples/referral.xml" "$work/quiet.pdf"
[ ! -s "$work/err" ] || fail "a good run wrote to standard error: $(cat "$work/err")"

# A long referral: many pages, each with the header and its number.
{
    printf '%s' '<?xml version="1.0" encoding="UTF-8"?><HL7XML><REF_I12><MSH><MSH.1>|</MSH.1>'
    printf '%s' '<MSH.2>^~\&amp;</MSH.2><MSH.7>20261221093015</MSH.7><MSH.10>RFC-1</MSH.10></MSH>'
    printf '%s' '<RF1><RF1.2>A</RF1.2><RF1.6>REF-7781</RF1.6></RF1>'
    printf '%s' '<PID><PID.5>Quellmann^Ilse^Marta</PID.5><PID.7>19710308</PID.7></PID>'
    printf '%s' '<OBX><OBX.3>^Remark</OBX.3><OBX.5>&lt;b&gt;bold?&lt;/b&gt;</OBX.5></OBX>'
    for i in $(seq 1 150); do
        printf '<NTE><NTE.3>Note number %d of the referral.</NTE.3></NTE>' "$i"
    done
    printf '%s\n' '</REF_I12></HL7XML>'
} >"$work/long.xml"
expect_status 0 "long" "$tool" letter "$work/long.xml" "$work/long.pdf"
pages=$(info "$work/long.pdf" Pages)
[ "${pages:-0}" -ge 2 ] || fail "long referral pages: $pages"
[ "$(info "$work/long.pdf" Title)" = "Ilse Marta Quellmann - Referral REF-7781" ] ||
    fail "long title: $(info "$work/long.pdf" Title)"
for page in $(seq 1 "${pages:-0}"); do
    pdftotext -f "$page" -l "$page" "$work/long.pdf" "$work/page.txt"
    grep -qF "Ilse Marta Quellmann, born 1971-03-08 - Referral REF-7781" "$work/page.txt" ||
        fail "page $page lacks the header"
    grep -qF "page $page of $pages" "$work/page.txt" || fail "page $page lacks \"page $page of $pages\""
done
pdftotext "$work/long.pdf" "$work/long.txt"
grep -qF "<b>bold?</b>" "$work/long.txt" || fail "markup in a value is not shown as its characters"
grep -qF "Note number 150 of the referral." "$work/long.txt" || fail "the last note is missing"

# Two messages: a letter each, from a page of its own headed by its own patient.
expect_status 0 "two messages" "$tool" letter "$samples/referral-two-messages.xml" "$work/two.pdf"
[ "$(info "$work/two.pdf" Pages)" = 2 ] || fail "two messages: $(info "$work/two.pdf" Pages) pages"
pdftotext -f 2 -l 2 "$work/two.pdf" "$work/two-2.txt"
grep -qF "Tobias Brandauer - Referral RFC20261221-0043" "$work/two-2.txt" ||
    fail "the second letter's page is not headed by its patient"
grep -qF "Referral letter 2 of 2" "$work/two-2.txt" || fail "the second letter is not numbered"
! grep -qF "Quellmann" "$work/two-2.txt" || fail "the first patient is on the second letter's page"

# Refusals: exit 2, nothing written.
printf '<HL7XML><REF_I12>\n' >"$work/broken.xml"
expect_status 2 "malformed file" "$tool" letter "$work/broken.xml" "$work/broken.pdf"
grep -qF "broken.xml" "$work/err" || fail "the malformed file's error does not name it"
[ ! -e "$work/broken.pdf" ] || fail "a PDF was written for a malformed file"
expect_status 2 "missing file" "$tool" letter "$work/none.xml" "$work/none.pdf"
expect_status 2 "one argument" "$tool" letter "$samples/referral.xml"
mkdir "$work/folder.pdf"
expect_status 2 "a folder as OUT" "$tool" letter "$samples/referral.xml" "$work/folder.pdf"
grep -qF "Cannot save file" "$work/err" || fail "a failed save does not say so: $(cat "$work/err")"

# An existing file is replaced whole.
printf 'old' >"$work/replace.pdf"
expect_status 0 "replace" "$tool" letter "$samples/referral.xml" "$work/replace.pdf"
[ "$(head -c 5 "$work/replace.pdf")" = "%PDF-" ] || fail "the old file was not replaced"

[ "$failures" = 0 ] || exit 1
echo "PASS"
