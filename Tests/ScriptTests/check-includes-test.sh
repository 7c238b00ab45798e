#!/usr/bin/env bash
# scripts/check-includes.sh over small trees: a clean one passes; each
# breach (an include its row does not allow, a file in no row, a row naming
# nothing) fails with one line that names the README rule.
#
#   check-includes-test.sh CHECK_INCLUDES_SH
set -uo pipefail
check=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0

# A tree like ours: Sources/App/ with a rules table, a lower and an upper
# folder, a file found through an include folder, a generated header, moc
# output, and a folder under no table.
tree() {
    rm -rf "$root/tree" && mkdir -p "$root/tree" && cd "$root/tree" || exit 1
    mkdir -p Sources/App/Low Sources/App/High Sources/Lib/Common Tests/Support Tests/Suite
    cat >Sources/App/README.md <<'MD'
# App

| folder | what lives there | may include |
|---|---|---|
| `Low/` | the bottom layer | `Lib/Common` |
| `High/` | the top layer | `Lib`, `Low/`, `Tests/Support/` |
MD
    printf '#include "Lib/Common/Text.h"\n#include "App/Low/Settings.h"\n#include <vector>\n' >Sources/App/Low/Low.h
    printf 'build settings\n' >Sources/App/Low/Settings.h.in
    printf '#include "App/Low/Low.h"\n#include "Shared.h"\n#include "High.moc"\n' >Sources/App/High/High.cpp
    printf '#pragma once\n' >Sources/Lib/Common/Text.h
    printf '#pragma once\n' >Tests/Support/Shared.h
    printf '#include "App/High/High.h"\n#include "Anything.h"\n' >Tests/Suite/SuiteTests.cpp
    printf '#pragma once\n' >Sources/App/High/High.h
}

# expect NAME STATUS LINE: the check exits STATUS and prints LINE (a fixed
# string; empty: print nothing but its summary).
expect() {
    local name=$1 status=$2 line=$3 output rc
    output=$(bash "$check" "$root/tree" 2>&1)
    rc=$?
    if [ "$rc" -ne "$status" ] || ! grep -q -F -- "$line" <<<"$output"; then
        echo "FAIL $name: expected exit $status and the line"
        echo "  $line"
        echo "got exit $rc:"
        sed 's/^/  /' <<<"$output"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

tree
expect "a clean tree passes" 0 'check-includes.sh: 3 files follow the "may include" rules of 1 README tables'

tree
printf '#include "App/High/High.h"\n' >>Sources/App/Low/Low.h
expect "an upward include" 1 \
    'Sources/App/Low/Low.h:4: includes "App/High/High.h" (Sources/App/High/High.h), which Sources/App/README.md does not allow for `Low/` (may include: `Lib/Common`)'

tree
printf '#include "Lib/Other.h"\n' >>Sources/App/Low/Low.h
printf '#pragma once\n' >Sources/Lib/Other.h
expect "an include outside the allowed part of a folder" 1 \
    'Sources/App/Low/Low.h:4: includes "Lib/Other.h" (Sources/Lib/Other.h), which Sources/App/README.md'

tree
printf '#include "SuiteOnly.h"\n' >>Sources/App/High/High.cpp
printf '#pragma once\n' >Tests/Suite/SuiteOnly.h
expect "an include found through an include folder" 1 \
    'Sources/App/High/High.cpp:4: includes "SuiteOnly.h" (Tests/Suite/SuiteOnly.h), which Sources/App/README.md does not allow for `High/`'

tree
mkdir -p Sources/App/New && printf '#pragma once\n' >Sources/App/New/New.h
expect "a folder without a row" 1 \
    'Sources/App/New/New.h: Sources/App/README.md has no row for `New/` in its "may include" table; add one'

tree
sed -i 's/`Lib`, `Low\/`/`Lib`, `Middle\/`, `Low\/`/' Sources/App/README.md
expect "a row allowing a folder that does not exist" 1 \
    'Sources/App/README.md: the row for `High/` allows `Middle/`, which names no folder or file of the tree'

if [ "$failures" -gt 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
