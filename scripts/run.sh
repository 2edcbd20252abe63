#!/usr/bin/env bash
# Installs what is needed, builds, and starts Vantrel.
# With a settings file of your own (~/.local/share/Brimvale/Vantrel/VantrelSettings)
# it shows your extenders. Without one, or with --demo, it shows six simulated
# extenders on 127.0.0.2..7 from a settings folder of its own in ./build/demo-data
# (your real settings are never touched).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

run_app() {
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "No display found: starting Vantrel on a virtual X display (Xvfb)."
        xvfb-run -a -s "-screen 0 1920x1080x24" ./build/vantrel
    else
        ./build/vantrel
    fi
}

own="${XDG_DATA_HOME:-$HOME/.local/share}/Brimvale/Vantrel/VantrelSettings"
if [ "${1:-}" != "--demo" ] && [ -f "$own" ]; then
    run_app
    exit $?
fi

count=6
export XDG_DATA_HOME="$PWD/build/demo-data"
settings="$XDG_DATA_HOME/Brimvale/Vantrel"
mkdir -p "$settings"
rm -f "$settings/VantrelProfiles"
{
    printf 'NIC,-1\nNumber of Devices,%d\nNumber of Columns,3\nAll On Screen,True\nLabels Visible,True\n' "$count"
    for i in $(seq 1 "$count"); do
        printf 'Demo Extender %d,127.0.0.%d\n' "$i" $((i + 1))
    done
    printf '&h00FFFFFF'
} > "$settings/VantrelSettings"

./build/tools/extender-sim/extender-sim --count "$count" --first 127.0.0.2 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
sleep 1
run_app
