#!/usr/bin/env bash
# Checks the include rules the folders' README.md files write down. A README
# whose table has a "may include" column gives one row per folder (or file)
# beside it: the first column names it in backticks, the "may include"
# column names in backticks what its C++ files may include besides their own
# folder (a folder or file beside the README, under Sources/, or from the
# repository's root: `Core/`, `SMCBridge`, `Tests/Support/`; `./` is the
# README's own folder). Every C++ file
# under such a README must be in one of its rows (the deepest row holding it
# rules), and every quoted include that names a file of the tree must be
# allowed by that row. Prints one line per breach, naming the README rule,
# and exits 1; includes of generated files (moc output, build settings) are
# not checked. With a folder argument, checks that tree instead.
#
#   bash scripts/check-includes.sh [FOLDER]
set -euo pipefail
# shellcheck source=scripts/script-support.sh
. "$(dirname "$(realpath "$0")")/script-support.sh"

root=$(dirname "$0")/..
case "${1:-}" in
    '') ;;
    -h|--help) print_usage "$0"; exit 0 ;;
    -*) refuse_argument "$0" "$1" ;;
    *) [ -d "$1" ] || { echo "check-includes.sh: no folder '$1'" >&2; exit 2; }; root=$1 ;;
esac
[ $# -le 1 ] || refuse_argument "$0" "$2"
cd "$root"

lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
find . \( -name '.git' -o -path './build*' \) -prune -o -type f -print | sed 's|^\./||' | LC_ALL=C sort >"$lists/files"
grep -E '(^|/)README\.md$' "$lists/files" | while read -r readme; do
    grep -q -i -E '^\|.*\| *may include *\|' "$readme" && echo "$readme"
done >"$lists/readmes" || true
grep -E '\.(cpp|h)$' "$lists/files" >"$lists/sources" || true
: >"$lists/includes"
if [ -s "$lists/sources" ]; then
    xargs -d '\n' grep -n -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' <"$lists/sources" >"$lists/includes" || true
fi

LC_ALL=C awk -v lists="$lists" '
function dirOf(path) { return path ~ /\// ? substr(path, 1, match(path, /\/[^\/]*$/) - 1) : "" }
function joined(dir, name) { return dir == "" ? name : dir "/" name }
function isPath(path) { return (path in isFile) || (path in isDir) }
function under(path, root) { return path == root || index(path, root "/") == 1 }
# A README names a place beside itself, under Sources/, or from the root.
function resolveName(readmeDir, name) {
    sub(/\/$/, "", name)
    if (name == ".") return readmeDir
    if (isPath(joined(readmeDir, name))) return joined(readmeDir, name)
    if (isPath("Sources/" name)) return "Sources/" name
    if (isPath(name)) return name
    return ""
}
# An include names a file beside the including file, under Sources/, or,
# through an include folder, the file whose path ends so (of several, the
# one nearest the including file).
function resolveInclude(from, name,    dir, n, list, i, best, bestShared, shared) {
    dir = dirOf(from)
    if (joined(dir, name) in isFile) return joined(dir, name)
    if (("Sources/" name) in isFile) return "Sources/" name
    if (!(name in bySuffix)) return ""
    n = split(bySuffix[name], list, SUBSEP)
    best = ""; bestShared = -1
    for (i = 1; i <= n; i++) {
        shared = sharedPrefix(dir "/", list[i])
        if (shared > bestShared) { best = list[i]; bestShared = shared }
    }
    return best
}
function indexSuffixes(path,    rest) {
    rest = path
    while (match(rest, /\//)) {
        rest = substr(rest, RSTART + 1)
        if (rest in bySuffix) bySuffix[rest] = bySuffix[rest] SUBSEP path
        else bySuffix[rest] = path
    }
}
function sharedPrefix(a, b,    i) {
    for (i = 1; i <= length(a) && substr(a, i, 1) == substr(b, i, 1); i++) ;
    return i - 1
}
function backticked(cell, out,    n) {
    n = 0
    while (match(cell, /`[^`]+`/)) {
        out[++n] = substr(cell, RSTART + 1, RLENGTH - 2)
        cell = substr(cell, RSTART + RLENGTH)
    }
    return n
}
function readLines(name, out,    n, line) {
    n = 0
    while ((getline line < (lists "/" name)) > 0) out[++n] = line
    close(lists "/" name)
    return n
}
function readTable(readme,    dir, line, inTable, cells, n, column, i, keys, tokens, k, t, place, row) {
    dir = dirOf(readme)
    inTable = 0
    while ((getline line < readme) > 0) {
        if (line !~ /^\|/) { inTable = 0; continue }
        n = split(line, cells, "|")
        if (!inTable) {
            column = 0
            for (i = 2; i < n; i++) if (tolower(cells[i]) ~ /^ *may include *$/) column = i
            inTable = column > 0 ? 1 : 0
            continue
        }
        if (line ~ /^\|[ :|-]*$/) continue
        if (backticked(cells[2], keys) == 0) continue
        place = resolveName(dir, keys[1])
        if (place == "") {
            printf "%s: the row for `%s` names no folder or file of the tree\n", readme, keys[1]
            failed = 1
            continue
        }
        row = ++rows
        rowPlace[row] = place; rowReadme[row] = readme; rowKey[row] = keys[1]
        rowAllowedText[row] = cells[column]
        gsub(/^ +| +$/, "", rowAllowedText[row])
        t = backticked(cells[column], tokens)
        rowAllowedCount[row] = 0
        for (k = 1; k <= t; k++) {
            place = resolveName(dir, tokens[k])
            if (place == "") {
                printf "%s: the row for `%s` allows `%s`, which names no folder or file of the tree\n", readme, keys[1], tokens[k]
                failed = 1
                continue
            }
            rowAllowed[row, ++rowAllowedCount[row]] = place
        }
    }
    close(readme)
    ruledDirs[dir] = 1
}
function ruleFor(file,    row, best) {
    best = 0
    for (row = 1; row <= rows; row++)
        if (under(file, rowPlace[row]) && (best == 0 || length(rowPlace[row]) > length(rowPlace[best]))) best = row
    return best
}
function ruledBy(file,    dir) {
    for (dir = dirOf(file); ; dir = dirOf(dir)) {
        if (dir in ruledDirs) return dir
        if (dir == "") return ""
    }
}
BEGIN {
    n = readLines("files", list)
    for (i = 1; i <= n; i++) {
        isFile[list[i]] = 1
        path = list[i]
        while ((path = dirOf(path)) != "") isDir[path] = 1
        indexSuffixes(list[i])
        # A generated header stands in the tree as its template.
        if (list[i] ~ /\.in$/) {
            generated = substr(list[i], 1, length(list[i]) - 3)
            isFile[generated] = 1
            indexSuffixes(generated)
        }
    }
    rows = 0; failed = 0
    tables = readLines("readmes", list)
    for (i = 1; i <= tables; i++) readTable(list[i])

    checked = 0
    split("", list)
    n = readLines("sources", list)
    for (i = 1; i <= n; i++) {
        if (list[i] == "" || (readme = ruledBy(list[i])) == "") continue
        if ((rule[list[i]] = ruleFor(list[i])) == 0) {
            place = substr(list[i], length(readme) + 2)
            place = place ~ /\// ? substr(place, 1, index(place, "/")) : place
            printf "%s: %s/README.md has no row for `%s` in its \"may include\" table; add one\n", list[i], readme, place
            failed = 1
        } else {
            checked++
        }
    }

    split("", list)
    n = readLines("includes", list)
    for (i = 1; i <= n; i++) {
        if (list[i] == "") continue
        # file:line:text
        first = index(list[i], ":"); file = substr(list[i], 1, first - 1)
        rest = substr(list[i], first + 1); second = index(rest, ":")
        line = substr(rest, 1, second - 1)
        if (!((file in rule) && rule[file] > 0)) continue
        text = substr(rest, second + 1)
        match(text, /"[^"]+"/)
        name = substr(text, RSTART + 1, RLENGTH - 2)
        target = resolveInclude(file, name)
        if (target == "") continue
        row = rule[file]
        if (under(target, rowPlace[row])) continue
        allowed = 0
        for (k = 1; k <= rowAllowedCount[row]; k++) if (under(target, rowAllowed[row, k])) allowed = 1
        if (allowed) continue
        printf "%s:%s: includes \"%s\" (%s), which %s does not allow for `%s` (may include: %s)\n", file, line, name, target, rowReadme[row], rowKey[row], rowAllowedText[row]
        failed = 1
    }
    if (failed) {
        fflush()
        print "check-includes.sh: an include or a file breaks the rules of its folder'"'"'s README.md (above)" > "/dev/stderr"
        exit 1
    }
    printf "check-includes.sh: %d files follow the \"may include\" rules of %d README tables\n", checked, tables
}'
