#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/check-includes on small trees: each rule broken once, a circle, and a
# tree that keeps every rule; a broken rule fails with the file, line and
# include named.
#   check_includes_test.sh CHECK-INCLUDES
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree that keeps the rules; each case adds its files to a copy of it.
base=$work/base
mkdir -p "$base"/{link,display,shell,tools/referral_tool,tests/link}
printf '#pragma once\n#include <queue>\n#include <libxml/tree.h>\n' >"$base/link/a.h"
printf '#include "link/a.h"\n' >"$base/link/a.cpp"
printf '#pragma once\n#include "link/a.h"\n' >"$base/display/b.h"
printf '#include "b.h"\n' >"$base/display/b.cpp"
printf '#pragma once\n#include <QWidget>\n#include "display/b.h"\n' >"$base/shell/c.h"
printf '#include "shell/c.h"\n#include "c.moc"\n' >"$base/shell/c.cpp"
printf '#include "link/a.h"\n' >"$base/tools/t.cpp"
printf '#include "shell/c.h"\n#include "tools/t.h"\n#include <QTest>\n' >"$base/tests/link/x_test.cpp"

# name | files to add, as PATH=TEXT separated by ';' | expected status | expected message ('' for none)
cases=(
  "keeps every rule||0|"
  "Qt in link/|link/q.h=#include <QString>|1|link/q.h:1 includes <QString>: link/ uses no Qt"
  "Qt module path in display/|display/q.h=#include <QtCore/QObject>|1|display/q.h:1 includes <QtCore/QObject>: display/ uses no Qt"
  "Qt in tools/|tools/q.cpp=#include <qglobal.h>|1|tools/q.cpp:1 includes <qglobal.h>: tools/ uses no Qt"
  "display/ up to shell/|display/d.h=#include \"shell/c.h\"|1|display/d.h:1 includes \"shell/c.h\": display/ includes nothing of shell/"
  "link/ up to display/|link/l.h=#include \"display/b.h\"|1|link/l.h:1 includes \"display/b.h\": link/ includes nothing of display/"
  "link/ up to shell/|link/l.cpp=#include \"shell/c.h\"|1|link/l.cpp:1 includes \"shell/c.h\": link/ includes nothing of shell/"
  "tools/ to display/|tools/u.cpp=#include \"display/b.h\"|1|tools/u.cpp:1 includes \"display/b.h\": tools/ includes nothing of display/"
  "referral-tool's subcommands read through display/|tools/referral_tool/r.cpp=#include \"display/b.h\"|0|"
  "referral-tool's letter lays out with Qt|tools/referral_tool/tool_letter.cpp=#include <QGuiApplication>|0|"
  "referral-tool's letter uses the letter's pages|tools/referral_tool/tool_letter.cpp=#include \"shell/letter_pages.h\"|0|"
  "referral-tool's letter and the rest of shell/|tools/referral_tool/tool_letter.cpp=#include \"shell/c.h\"|1|tools/referral_tool/tool_letter.cpp:1 includes \"shell/c.h\": tools/ includes nothing of shell/"
  "Qt in another subcommand|tools/referral_tool/tool_check.cpp=#include <QString>|1|tools/referral_tool/tool_check.cpp:1 includes <QString>: tools/ uses no Qt"
  "shell/ to tests/|shell/s.cpp=#include \"tests/support/x.h\"|1|shell/s.cpp:1 includes \"tests/support/x.h\": shell/ includes nothing of tests/"
  "a circle in a folder|shell/x.h=#include \"shell/y.h\";shell/y.h=#include \"shell/x.h\"|1|include circle: shell/x.h -> shell/y.h -> shell/x.h"
  "a circle through a file-relative include|display/p.h=#include \"q.h\";display/q.h=#include \"display/r.h\";display/r.h=#include \"p.h\"|1|include circle: display/p.h -> display/q.h -> display/r.h -> display/p.h"
)
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r name files status message <<<"$row"
    n=$((n + 1))
    tree=$work/tree$n
    cp -r "$base" "$tree"
    if [ -n "$files" ]; then
        IFS=';' read -ra adds <<<"$files"
        for add in "${adds[@]}"; do
            printf '%s\n' "${add#*=}" >"$tree/${add%%=*}"
        done
    fi
    got_status=0
    "$check" "$tree" >"$work/out" 2>&1 || got_status=$?
    if [ "$got_status" != "$status" ]; then
        echo "FAIL $name: status $got_status, wanted $status"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    elif [ -z "$message" ] && [ -s "$work/out" ]; then
        echo "FAIL $name: printed something:"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    elif [ -n "$message" ] && ! grep -qxF "check-includes: $message" "$work/out"; then
        echo "FAIL $name: no line 'check-includes: $message' in:"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
done
echo "$((n - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
