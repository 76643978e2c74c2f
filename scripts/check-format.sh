#!/usr/bin/env bash
# Checks that the C++ lines a change touched follow .clang-format. The change is everything since
# the branch left main (its merge-base with origin/main or main), or the last commit when the
# checkout is main itself; with no such revision, or without git-clang-format, it skips quietly.
# Only touched lines are held to the style, so older code is reformatted as it is edited.
set -u
cd "$(dirname "$0")/.." || exit 1

skip() {
    echo "check-format: $1; skipped"
    exit 0
}

formatter=$(command -v clang-format-14 || command -v clang-format) || skip "no clang-format"
git_formatter=$(command -v git-clang-format-14 || command -v git-clang-format) ||
    skip "no git-clang-format"
git rev-parse --git-dir >/dev/null 2>&1 || skip "not a git checkout"

head=$(git rev-parse -q --verify HEAD) || skip "no commit yet"
base=""
for ref in origin/main main; do
    fork=$(git merge-base HEAD "$ref" 2>/dev/null) || continue
    if [ "$fork" != "$head" ]; then
        base=$fork
        break
    fi
done
[ -n "$base" ] || base=$(git rev-parse -q --verify HEAD~1) || skip "no earlier revision"

out=$("$git_formatter" --binary "$formatter" --diff "$base" -- \
    'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 2>&1)
if printf '%s\n' "$out" | grep -q '^diff --git'; then
    printf '%s\n' "$out"
    echo "check-format: the lines above, changed since ${base:0:12}, differ from .clang-format"
    echo "check-format: run '$git_formatter --binary $formatter $base' to apply it"
    exit 1
fi
echo "check-format: changed lines since ${base:0:12} follow .clang-format"
