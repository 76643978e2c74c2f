#!/usr/bin/env bash
# Native code against hand-written C: each bench/native/<name>.qv is compiled by
# `quorvel compile` and its <name>.c twin by `gcc -O2`; both run RUNS times and the best wall
# time of each is printed with their ratio. Fails when a ratio exceeds the 1.5 bound.
# Usage: bench/native.sh BUILD_DIR
set -euo pipefail

build_dir=$(cd "${1:?usage: bench/native.sh BUILD_DIR}" && pwd)
bench_dir=$(cd "$(dirname "$0")" && pwd)/native
runs=5
bound=1.5
status=0

if ! command -v gcc >/dev/null 2>&1; then
    echo "native: skipped, gcc not installed"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# best_ms PROGRAM: the fastest of $runs runs, in milliseconds.
best_ms() {
    local best="" begin end ms
    for _ in $(seq "$runs"); do
        begin=$(date +%s%N)
        "$1" >/dev/null
        end=$(date +%s%N)
        ms=$(( (end - begin) / 1000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    awk -v us="$best" 'BEGIN { printf "%.3f", us / 1000 }'
}

for source in "$bench_dir"/*.qv; do
    name=$(basename "$source" .qv)
    "$build_dir/quorvel" compile "$source" -o "$work/$name.native" >/dev/null
    gcc -O2 "$bench_dir/$name.c" -o "$work/$name.c"
    if ! cmp -s <("$work/$name.native") <("$work/$name.c"); then
        echo "$name: FAILED, the two programs print different results"
        status=1
        continue
    fi
    native=$(best_ms "$work/$name.native")
    hand=$(best_ms "$work/$name.c")
    awk -v n="$name" -v a="$native" -v b="$hand" -v bound="$bound" 'BEGIN {
        ratio = a / b
        over = (ratio > bound)
        printf "%s: native %.3f ms, C (gcc -O2) %.3f ms, ratio %.2f%s\n", n, a, b, ratio,
               (over ? " (over the " bound " bound)" : "")
        exit over
    }' || status=1
done
exit "$status"
