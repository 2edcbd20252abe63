#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test headless; then the
# sanitizer suite and the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
# The same suite under AddressSanitizer + UBSan, then each fuzz target for a short while.
bash scripts/check-sanitize.sh
bash scripts/check-fuzz.sh
