#!/usr/bin/env bash
# Starts and ends scripts/run.sh's demo as a user would, headless, from the
# built program: the simulator must end with the script however it ends, no
# temporary file may stay behind, and a row the user added to the demo must
# still be there at its next start (until --fresh).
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
export QT_QPA_PLATFORM=offscreen
export TMPDIR="$work/tmp"
export XDG_RUNTIME_DIR="$work/runtime" # Qt's, kept apart from the temporary files
mkdir -p "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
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
not_in_group() { ! pgrep -g "$group" -x "$1"; }
simulator_serving() { [ "$(grep -c '^serving ' "$VANTREL_DEMO_DATA/extender-sim.log")" -eq 6 ]; }
group_gone() { ! pgrep -g "$group"; }

# Ends the running demo the way a row names.
end_demo() {
    case "$1" in
        program) kill -TERM "$(pgrep -g "$group" -x vantrel)" ;; # as after a crash or a lost display
        ctrl-c) kill -INT -- "-$group" ;; # what the terminal sends to its foreground group
        killed) kill -KILL "$(pgrep -g "$group" -f -- --inside-demo)" ;;
    esac
}

add_row() {
    sed -i -e 's/^Number of Devices,6$/Number of Devices,7/' -e "s/^\(Demo Extender 6,.*\)$/\1\n$added_row/" "$settings"
    grep -qx "$added_row" "$settings"
}

# name | run.sh options | how it ends | the added row afterwards
rows=(
    "first start||program|absent"
    "next start|--demo|ctrl-c|kept"
    "script killed||killed|kept"
    "afresh|--fresh|program|absent"
)
for row in "${rows[@]}"; do
    IFS='|' read -r name options ending row_after <<<"$row"
    echo "row: $name"
    ok=1
    # Its own session and process group, as a terminal gives a command, with
    # Ctrl+C not ignored as it is for a background job.
    # shellcheck disable=SC2086
    setsid env --default-signal=INT,QUIT bash "$source_dir/scripts/run.sh" --no-build $options >"$work/out" 2>&1 &
    group=$!
    wait_for "the program" in_group vantrel || ok=0
    wait_for "the simulator serving" simulator_serving || ok=0
    end_demo "$ending"
    wait_for "the simulator to end" not_in_group extender-sim || ok=0
    if [ "$ending" = killed ]; then
        kill -TERM "$(pgrep -g "$group" -x vantrel)" 2>/dev/null
    fi
    wait_for "the script to end" group_gone || ok=0
    wait "$group" 2>/dev/null
    group=""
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
