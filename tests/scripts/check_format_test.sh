#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/check-format on a small tree with the repository's .clang-format: a
# formatted tree passes, a file that is not fails with its name and line, the
# generated definitions are left out, and --fix formats what the check names.
#   check_format_test.sh CHECK-FORMAT CLANG-FORMAT-FILE
set -euo pipefail
check=$1
style=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# Runs the check on the tree; its status and output land in $status and $work/out.
run() {
    status=0
    "$check" "$@" "$tree" >"$work/out" 2>&1 || status=$?
}
# expect WHAT COMMAND...: counts the claim, and shows the last output when it fails.
expect() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAIL $what"
        sed 's/^/    /' "$work/out"
        failed=$((failed + 1))
    fi
}

tree=$work/tree
mkdir -p "$tree/link" "$tree/display"
cp "$style" "$tree/.clang-format"
printf 'int Answer() {\n    return 42;\n}\n' >"$tree/link/good.cpp"
# Generated: the check leaves it as it is.
printf 'const int kTable[] = {1,2,  3};\n' >"$tree/display/hl7_definitions_data.cpp"

run
expect "a formatted tree passes" test "$status" = 0
expect "a formatted tree prints nothing" test ! -s "$work/out"

printf 'int One() {\n    return 1;\n}\n\nint  Two( ) { return 2; }\n' >"$tree/link/bad.cpp"
run
expect "a file not formatted fails" test "$status" = 1
expect "the file and line are named" grep -qxF "check-format: link/bad.cpp:5 is not formatted" "$work/out"
expect "no other file is named" bash -c "! grep -q 'good.cpp\|hl7_definitions_data' '$work/out'"

run --fix
expect "--fix succeeds" test "$status" = 0
run
expect "the tree passes after --fix" test "$status" = 0
expect "--fix formatted the file" grep -qxF 'int Two() {' "$tree/link/bad.cpp"
expect "--fix left the generated definitions alone" \
    grep -qxF 'const int kTable[] = {1,2,  3};' "$tree/display/hl7_definitions_data.cpp"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
