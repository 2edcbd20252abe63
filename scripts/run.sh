#!/usr/bin/env bash
# Installs what is needed, builds, and starts Vantrel.
# With a settings file of your own (~/.local/share/Brimvale/Vantrel/VantrelSettings)
# it shows your extenders. Without one, or with --demo, it shows six simulated
# extenders on 127.0.0.2..7 from a settings folder of its own in ./build/demo-data
# (your real settings are never touched). The simulator and the program then
# run together in a network of their own (a user and network namespace), so
# the extenders' ports need no root and nothing else on the machine is reached.
# Without a display, Vantrel runs on a virtual X display (Xvfb) and the script
# says how to look at it.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."

count=6

fail() {
    echo "run.sh: $*" >&2
    exit 1
}

# Tells where the wall is when it runs on a virtual display.
announce_virtual_display() {
    [ -n "${VANTREL_VIRTUAL_DISPLAY:-}" ] || return 0
    echo "No display found: Vantrel runs on the virtual X display $DISPLAY (Xvfb)."
    echo "To see it, take a screenshot from another terminal, for example with ImageMagick (package imagemagick):"
    echo "    DISPLAY=$DISPLAY XAUTHORITY=${XAUTHORITY:-} import -window root vantrel.png"
    echo "Press Ctrl+C here to end it."
}

# Inside the namespace: loopback up, the simulator listening, then the program.
run_demo_inside() {
    ip link set lo up || fail "cannot bring up the loopback interface of the demo's own network."
    local log err sim
    log="$(mktemp)"
    err="$(mktemp)"
    ./build/tools/extender-sim/extender-sim --count "$count" --first 127.0.0.2 >"$log" 2>"$err" &
    sim=$!
    trap 'kill "$sim" 2>/dev/null || true; rm -f "$log" "$err"' EXIT
    # The simulator prints one "serving" line per extender once it listens.
    local waited=0
    while [ "$(grep -c '^serving ' "$log" || true)" -lt "$count" ]; do
        if ! kill -0 "$sim" 2>/dev/null; then
            wait "$sim" || true
            fail "the extender simulator could not start: $(tr '\n' ' ' <"$err")"
        fi
        [ "$waited" -lt 300 ] || fail "the extender simulator did not start listening within 30 seconds."
        sleep 0.1
        waited=$((waited + 1))
    done
    echo "Simulated extenders are listening on 127.0.0.2 to 127.0.0.$((count + 1))."
    announce_virtual_display
    ./build/vantrel
}

# The demo wall: the simulator and the program in a network of their own.
run_demo() {
    [ -x ./build/tools/extender-sim/extender-sim ] || fail "the extender simulator was not built (./build/tools/extender-sim/extender-sim is missing or not executable)."
    export XDG_DATA_HOME="$PWD/build/demo-data"
    local settings="$XDG_DATA_HOME/Brimvale/Vantrel"
    mkdir -p "$settings"
    rm -f "$settings/VantrelProfiles"
    {
        printf 'NIC,-1\nNumber of Devices,%d\nNumber of Columns,3\nAll On Screen,True\nLabels Visible,True\n' "$count"
        for i in $(seq 1 "$count"); do
            printf 'Demo Extender %d,127.0.0.%d\n' "$i" $((i + 1))
        done
        printf '&h00FFFFFF'
    } >"$settings/VantrelSettings"

    case "${DISPLAY:-}" in
        "" | :* | unix:*) ;;
        *) fail "the demo needs a local display; DISPLAY=$DISPLAY is reached over the network, which the demo's own network cannot see." ;;
    esac
    local probe
    if ! probe="$(unshare --user --map-root-user --net true 2>&1)"; then
        fail "cannot give the demo a network of its own (unshare: $probe). This machine does not allow unprivileged user namespaces; enable them (sysctl kernel.unprivileged_userns_clone=1) or run the script as root."
    fi
    # The display's socket file stays reachable from inside; its abstract
    # socket does not, so X clients fall back to the file.
    unshare --user --map-root-user --net bash "$self" --inside-demo
}

start() {
    own="${XDG_DATA_HOME:-$HOME/.local/share}/Brimvale/Vantrel/VantrelSettings"
    if [ "${1:-}" != "--demo" ] && [ -f "$own" ]; then
        announce_virtual_display
        ./build/vantrel
    else
        run_demo
    fi
}

case "${1:-}" in
    --inside-demo)
        run_demo_inside
        exit $?
        ;;
    --on-virtual-display)
        shift
        export VANTREL_VIRTUAL_DISPLAY=1
        start "$@"
        exit $?
        ;;
esac

bash scripts/install-deps.sh
bash scripts/build.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$self" --on-virtual-display "$@"
fi
start "$@"
