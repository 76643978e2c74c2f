#!/usr/bin/env bash
# Tensor kernels against NumPy backed by OpenBLAS, both on one thread: element-wise add and
# multiply, a sum, softmax and matmul (bench/tensor.cpp and bench/tensor.py print the same
# "NAME MS" lines). Installs Debian's NumPy, OpenBLAS and PyTorch when they are missing.
# Usage: bench/tensor.sh BUILD_DIR
set -euo pipefail

build_dir=${1:?usage: bench/tensor.sh BUILD_DIR}
bench_dir=$(cd "$(dirname "$0")" && pwd)
program="$build_dir/bench_tensor"
# Debian's interpreter, where Debian's NumPy and PyTorch are installed.
python=/usr/bin/python3

ensure_packages() {
    local missing=()
    for pkg in python3-numpy libopenblas0-pthread python3-torch; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "installing ${missing[*]}"
    (export DEBIAN_FRONTEND=noninteractive
     $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}") \
        >/dev/null 2>&1 || echo "bench packages could not be installed"
}

if [ ! -x "$program" ]; then
    echo "tensor: skipped, $program is not built"
    exit 0
fi
ensure_packages
if ! "$python" -c "import numpy" 2>/dev/null; then
    echo "tensor: skipped, NumPy is not installed"
    exit 0
fi
# NumPy links the system BLAS, which the alternatives system points at OpenBLAS or the slow
# reference library.
blas=$(readlink -f /etc/alternatives/libblas.so.3-x86_64-linux-gnu 2>/dev/null || echo unknown)
echo "tensor: NumPy's BLAS is $blas"
(unset OPENBLAS_CORETYPE OPENBLAS_L2_SIZE
 "$python" -c "import numpy; numpy.show_config()" 2>&1 | grep -A2 "^blas_info" | sed 's/^/  /')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" >"$work/quorvel.txt"
OPENBLAS_NUM_THREADS=1 "$python" "$bench_dir/tensor.py" >"$work/numpy.txt"
echo "tensor: best of 5 runs in ms, one thread each"
paste -d' ' "$work/quorvel.txt" "$work/numpy.txt" |
    awk '{ printf "  %-11s quorvel %9.3f  numpy %9.3f  numpy/quorvel %5.2fx\n", $1, $2, $4, $4 / $2 }'

# Per-operation overhead from a script: 10,000 small operations with backward passes.
if "$python" -c "import torch" 2>/dev/null; then
    "$build_dir/quorvel" "$bench_dir/tensor_script.qv" >"$work/script_quorvel.txt"
    OMP_NUM_THREADS=1 "$python" "$bench_dir/tensor_script.py" >"$work/script_torch.txt"
    echo "tensor script loop: 2,000 rounds of 5 operations and a backward pass, in ms"
    paste -d' ' "$work/script_quorvel.txt" "$work/script_torch.txt" |
        awk '{ printf "  %-11s quorvel %9.3f  pytorch %9.3f  quorvel/pytorch %5.2fx\n", $1, $2, $4, $2 / $4 }'
else
    echo "tensor script loop: skipped, PyTorch is not installed"
fi
