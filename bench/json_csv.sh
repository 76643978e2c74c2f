#!/usr/bin/env bash
# json.parse, json.stringify and csv.parse of the built-in modules against
# python3's json and csv modules on generated inputs of about 20 MB each.
# Usage: bench/json_csv.sh BUILD_DIR. The data is made in a temporary folder.
set -euo pipefail

build_dir=${1:?usage: bench/json_csv.sh BUILD_DIR}
bench_dir=$(cd "$(dirname "$0")" && pwd)
program="$build_dir/bench_json_csv"
if [ ! -x "$program" ]; then
    echo "json_csv: skipped, $program is not built"
    exit 0
fi
if ! command -v python3 >/dev/null 2>&1; then
    echo "json_csv: skipped, python3 not installed"
    exit 0
fi

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
python3 "$bench_dir/json_csv_data.py" "$data/doc.json" "$data/table.csv"
"$program" "$data/doc.json" "$data/table.csv" >"$data/quorvel.txt"
python3 "$bench_dir/json_csv.py" "$data/doc.json" "$data/table.csv" >"$data/python.txt"

echo "json_csv: best of 5 runs in ms on $(du -m "$data/doc.json" | cut -f1) MB of JSON, $(du -m "$data/table.csv" | cut -f1) MB of CSV"
# Both programs print the same operations in the same order: "NAME MS" lines.
paste -d' ' "$data/quorvel.txt" "$data/python.txt" |
    awk '{ printf "  %-15s quorvel %8.1f  python3 %8.1f  python3/quorvel %5.2fx\n", $1, $2, $4, $4 / $2 }'
