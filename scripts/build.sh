#!/usr/bin/env bash
# Configures and builds into ./build (Release with debug info); further
# arguments go to the configure step (e.g. -DVANTREL_WERROR=ON). Without
# arguments an already configured ./build is not configured again (the build
# itself re-runs CMake when a CMakeLists.txt changed). VANTREL_TARGETS, a list
# of target names, builds only those and what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ] || [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
targets=()
for target in ${VANTREL_TARGETS:-}; do
    targets+=(--target "$target")
done
cmake --build build --parallel "$(nproc)" "${targets[@]}"
