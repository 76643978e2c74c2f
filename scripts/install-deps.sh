#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Quick when everything is present; `apt-get update` runs only before an install.
set -euo pipefail

PACKAGES=(cmake g++ make ccache libgtest-dev llvm-14-tools python3 clang-14 clang-format-14 libclang-rt-14-dev curl tar tmux
          libvulkan-dev glslang-tools spirv-tools mesa-vulkan-drivers)

missing=()
for pkg in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
