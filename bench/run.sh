#!/usr/bin/env bash
# Runs the benchmarks of one build: the native micro-benchmarks (bench_<name> programs built from
# bench/<name>.cpp), then every Quorvel program bench/programs/<name>.qv beside its Python
# (<name>.py) and Lua (<name>.lua) equivalents, each timed by wall clock, with the ratio of
# Quorvel's time to each of theirs (above 1 means Quorvel is slower). Lua 5.4 is installed
# with apt-get when it is missing.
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

# ensure_lua: installs Lua 5.4 from the distribution when it is missing (best effort).
ensure_lua() {
    command -v lua5.4 >/dev/null 2>&1 && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "installing lua5.4"
    (export DEBIAN_FRONTEND=noninteractive
     $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends lua5.4) \
        >/dev/null 2>&1 || echo "lua5.4 could not be installed; Lua runs are skipped"
}

# time_command LABEL COMMAND...: prints the wall time of one run, or why it was skipped, and
# leaves the time in seconds in last_time (empty when the run did not happen).
last_time=""
time_command() {
    local label=$1
    shift
    last_time=""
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
    last_time=$(awk -v b="$begin" -v e="$end" 'BEGIN { printf "%.3f", e - b }')
    echo "  $label: $last_time s"
}

# print_ratio OURS THEIRS LABEL: Quorvel's time over another interpreter's.
print_ratio() {
    if [ -n "$1" ] && [ -n "$2" ]; then
        awk -v a="$1" -v b="$2" -v label="$3" \
            'BEGIN { if (b > 0) printf "  ratio quorvel/%s: %.2f\n", label, a / b }'
    fi
}

# run_program NAME: the Quorvel program and whichever equivalents exist.
run_program() {
    local name=$1 dir="$bench_dir/programs"
    echo "$name:"
    local ours python lua
    time_command quorvel "$build_dir/quorvel" run "$dir/$name.qv"
    ours=$last_time python="" lua=""
    time_command "quorvel vm" "$build_dir/bench_vm_run" "$dir/$name.qv"
    if [ -f "$dir/$name.py" ]; then time_command python3 python3 "$dir/$name.py"; python=$last_time; fi
    if [ -f "$dir/$name.lua" ]; then time_command lua5.4 lua5.4 "$dir/$name.lua"; lua=$last_time; fi
    print_ratio "$ours" "$python" python3
    print_ratio "$ours" "$lua" lua5.4
}

run_native lexer
run_native parser
# json.parse, json.stringify and csv.parse against python3 on generated 20 MB inputs.
bash "$bench_dir/json_csv.sh" "$build_dir" || status=1
# The data frames' reader, sort and script pipeline against pandas on a generated 20 MB CSV.
bash "$bench_dir/frame.sh" "$build_dir" || status=1
# fib(30) and a numeric loop compiled natively against the same algorithms in C (gcc -O2).
bash "$bench_dir/native.sh" "$build_dir" || status=1
# Tensor kernels against NumPy with OpenBLAS on one thread; the tensor script loop against PyTorch.
bash "$bench_dir/tensor.sh" "$build_dir" || status=1
ensure_lua

shopt -s nullglob
for program in "$bench_dir"/programs/*.qv; do
    run_program "$(basename "$program" .qv)"
done
exit "$status"
