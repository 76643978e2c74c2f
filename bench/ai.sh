#!/usr/bin/env bash
# The Sequential model's training loop against PyTorch on one thread (bench/ai_mlp.cpp and
# bench/ai_mlp.py train the same 784-128-10 perceptron): seconds per epoch, their ratio, and
# each side's per-epoch losses. PyTorch is Debian's, for Debian's interpreter.
# Usage: bench/ai.sh BUILD_DIR
set -euo pipefail

build_dir=${1:?usage: bench/ai.sh BUILD_DIR}
bench_dir=$(cd "$(dirname "$0")" && pwd)
program="$build_dir/bench_ai_mlp"
python=/usr/bin/python3

if [ ! -x "$program" ]; then
    echo "ai: skipped, $program is not built"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" >"$work/quorvel.txt"
echo "ai: 784-128-10 perceptron, Adam, batch 64, 10,000 samples, 3 epochs, one thread"
sed 's/^/  quorvel /' "$work/quorvel.txt"
if ! "$python" -c "import torch" 2>/dev/null; then
    echo "  pytorch: skipped, PyTorch is not installed (python3-torch)"
    exit 0
fi
OMP_NUM_THREADS=1 "$python" "$bench_dir/ai_mlp.py" >"$work/torch.txt"
sed 's/^/  pytorch /' "$work/torch.txt"
q=$(awk '/^epoch_seconds/ { print $2 }' "$work/quorvel.txt")
t=$(awk '/^epoch_seconds/ { print $2 }' "$work/torch.txt")
awk -v q="$q" -v t="$t" 'BEGIN { printf "  quorvel/pytorch time per epoch %.2fx\n", q / t }'
