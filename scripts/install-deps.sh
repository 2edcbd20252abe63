#!/usr/bin/env bash
# Installs the Debian 12 packages Vantrel needs to build, run and test.
set -euo pipefail
packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    libcurl4-openssl-dev
    fonts-dejavu-core
    xvfb xauth
    # Sanitizer and fuzz builds (scripts/check-sanitize.sh, scripts/check-fuzz.sh):
    # clang, its AddressSanitizer/UBSan/libFuzzer runtimes, llvm-symbolizer.
    clang libclang-rt-14-dev llvm-14
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
