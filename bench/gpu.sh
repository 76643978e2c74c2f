#!/usr/bin/env bash
# The GPU benchmark (bench/gpu.cpp) on Mesa's CPU Vulkan driver, named explicitly so that other
# installed drivers do not matter.
# Usage: bench/gpu.sh BUILD_DIR
set -euo pipefail

build_dir=${1:?usage: bench/gpu.sh BUILD_DIR}
program="$build_dir/bench_gpu"
if [ ! -x "$program" ]; then
    echo "gpu: skipped, $program is not built"
    exit 0
fi
icd=$(ls /usr/share/vulkan/icd.d/lvp_icd*.json /etc/vulkan/icd.d/lvp_icd*.json 2>/dev/null | head -n 1 || true)
if [ -z "$icd" ]; then
    echo "gpu: skipped, lavapipe's Vulkan driver is not installed"
    exit 0
fi
echo "gpu (lavapipe, $icd):"
VK_ICD_FILENAMES="$icd" "$program"
