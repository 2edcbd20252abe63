#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer +
# UndefinedBehaviorSanitizer) into ./build-fuzz and runs each for a fixed time
# from its seed corpus (tests/fuzz/corpus/<target>). Names given as arguments
# (FuzzBmpDecoder ...) run only those targets.
#   VANTREL_FUZZ_SECONDS  seconds per target (default 20)
#   VANTREL_FUZZ_LARGE    1: the seeds of a MiB or so (tests/fuzz/large-seeds)
#                         too; every input may then be that large, so it fits
#                         long runs only (the test suite runs them once anyway)
#   VANTREL_JOBS          the build's parallel jobs (default: every core)
# A finding fails the run; its input is kept in build-fuzz/findings/<target>/.
# Inputs the runs discover collect in build-fuzz/corpus/<target>/; the seeds
# in the repository are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${VANTREL_JOBS:-$(nproc)}"
seconds="${VANTREL_FUZZ_SECONDS:-20}"

command -v clang++ >/dev/null || { echo "check-fuzz: clang++ is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
start=$SECONDS
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DVANTREL_FUZZ=ON -DVANTREL_BUILD_BENCH=OFF
cmake --build build-fuzz --parallel "$jobs" --target vantrel_fuzzers
echo "check-fuzz: build took $((SECONDS - start)) s"

# A smaller quarantine and no fill of fresh blocks: some targets allocate
# heavily per input and would spend most of their time in fresh pages.
export ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=16:max_malloc_fill_size=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
[ -x /usr/lib/llvm-14/bin/llvm-symbolizer ] && export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for seeds in tests/fuzz/corpus/*/; do
        targets+=("$(basename "$seeds")")
    done
fi

failed=()
for name in "${targets[@]}"; do
    seeds="tests/fuzz/corpus/$name"
    program="build-fuzz/tests/fuzz/$name"
    findings="$root/build-fuzz/findings/$name"
    found="$root/build-fuzz/corpus/$name"
    log="$root/build-fuzz/$name.log"
    if [ ! -x "$program" ]; then
        echo "check-fuzz: $name has seeds but no program" >&2
        failed+=("$name")
        continue
    fi
    mkdir -p "$findings" "$found"
    dirs=("$found" "$root/$seeds")
    [ "${VANTREL_FUZZ_LARGE:-0}" = 1 ] && [ -d "tests/fuzz/large-seeds/$name" ] && dirs+=("$root/tests/fuzz/large-seeds/$name")
    # The picture receiver keeps memory and queued calls from one input to the
    # next by design (its ring of free pictures, the call that reads the next
    # connection), so a leak check after each input would only rescan that
    # memory, at a seventh of the pace. Its leaks are looked for by the
    # sanitizer suite's receiver tests.
    options=()
    [ "$name" = FuzzPictureReceiver ] && options=(-detect_leaks=0)
    start=$SECONDS
    if "$program" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "${options[@]}" \
        -artifact_prefix="$findings/" "${dirs[@]}" >"$log" 2>&1; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
        echo "check-fuzz: $name: ${runs:-?} inputs in $((SECONDS - start)) s, no finding"
    else
        echo "check-fuzz: $name FOUND A FAULT; the input is kept in $findings/ (log: $log)" >&2
        grep -E "invariant broken|ERROR: |runtime error|SUMMARY|Test unit written" "$log" | head -n 20 >&2 || true
        failed+=("$name")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "check-fuzz: findings in: ${failed[*]}" >&2
    exit 1
fi
