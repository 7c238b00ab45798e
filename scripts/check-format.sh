#!/usr/bin/env bash
# Checks that every C++ source the project tracks is laid out as
# .clang-format says; with --fix, lays them out so. Exits 1 and names the
# files that differ.
#
#   bash scripts/check-format.sh [--fix]
set -euo pipefail
# shellcheck source=scripts/script-support.sh
. "$(dirname "$(realpath "$0")")/script-support.sh"
cd "$(dirname "$0")/.."

fix=
case "${1:-}" in
    '') ;;
    --fix) fix=1 ;;
    -h|--help) print_usage "$0"; exit 0 ;;
    *) refuse_argument "$0" "$1" ;;
esac
command -v clang-format >/dev/null || { echo "check-format.sh: clang-format is not installed (bash scripts/install-deps.sh)" >&2; exit 1; }

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ -n "$fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
differ=()
for file in "${files[@]}"; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done
if [ ${#differ[@]} -gt 0 ]; then
    echo "check-format.sh: not laid out as .clang-format says (bash scripts/check-format.sh --fix):" >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
fi
echo "check-format.sh: ${#files[@]} files laid out as .clang-format says"
