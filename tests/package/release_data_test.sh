#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The version the build makes is the one the changelog, the AppStream release
# list and the manual pages name, so a release cannot ship with stale notes.
#   release_data_test.sh VERSION CHANGELOG METAINFO MANPAGE...
set -euo pipefail
version=$1 changelog=$2 metainfo=$3
shift 3
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

logged=$(dpkg-parsechangelog -l "$changelog" -S Version)
[ "$logged" = "$version" ] || fail "$changelog: newest entry is $logged, the build makes $version"
# Newest release first, as AppStream wants it.
released=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | sed 's/.*version="//; s/"$//')
[ "$released" = "$version" ] || fail "$metainfo: newest release is '$released', the build makes $version"
date=$(dpkg-parsechangelog -l "$changelog" -S Date)
day=$(date -u -d "$date" +%F)
grep -q "<release version=\"$version\" date=\"$day\"" "$metainfo" ||
    fail "$metainfo: release $version is not dated $day as in $changelog"
for page in "$@"; do
    grep -q "^\.TH .* \"[a-z-]* $version\"" "$page" || fail "$page: its header does not name version $version"
done
[ "$failures" -eq 0 ] && echo "ok   version $version in the changelog, the metainfo and $# manual pages"
[ "$failures" -eq 0 ]
