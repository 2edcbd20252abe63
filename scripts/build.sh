#!/usr/bin/env bash
# Configures and builds into ./build (Release with debug info); further
# arguments go to the configure step (e.g. -DVANTREL_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build --parallel "$(nproc)"
