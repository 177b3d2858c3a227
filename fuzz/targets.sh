# SPDX-License-Identifier: Apache-2.0
# Sourced by fuzz/run and scripts/fuzz-ci: the table in fuzz/targets.
#   fuzz_targets NAMES_ARRAY        every target's name, in the table's order
#   fuzz_dict NAME, fuzz_timeout NAME, fuzz_max_len NAME, fuzz_env NAME
fuzz_table=$(dirname "${BASH_SOURCE[0]}")/targets
fuzz_targets() {
    local -n into=$1
    mapfile -t into < <(awk '!/^#/ && NF { print $1 }' "$fuzz_table")
}
fuzz_column() { awk -v t="$1" -v c="$2" '!/^#/ && $1 == t { print $c }' "$fuzz_table"; }
fuzz_dict() { fuzz_column "$1" 2; }
fuzz_timeout() { fuzz_column "$1" 3; }
# The -max_len argument, where the table gives one.
fuzz_max_len() { local n; n=$(fuzz_column "$1" 4); [ "$n" = - ] || echo "-max_len=$n"; }
# libxml2 goes on past a fatal error, making and freeing an error report for
# each later mistake; on 256 KiB of them ASan's quarantine (256 MB by default)
# keeps all that memory, so the start-tag target runs with a smaller one.
fuzz_env() {
    if [ "$1" = start_tag ]; then echo "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=32"; fi
}
