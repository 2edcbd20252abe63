#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer + UndefinedBehaviorSanitizer
# (clang, -O1 -g, leak detection on, warnings as errors) into ./build-asan and
# runs it in a network of its own (scripts/in-own-network.sh). The benches are
# built too, never run: this is the one build of every target with clang, so
# a construct only clang refuses fails here.
# VANTREL_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${VANTREL_JOBS:-$(nproc)}"

command -v clang++ >/dev/null || { echo "check-sanitize: clang++ is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
start=$SECONDS
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_BENCH=ON -DVANTREL_WERROR=ON
cmake --build build-asan --parallel "$jobs"
echo "check-sanitize: build took $((SECONDS - start)) s"

export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
[ -x /usr/lib/llvm-14/bin/llvm-symbolizer ] && export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
start=$SECONDS
cd build-asan
status=0
QT_QPA_PLATFORM=offscreen bash ../scripts/in-own-network.sh \
    ctest --output-on-failure --parallel "$jobs" --timeout 900 || status=$?
echo "check-sanitize: tests took $((SECONDS - start)) s"
exit $status
