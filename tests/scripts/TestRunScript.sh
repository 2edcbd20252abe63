#!/usr/bin/env bash
# Starts and ends scripts/run.sh's demo as a user would, headless, from the
# built program: the program, the simulator and the virtual display must end
# with the script however it ends (the program quitting, Ctrl+C, TERM, a
# closed terminal, the script killed), no temporary file may stay behind, and
# a row the user added to the demo must still be there at its next start
# (until --fresh). A user without a runtime folder gets one of their own.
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

in_group() { pgrep -g "$group" -x "$1"; }
none_left() { ! pgrep -g "$group" -x "$1"; }
simulator_serving() { [ "$(grep -c '^serving ' "$VANTREL_DEMO_DATA/extender-sim.log")" -eq 6 ]; }
group_gone() { ! pgrep -g "$group"; }

# Ends the running demo the way a row names.
end_demo() {
    case "$1" in
        program) kill -TERM "$(pgrep -g "$group" -x vantrel)" ;; # as after a crash or a lost display
        ctrl-c) kill -INT -- "-$group" ;; # what the terminal sends to its foreground group
        terminated) kill -TERM "$group" ;; # the script alone
        hang-up) kill -HUP -- "-$group" ;; # the terminal closed
        killed) kill -KILL "$(pgrep -g "$group" -f -- --inside-demo)" ;;
    esac
}

add_row() {
    sed -i -e 's/^Number of Devices,6$/Number of Devices,7/' -e "s/^\(Demo Extender 6,.*\)$/\1\n$added_row/" "$settings"
    grep -qx "$added_row" "$settings"
}

# name | run.sh options | how it ends | the added row afterwards | display | runtime folder
rows=(
    "first start||program|absent|offscreen|set"
    "next start|--demo|ctrl-c|kept|offscreen|set"
    "script terminated||terminated|kept|offscreen|set"
    "terminal closed||hang-up|kept|offscreen|set"
    "script killed||killed|kept|offscreen|set"
    "virtual display, Ctrl+C||ctrl-c|kept|virtual|set"
    "virtual display, script terminated||terminated|kept|virtual|set"
    "another user without a runtime folder||ctrl-c|kept|offscreen|unset"
    "afresh|--fresh|program|absent|offscreen|set"
)
for row in "${rows[@]}"; do
    IFS='|' read -r name options ending row_after display runtime_folder <<<"$row"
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
    wait_for "the program" in_group vantrel || ok=0
    wait_for "the simulator serving" simulator_serving || ok=0
    end_demo "$ending"
    for left in vantrel extender-sim Xvfb; do
        wait_for "every $left to end" none_left "$left" || ok=0
    done
    wait_for "the script to end" group_gone || ok=0
    wait "$group" 2>/dev/null
    group=""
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
