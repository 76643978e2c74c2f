#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time; fails on the first crash, whose
# input is written into the build folder, never into the source tree.
set -euo pipefail
build_dir=$1
seconds=$2
shopt -s nullglob
# The tests' list of what Vulkan drivers keep for themselves (a driver's threads also allocate
# while a run goes on, which the leak check after each run would blame on the run).
suppressions="$(cd "$(dirname "$0")/.." && pwd)/tests/sanitizer/lsan-suppressions.txt"
for target in "$build_dir"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build_dir/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds}s"
  LSAN_OPTIONS="suppressions=$suppressions" "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build_dir/" "$corpus" "${seeds[@]}" 2>"$build_dir/$name.log" || { tail -n 60 "$build_dir/$name.log"; exit 1; }
  grep -E '^stat::number_of_executed_units' "$build_dir/$name.log" || true
done
