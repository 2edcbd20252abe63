#!/usr/bin/env bash
# Starts and ends scripts/run.sh's demo as a user would, headless, from the
# built program: the program, the simulator and the virtual display must end
# with the script however it ends (the program quitting, Ctrl+C, TERM, a
# closed terminal, the script killed), no temporary file may stay behind, and
# a row the user added to the demo must still be there at its next start
# (until --fresh). A user without a runtime folder gets one of their own.
# The simulator and the program hold no capability in the demo's namespace.
# What a terminal sends to its foreground process group (Ctrl+C, TERM, the
# hang-up of a closed terminal) ends the program first, then the simulator,
# then the display, and the script's status names the signal.
# usage: TestRunScript.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2

work="$(mktemp -d)"
group=""
cleanup() {
    [ -z "$group" ] || kill -KILL -- "-$group" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

if ! unshare --user --map-root-user --net true 2>/dev/null; then
    echo "SKIP: this machine gives no unprivileged user and network namespaces"
    exit 77
fi

export XDG_DATA_HOME="$work/own" # no settings of one's own: the demo starts
export VANTREL_DEMO_DATA="$work/demo"
export VANTREL_BUILD_DIR="$build_dir"
export TMPDIR="$work/tmp"
runtime="$work/runtime" # Qt's, kept apart from the temporary files
mkdir -p "$TMPDIR"
mkdir -m 700 "$runtime"
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY
# Every process this test starts carries it: the script's own run in
# sessions of their own, outside the script's process group.
export VANTREL_TEST_RUN="$work"
settings="$VANTREL_DEMO_DATA/Brimvale/Vantrel/VantrelSettings"
added_row="Kept Extender,127.0.0.8"
failures=0

# wait_for DESCRIPTION COMMAND...: until COMMAND succeeds; a minute at most.
wait_for() {
    local what=$1 tries=0
    shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt 600 ]; then
            echo "  timed out waiting for: $what"
            return 1
        fi
        sleep 0.1
    done
}

# The processes pgrep finds with these arguments that this test started.
started() {
    local pid
    for pid in $(pgrep "$@"); do
        if grep -qxzF "VANTREL_TEST_RUN=$work" "/proc/$pid/environ" 2>/dev/null; then
            echo "$pid"
        fi
    done
}
in_group() { [ -n "$(started -x "$1")" ]; }
none_left() { [ -z "$(started -x "$1")" ]; }
# True while a process runs (a zombie has ended).
running() {
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    [[ "${stat##*) }" != Z* ]]
}
# The capabilities a process holds or could regain, unless it has none.
capabilities() {
    awk '/^Cap(Inh|Prm|Eff|Bnd|Amb):/ && $2 != "0000000000000000" { printf "%s %s ", $1, $2 }
         /^NoNewPrivs:/ && $2 != 1 { printf "%s %s ", $1, $2 }' "/proc/$1/status"
}
log="$VANTREL_DEMO_DATA/Brimvale/Vantrel/Vantrel.log"
simulator_serving() { [ "$(grep -c '^serving ' "$VANTREL_DEMO_DATA/extender-sim.log")" -eq 6 ]; }
group_gone() { ! pgrep -g "$group"; }

# Ends the running demo the way a row names.
end_demo() {
    case "$1" in
        program) kill -TERM "$(started -x vantrel)" ;; # as after a crash or a lost display
        ctrl-c) kill -INT -- "-$group" ;; # what the terminal sends to its foreground group
        terminated) kill -TERM "$group" ;; # the script alone
        group-terminated) kill -TERM -- "-$group" ;;
        hang-up) kill -HUP -- "-$group" ;; # the terminal closed
        killed) kill -KILL "$(started -f -- --inside-demo)" ;;
    esac
}

add_row() {
    sed -i -e 's/^Number of Devices,6$/Number of Devices,7/' -e "s/^\(Demo Extender 6,.*\)$/\1\n$added_row/" "$settings"
    grep -qx "$added_row" "$settings"
}

# Watches the processes PIDS (named by NAMES, in the order they must end)
# until all have ended; prints the names in the order they were seen ended.
ending_order() {
    local -a names pids
    read -ra names <<<"$1"
    read -ra pids <<<"$2"
    local -A seen=()
    local tries=0 i order=""
    while [ "${#seen[@]}" -lt "${#names[@]}" ] && [ "$tries" -lt 6000 ]; do
        for i in "${!names[@]}"; do
            if [ -z "${seen[$i]:-}" ] && ! running "${pids[i]}"; then
                seen[$i]=1
                order+="${order:+ }${names[i]}"
            fi
        done
        tries=$((tries + 1))
        sleep 0.01
    done
    echo "$order"
}

