#!/usr/bin/env bash
# The data frames against pandas on a generated 20 MB CSV: the frame reader and
# a sort (bench_frame against frame.py), then the whole script pipeline
# (frame_pipeline.qv against frame_pipeline.py). Installs Debian's pandas when
# it is missing. Usage: bench/frame.sh BUILD_DIR
set -euo pipefail

build_dir=${1:?usage: bench/frame.sh BUILD_DIR}
bench_dir=$(cd "$(dirname "$0")" && pwd)
# Debian's pandas belongs to the system interpreter, which another python3 on PATH may shadow.
py=python3
if [ -x /usr/bin/python3 ]; then py=/usr/bin/python3; fi
if ! "$py" -c "import pandas" >/dev/null 2>&1; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "installing python3-pandas"
    (export DEBIAN_FRONTEND=noninteractive
     $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends python3-pandas) \
        >/dev/null 2>&1 || true
fi
if ! "$py" -c "import pandas" >/dev/null 2>&1; then
    echo "frame: skipped, pandas could not be installed"
    exit 0
fi

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$py" "$bench_dir/frame_data.py" "$data/table.csv"
export QV_FRAME_CSV="$data/table.csv"

echo "frame: best of 5 runs in ms on $(du -m "$data/table.csv" | cut -f1) MB of CSV"
"$build_dir/bench_frame" "$data/table.csv" >"$data/quorvel.txt"
"$py" "$bench_dir/frame.py" "$data/table.csv" >"$data/pandas.txt"
paste -d' ' "$data/quorvel.txt" "$data/pandas.txt" |
    awk '{ printf "  %-10s quorvel %8.1f  pandas %8.1f  pandas/quorvel %5.2fx\n", $1, $2, $4, $4 / $2 }'

# wall_ms COMMAND...: the wall time of one run in milliseconds.
wall_ms() {
    local begin end
    begin=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - begin) / 1000000))
}
ours=$(wall_ms "$build_dir/quorvel" run "$bench_dir/frame_pipeline.qv")
theirs=$(wall_ms "$py" "$bench_dir/frame_pipeline.py")
awk -v a="$ours" -v b="$theirs" \
    'BEGIN { printf "frame pipeline (script): quorvel %d ms  pandas %d ms  pandas/quorvel %.2fx\n", a, b, b / a }'
