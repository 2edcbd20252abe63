#!/usr/bin/env bash
# Installs what is needed, builds the program and the extender simulator, and
# starts Vantrel.
#
# With a settings file of your own (~/.local/share/Brimvale/Vantrel/VantrelSettings)
# it shows your extenders. Without one it shows the demo: six simulated
# extenders on 127.0.0.2..7, from a settings folder of its own in
# ./build/demo-data (your real settings are never touched). The simulator and
# the program then run together in a network of their own (a user and network
# namespace), so the extenders' ports need no root and nothing else on the
# machine is reached. What you change in the demo is kept for its next start.
# Without a display, Vantrel runs on a virtual X display (Xvfb) and the script
# says how to look at it.
#
#   --own       your own extenders, never the demo (the first start opens the setup sheet)
#   --demo      the demo, even when you have a settings file
#   --fresh     the demo, started afresh from its six simulated extenders
#   --no-build  starts what is built, without installing or building
#
# VANTREL_BUILD_DIR (default ./build) is where the built program is started
# from; VANTREL_DEMO_DATA (default ./build/demo-data) is the demo's data folder.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."

count=6
build="${VANTREL_BUILD_DIR:-$PWD/build}"
own_line="To start with your own extenders instead: bash scripts/run.sh --own"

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
# The simulator ends with this shell however it ends: the EXIT trap for a
# program that quit or crashed, for Ctrl+C and a closed display; the parent's
# death signal should this shell itself be killed. On either signal it removes
# its temporary folders. Both names are global: the trap runs after the
# function has returned.
sim=""
sim_log=""
run_demo_inside() {
    ip link set lo up || fail "cannot bring up the loopback interface of the demo's own network."
    sim_log="$XDG_DATA_HOME/extender-sim.log"
    trap '[ -z "$sim" ] || { kill "$sim" 2>/dev/null && wait "$sim"; } || true' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    setpriv --pdeathsig TERM "$build/tools/extender-sim/extender-sim" --count "$count" --first 127.0.0.2 \
        >"$sim_log" 2>&1 &
    sim=$!
    # The simulator prints one "serving" line per extender once it listens.
    local waited=0
    while [ "$(grep -c '^serving ' "$sim_log" || true)" -lt "$count" ]; do
        if ! kill -0 "$sim" 2>/dev/null; then
            wait "$sim" || true
            fail "the extender simulator could not start: $(grep -v '^serving ' "$sim_log" | tr '\n' ' ')"
        fi
        [ "$waited" -lt 300 ] || fail "the extender simulator did not start listening within 30 seconds."
        sleep 0.1
        waited=$((waited + 1))
    done
    echo "Simulated extenders are listening on 127.0.0.2 to 127.0.0.$((count + 1))."
    announce_virtual_display
    VANTREL_DEMO=1 "$build/vantrel"
}

# The demo wall: the simulator and the program in a network of their own.
run_demo() {
    local fresh="$1"
    [ -x "$build/tools/extender-sim/extender-sim" ] || fail "the extender simulator was not built ($build/tools/extender-sim/extender-sim is missing or not executable)."
    local real_config
    real_config="${XDG_DATA_HOME:-$HOME/.local/share}/Brimvale/Vantrel/VantrelConfig.ini"
    export XDG_DATA_HOME="${VANTREL_DEMO_DATA:-$build/demo-data}"
    local settings="$XDG_DATA_HOME/Brimvale/Vantrel"
    if [ "$fresh" = 1 ]; then
        rm -rf "$settings"
    fi
    mkdir -p "$settings"
    if [ ! -f "$settings/VantrelSettings" ]; then
        rm -f "$settings/VantrelProfiles"
        {
            printf 'NIC,-1\nNumber of Devices,%d\nNumber of Columns,3\nAll On Screen,True\nLabels Visible,True\n' "$count"
            for i in $(seq 1 "$count"); do
                printf 'Demo Extender %d,127.0.0.%d\n' "$i" $((i + 1))
            done
            printf '&h00FFFFFF'
        } >"$settings/VantrelSettings"
    fi
    # The site configuration where the README says, unless the demo has its own.
    if [ -f "$real_config" ] && { [ ! -e "$settings/VantrelConfig.ini" ] || [ -L "$settings/VantrelConfig.ini" ]; }; then
        ln -sfn "$real_config" "$settings/VantrelConfig.ini"
    fi

    case "${DISPLAY:-}" in
        "" | :* | unix:*) ;;
        *) fail "the demo needs a local display; DISPLAY=$DISPLAY is reached over the network, which the demo's own network cannot see." ;;
    esac
    local probe
    if ! probe="$(unshare --user --map-root-user --net true 2>&1)"; then
        fail "cannot give the demo a network of its own (unshare: $probe). This machine does not allow unprivileged user namespaces; enable them (sysctl kernel.unprivileged_userns_clone=1) or run the script as root."
    fi
    echo "This is the demo: simulated extenders in a network of their own; what you change here is kept for its next start (--fresh starts it afresh)."
    echo "$own_line"
    # The display's socket file stays reachable from inside; its abstract
    # socket does not, so X clients fall back to the file.
    unshare --user --map-root-user --net bash "$self" --inside-demo
}

mode=""
fresh=0
build_first=1
read_options() {
    local arg
    for arg in "$@"; do
        case "$arg" in
            --own) mode=own ;;
            --demo) mode=demo ;;
            --fresh) mode=demo fresh=1 ;;
            --no-build) build_first=0 ;;
            *) fail "unknown option $arg (--own, --demo, --fresh or --no-build)." ;;
        esac
    done
}

start() {
    read_options "$@"
    [ -x "$build/vantrel" ] || fail "the program was not built ($build/vantrel is missing); run this script without --no-build."
    own="${XDG_DATA_HOME:-$HOME/.local/share}/Brimvale/Vantrel/VantrelSettings"
    if [ -z "$mode" ]; then
        mode=own
        [ -f "$own" ] || mode=demo
    fi
    if [ "$mode" = own ]; then
        announce_virtual_display
        exec "$build/vantrel"
    fi
    run_demo "$fresh"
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

read_options "$@"
if [ "$build_first" = 1 ]; then
    bash scripts/install-deps.sh
    # Only what runs; the tests, fuzz targets and benches are built by scripts/test.sh.
    VANTREL_TARGETS="vantrel extender-sim" bash scripts/build.sh
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$self" --on-virtual-display "$@"
fi
start "$@"