# name | run.sh options | how it ends | the added row afterwards | display | runtime folder | status
rows=(
    "first start||program|absent|offscreen|set|"
    "next start|--demo|ctrl-c|kept|offscreen|set|130"
    "script terminated||terminated|kept|offscreen|set|143"
    "group terminated||group-terminated|kept|offscreen|set|143"
    "terminal closed||hang-up|kept|offscreen|set|129"
    "script killed||killed|kept|offscreen|set|"
    "virtual display, Ctrl+C||ctrl-c|kept|virtual|set|130"
    "virtual display, script terminated||terminated|kept|virtual|set|143"
    "virtual display, group terminated||group-terminated|kept|virtual|set|143"
    "virtual display, terminal closed||hang-up|kept|virtual|set|129"
    "another user without a runtime folder||ctrl-c|kept|offscreen|unset|130"
    "afresh|--fresh|program|absent|offscreen|set|"
)
for row in "${rows[@]}"; do
    IFS='|' read -r name options ending row_after display runtime_folder expected_status <<<"$row"
    echo "row: $name"
    ok=1
    as=()
    # Ctrl+C not ignored, as it is for a background job; env's options come
    # before its assignments.
    # shellcheck disable=SC2054
    starter=(env --default-signal=INT,QUIT)
    assignments=()
    if [ "$display" = offscreen ]; then
        assignments+=(QT_QPA_PLATFORM=offscreen)
    else
        starter+=(-u QT_QPA_PLATFORM)
    fi
    if [ "$runtime_folder" = set ]; then
        assignments+=(XDG_RUNTIME_DIR="$runtime")
    else
        # As another user (uid 4321), for whom uid 0 is not the user: the
        # program must use that user's runtime folder, not one of uid 0.
        starter+=(-u XDG_RUNTIME_DIR)
        as=(unshare --user --map-user=4321 --map-group=4321)
    fi
    # Its own session and process group, as a terminal gives a command.
    # shellcheck disable=SC2086
    setsid "${starter[@]}" "${assignments[@]}" "${as[@]}" bash "$source_dir/scripts/run.sh" --no-build $options \
        >"$work/out" 2>&1 &
    group=$!
    rm -f "$log"
    wait_for "the program" in_group vantrel || ok=0
    wait_for "the simulator serving" simulator_serving || ok=0
    # Root of its own namespace, the demo could write where its user cannot:
    # the simulator and the program run with no capability.
    for process in vantrel extender-sim; do
        for pid in $(started -x "$process"); do
            held="$(capabilities "$pid")"
            if [ -n "$held" ]; then
                echo "  $process holds capabilities: $held"
                ok=0
            fi
        done
    done
    watched="vantrel extender-sim"
    [ "$display" = offscreen ] || watched+=" Xvfb"
    watched_pids=""
    for left in $watched; do
        watched_pids+="$(started -x "$left" | head -n 1) "
    done
    end_demo "$ending"
    order="$(ending_order "$watched" "$watched_pids")"
    for left in vantrel extender-sim Xvfb; do
        wait_for "every $left to end" none_left "$left" || ok=0
    done
    wait_for "the script to end" group_gone || ok=0
    wait "$group" 2>/dev/null
    status=$?
    group=""
    if [ -n "$expected_status" ] && [ "$status" != "$expected_status" ]; then
        echo "  the script ended with status $status, expected $expected_status"
        ok=0
    fi
    # Killed, the script cannot order the ending: its children end together.
    if [ "$ending" != killed ]; then
        if [ "$order" != "$watched" ]; then
            echo "  ended in the order: $order (expected: $watched)"
            ok=0
        fi
        if grep -q "X11 connection broke" "$work/out" "$log" 2>/dev/null; then
            echo "  the display ended before the program"
            ok=0
        fi
        if grep -q "Lost the connection" "$log" 2>/dev/null; then
            echo "  the simulator ended before the program: $(grep -m1 "Lost the connection" "$log")"
            ok=0
        fi
    fi
    if [ "$runtime_folder" = unset ]; then
        if [ "$(stat -c %a "$TMPDIR/vantrel-runtime-4321" 2>&1)" != 700 ]; then
            echo "  no private runtime folder of the user: $(ls -la "$TMPDIR")"
            ok=0
        fi
        if grep -q QStandardPaths "$work/out"; then
            echo "  Qt warned about its runtime folder"
            ok=0
        fi
        rm -rf "$TMPDIR/vantrel-runtime-4321"
    fi
    if [ -n "$(ls -A "$TMPDIR")" ]; then
        echo "  temporary files left: $(ls -A "$TMPDIR")"
        ok=0
    fi
    if grep -qx "$added_row" "$settings"; then found=kept; else found=absent; fi
    if [ "$found" != "$row_after" ]; then
        echo "  the added row is $found, expected $row_after"
        ok=0
    fi
    [ "$found" = kept ] || add_row || ok=0
    if [ "$ok" = 0 ]; then
        echo "FAIL: $name"
        sed 's/^/  run.sh: /' "$work/out"
        failures=$((failures + 1))
    else
        echo "PASS: $name"
    fi
done
[ "$failures" -eq 0 ]
