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
# machine is reached; there they hold no capability. What you change in the
# demo is kept for its next start.
# Without a display, Vantrel runs on a virtual X display (Xvfb) and the script
# says how to look at it. Ctrl+C, TERM or a closed terminal ends the program,
# then the simulator, then the display, and the script with 130, 143 or 129.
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

# Ending on a signal. Each command the script starts in the background runs
# in a session of its own, so what the terminal sends (Ctrl+C, the hang-up of
# a closed terminal) reaches the script alone: a display or simulator that
# caught it would end before the program. The EXIT trap of the shell that
# started them sends them TERM one by one, the last started first, and waits
# for each, whatever ended the shell (the program quitting or crashing, TERM,
# Ctrl+C, a closed terminal); one that outlasts its grace is killed. Should
# the shell itself be killed, their death signal ends them. The names are
# global: the trap runs after the function that started them has returned.
children=()
graces=()

# What start_child adds to setpriv for every child: inside the demo's
# namespace, no capabilities.
child_privileges=()

# Starts a command in the background as a child that ends with this shell,
# given GRACE tenths of a second after TERM before it is killed. A background
# child of a script leads no process group, so setsid makes its session in
# place and $! stays its process.
start_child() {
    local grace=$1
    shift
    setpriv --pdeathsig TERM "${child_privileges[@]}" setsid "$@" &
    children+=("$!")
    graces+=("$grace")
}

# Waits for the last child started; a signal's trap ends the wait at once.
wait_for_last_child() {
    local status=0
    wait "${children[-1]}" || status=$?
    return "$status"
}

# True once a child has ended (until waited for, it stays as a zombie).
child_ended() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
    [[ "${stat##*) }" == Z* ]]
}

end_children() {
    trap '' INT TERM HUP
    # The last started first: the program before its extenders and its display.
    local i waited
    for ((i = ${#children[@]} - 1; i >= 0; i--)); do
        kill -TERM "${children[i]}" 2>/dev/null || true
        waited=0
        while [ "$waited" -lt "${graces[i]}" ] && ! child_ended "${children[i]}"; do
            sleep 0.1
            waited=$((waited + 1))
        done
        kill -KILL "${children[i]}" 2>/dev/null || true
        wait "${children[i]}" 2>/dev/null || true
    done
    children=()
    graces=()
}
trap_signals() {
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}

# Grace after TERM of a program or server, and of the demo's shell that ends
# its own two in turn.
grace=100
shell_grace=$((2 * grace + 50))

# Inside the namespace: loopback up, the simulator listening, then the program.
# The user is root here, with every capability of the namespace, and would
# write where the real user may not: the network is set up first, with the
# extenders' low ports open to anyone in it, and the simulator and the program
# start with no capability, none to regain (an empty bounding set, no new
# privileges).
sim_log=""
run_demo_inside() {
    trap end_children EXIT
    trap_signals
    ip link set lo up || fail "cannot bring up the loopback interface of the demo's own network."
    # Of this network alone; sysctl is not on every user's PATH.
    { echo 0 >/proc/sys/net/ipv4/ip_unprivileged_port_start; } 2>/dev/null \
        || fail "cannot open the extenders' low ports in the demo's own network."
    child_privileges=(--inh-caps=-all --ambient-caps=-all --bounding-set=-all --no-new-privs)
    sim_log="$XDG_DATA_HOME/extender-sim.log"
    start_child "$grace" "$build/tools/extender-sim/extender-sim" --count "$count" --first 127.0.0.2 >"$sim_log" 2>&1
    local sim="${children[-1]}"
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
    start_child "$grace" env VANTREL_DEMO=1 "$build/vantrel"
    wait_for_last_child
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
    prepare_runtime_folder
    # The display's socket file stays reachable from inside; its abstract
    # socket does not, so X clients fall back to the file.
    start_child "$shell_grace" unshare --user --map-root-user --net bash "$self" --inside-demo
    wait_for_last_child
}

# Qt's runtime folder for the demo. Inside its namespace the user is root, so
# the program would name a folder of its own after uid 0, shared by every
# user's demo: the folder is chosen here, as the real user. The user's own
# when usable, else this user's under the temporary folder, made private.
private_folder() {
    [ -d "$1" ] && [ ! -L "$1" ] && [ "$(stat -c '%u %a' "$1")" = "$(id -u) 700" ]
}
prepare_runtime_folder() {
    [ -n "${XDG_RUNTIME_DIR:-}" ] && private_folder "$XDG_RUNTIME_DIR" && return 0
    local folder
    folder="${TMPDIR:-/tmp}/vantrel-runtime-$(id -u)"
    mkdir -m 700 "$folder" 2>/dev/null || true
    if ! private_folder "$folder"; then
        echo "run.sh: $folder is not a folder of yours that only you may enter; the program will warn about its runtime folder." >&2
        unset XDG_RUNTIME_DIR
        return 0
    fi
    export XDG_RUNTIME_DIR="$folder"
}

# Without a display: a virtual X display of the script's own, ended with it.
virtual_display_folder=""
start_virtual_display() {
    virtual_display_folder="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-display-XXXXXX")"
    export XAUTHORITY="$virtual_display_folder/Xauthority"
    local cookie
    cookie="$(mcookie)"
    # The server takes every cookie of its file; the number is not known yet.
    : >"$XAUTHORITY"
    xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
    # A display number of our own choosing: with -displayfd an X server in
    # another network namespace (a test run, another demo) takes :0 as well
    # and replaces the socket file of whoever has it. Named, the server checks
    # the lock first and refuses a display in use.
    local display=$((100 + RANDOM % 800)) tries=0 xvfb waited
    while :; do
        tries=$((tries + 1))
        [ "$tries" -le 50 ] || fail "the virtual X display (Xvfb) could not start: no free display found ($(tr '\n' ' ' <"$virtual_display_folder/log"))"
        display=$((display + 1))
        if [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; then
            continue
        fi
        start_child "$grace" Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp -auth "$XAUTHORITY" \
            >"$virtual_display_folder/log" 2>&1
        xvfb="${children[-1]}"
        waited=0
        # Up once its socket is there; ended when the display was taken after all.
        until [ -S "/tmp/.X11-unix/X$display" ] || child_ended "$xvfb"; do
            [ "$waited" -lt 300 ] || fail "the virtual X display (Xvfb) did not start within 30 seconds."
            sleep 0.1
            waited=$((waited + 1))
        done
        if child_ended "$xvfb"; then
            wait "$xvfb" 2>/dev/null || true
            unset 'children[-1]' 'graces[-1]'
            continue
        fi
        break
    done
    DISPLAY=":$display"
    export DISPLAY
    xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
    export VANTREL_VIRTUAL_DISPLAY=1
}
end_virtual_display() {
    end_children
    [ -z "$virtual_display_folder" ] || rm -rf "$virtual_display_folder"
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
        [ -n "${VANTREL_VIRTUAL_DISPLAY:-}" ] || exec "$build/vantrel"
        start_child "$grace" "$build/vantrel"
        wait_for_last_child
        return
    fi
    run_demo "$fresh"
}

if [ "${1:-}" = --inside-demo ]; then
    run_demo_inside
    exit $?
fi

read_options "$@"
if [ "$build_first" = 1 ]; then
    bash scripts/install-deps.sh
    # Only what runs; the tests, fuzz targets and benches are built by scripts/test.sh.
    VANTREL_TARGETS="vantrel extender-sim" bash scripts/build.sh
fi

trap end_virtual_display EXIT
trap_signals
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    start_virtual_display
fi
start "$@"
