#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors, runs every test
# headless in a network of its own (scripts/in-own-network.sh: no root needed,
# no collision with another run); then the sanitizer suite and the fuzz
# targets, the include graph and the formatting.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DVANTREL_WERROR=ON
status=0
(cd build && QT_QPA_PLATFORM=offscreen bash ../scripts/in-own-network.sh \
    ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || status=$?
# The same suite under AddressSanitizer + UBSan, then each fuzz target for a short while.
bash scripts/check-sanitize.sh || status=$?
bash scripts/check-fuzz.sh || status=$?
bash scripts/check-includes.sh || status=$?
bash scripts/check-format.sh || status=$?
exit "$status"
