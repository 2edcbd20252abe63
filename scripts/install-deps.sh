#!/usr/bin/env bash
# Installs the Debian 12 packages Vantrel needs to build, run and test.
# Does nothing, and needs no root, when they are all installed.
set -euo pipefail
packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    qt6-webengine-dev
    libcurl4-openssl-dev
    fonts-dejavu-core
    clang-format
    xvfb xauth
    iproute2 xdg-utils
    # Pulled-cable tests drop packets inside a network namespace of their own.
    nftables util-linux
    # Loads the machine, to try the tests as a busy machine runs them.
    stress-ng
    # Sanitizer and fuzz builds (scripts/check-sanitize.sh, scripts/check-fuzz.sh):
    # clang, its AddressSanitizer/UBSan/libFuzzer runtimes, llvm-symbolizer.
    clang libclang-rt-14-dev llvm-14
)
if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "install-deps: this is no Debian system (dpkg-query is missing)." >&2
    echo "Install the equivalents of these Debian packages yourself: ${packages[*]}" >&2
    exit 1
fi
# One query for all of them: a start with everything installed stays quick.
installed=$'\n'"$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)"$'\n'
missing=()
for p in "${packages[@]}"; do
    [[ "$installed" == *$'\n'"$p install ok installed"$'\n'* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: these packages are missing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
    echo "install-deps: installing them with sudo (it may ask for your password)."
    sudo apt-get update
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
    echo "install-deps: you are not root and sudo is not available. Ask an administrator to run:" >&2
    echo "    apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
