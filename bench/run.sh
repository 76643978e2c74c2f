#!/usr/bin/env bash
# Runs the benchmarks of one build: the native micro-benchmarks (bench_<name> programs built from
# bench/<name>.cpp), then every Quorvel program bench/programs/<name>.qv on both engines beside
# its Python (<name>.py) and Lua (<name>.lua) equivalents (programs.py: paired runs, results
# checked against <name>.expected, ratios and geometric means). Lua 5.4 is installed with
# apt-get when it is missing.
# Usage: bench/run.sh BUILD_DIR
# To add a native benchmark, add a run_native line; to add a program, drop its files (.qv, .py,
# .lua and .expected) into bench/programs/ (interpreters that are not installed are skipped).
# BENCH_RUNS sets the number of paired rounds (5).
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

# compare_with_python NAME: runs bench/NAME.qv and bench/NAME.py in turns, BENCH_RUNS rounds
# (3), each printing "PHASE MS COUNT" lines, and shows each phase's best time of either and their
# ratio; a count that differs between the two fails the run.
compare_with_python() {
    local name=$1 work round
    work=$(mktemp -d)
    for round in $(seq "${BENCH_RUNS:-3}"); do
        if ! "$build_dir/quorvel" run "$bench_dir/$name.qv" >>"$work/quorvel.txt" ||
            ! /usr/bin/python3 "$bench_dir/$name.py" >>"$work/python.txt"; then
            echo "$name: a run failed"
            status=1
            rm -rf "$work"
            return 0
        fi
    done
    echo "$name: best of ${BENCH_RUNS:-3} rounds in ms (a ratio above 1: quorvel is slower)"
    awk 'FNR == 1 { file++ }
         file == 1 { if (!($1 in q)) order[++phases] = $1
                     if (!($1 in q) || $2 < q[$1]) q[$1] = $2; qcount[$1] = $3 }
         file == 2 { if (!($1 in p) || $2 < p[$1]) p[$1] = $2; pcount[$1] = $3 }
         END { for (i = 1; i <= phases; i++) {
                   n = order[i]
                   if (qcount[n] != pcount[n]) {
                       printf "  %s: counts differ (%s, %s)\n", n, qcount[n], pcount[n]; bad = 1
                   } else {
                       printf "  %-15s quorvel %9.2f  python %9.2f  ratio %5.2f\n", n, q[n], p[n], q[n] / p[n]
                   }
               }
               exit bad }' "$work/quorvel.txt" "$work/python.txt" || status=1
    rm -rf "$work"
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

# The CPU path of the kernels that every figure below ran on.
run_native cpu_path
run_native lexer
run_native parser
run_native formatter
# didChange to publishDiagnostics and completion on a 5,000-line document.
run_native lsp
# json.parse, json.stringify and csv.parse against python3 on generated 20 MB inputs.
bash "$bench_dir/json_csv.sh" "$build_dir" || status=1
# The data frames' reader, sort and script pipeline against pandas on a generated 20 MB CSV.
bash "$bench_dir/frame.sh" "$build_dir" || status=1
# Frame steps at 1,000,000 x 12 and 10,000 x 500 beside pandas: time ratios and peak memory.
/usr/bin/python3 "$bench_dir/frame_million.py" "$build_dir/quorvel" "${BENCH_RUNS:-3}" || status=1
# The regex module beside Python's re: a log analyser and a table of patterns over 1 MB.
/usr/bin/python3 "$bench_dir/regex.py" "$build_dir/quorvel" "${BENCH_RUNS:-5}" || status=1
# An Object used as a table of 100,000 keys beside a dict: insertion, reads, a walk, removal.
compare_with_python map_workload
# fib(30) and a numeric loop compiled natively against the same algorithms in C (gcc -O2).
bash "$bench_dir/native.sh" "$build_dir" || status=1
# Tensor kernels against NumPy with OpenBLAS on one thread; the tensor script loop against PyTorch.
bash "$bench_dir/tensor.sh" "$build_dir" || status=1
# Matrix product and element-wise add on the Vulkan backend (lavapipe) against the CPU backend.
bash "$bench_dir/gpu.sh" "$build_dir" || status=1
# The Sequential model's training loop against PyTorch on one thread.
bash "$bench_dir/ai.sh" "$build_dir" || status=1
# Tensor and ai scripts run as `quorvel run` beside NumPy and PyTorch: time ratios and peak memory.
/usr/bin/python3 "$bench_dir/tensor_workloads.py" "$build_dir" "${BENCH_RUNS:-3}" || status=1
ensure_lua

# Every program of programs/ on both engines beside Python and Lua, with ratios.
python3 "$bench_dir/programs.py" "$build_dir" "${BENCH_RUNS:-5}" || status=1
exit "$status"
