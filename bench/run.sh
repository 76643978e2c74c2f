#!/usr/bin/env bash
# Runs the benchmarks of one build: the native micro-benchmarks (bench_<name> programs built from
# bench/<name>.cpp), then every Quorvel program bench/programs/<name>.qv beside its Python
# (<name>.py) and Lua (<name>.lua) equivalents, each timed by wall clock.
# Usage: bench/run.sh BUILD_DIR
# To add a native benchmark, add a run_native line; to add a program, drop its three files into
# bench/programs/ (interpreters that are not installed are skipped).
set -euo pipefail

build_dir=${1:?usage: bench/run.sh BUILD_DIR}
bench_dir=$(cd "$(dirname "$0")" && pwd)
status=0  # becomes 1 when any benchmark fails; the others still run

# run_native NAME [ARGS...]: runs build_dir/bench_NAME, which prints its own figures.
run_native() {
    local name=$1
    shift
    local program="$build_dir/bench_$name"
    if [ ! -x "$program" ]; then
        echo "$name: skipped, $program is not built"
        return 0
    fi
    "$program" "$@" || status=1
}

# time_command LABEL COMMAND...: prints the wall time of one run, or why it was skipped.
time_command() {
    local label=$1
    shift
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "  $label: skipped, $1 not installed"
        return 0
    fi
    local begin end
    begin=$(date +%s.%N)
    if ! "$@" >/dev/null; then
        echo "  $label: FAILED"
        status=1
        return 0
    fi
    end=$(date +%s.%N)
    awk -v label="$label" -v b="$begin" -v e="$end" 'BEGIN { printf "  %s: %.3f s\n", label, e - b }'
}

# run_program NAME: the Quorvel program and whichever equivalents exist.
run_program() {
    local name=$1 dir="$bench_dir/programs"
    echo "$name:"
    time_command quorvel "$build_dir/quorvel" run "$dir/$name.qv"
    time_command "quorvel vm" "$build_dir/bench_vm_run" "$dir/$name.qv"
    if [ -f "$dir/$name.py" ]; then time_command python3 python3 "$dir/$name.py"; fi
    if [ -f "$dir/$name.lua" ]; then time_command lua lua "$dir/$name.lua"; fi
}

run_native lexer
run_native parser
# json.parse, json.stringify and csv.parse against python3 on generated 20 MB inputs.
bash "$bench_dir/json_csv.sh" "$build_dir" || status=1

shopt -s nullglob
for program in "$bench_dir"/programs/*.qv; do
    run_program "$(basename "$program" .qv)"
done
exit "$status"
