#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# Quick when everything is present; `apt-get update` runs only before an install.
# Then the npm packages of the editor-client tests, from their lockfile, when not yet installed.
set -euo pipefail

PACKAGES=(cmake g++ make ccache pkg-config libedit-dev libpcre2-dev libgtest-dev llvm-14-tools python3 clang-14 clang-format-14
          libclang-rt-14-dev curl tar tmux libvulkan-dev glslang-tools spirv-tools mesa-vulkan-drivers neovim
          nodejs acl attr)

missing=()
for pkg in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# Some builds of nodejs bring npm along; Debian's own has it as a package of its own.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jsonrpc_dir="$(dirname "$0")/../tests/editors/jsonrpc"
if [ ! -d "$jsonrpc_dir/node_modules" ]; then
  echo "installing the npm packages of tests/editors/jsonrpc"
  (cd "$jsonrpc_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
