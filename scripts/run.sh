#!/usr/bin/env bash
# Installs what is needed, builds, and starts Vantrel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Vantrel on a virtual X display (Xvfb)."
    exec xvfb-run -a -s "-screen 0 1920x1080x24" ./build/vantrel
fi
exec ./build/vantrel
