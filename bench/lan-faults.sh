#!/usr/bin/env bash
# The wall on a simulated LAN, and the faults of a real one: a pulled cable,
# an extender that loses power, the PC's adapter address gone, a lossy link.
#
# Everything runs in a user and network namespace of the script's own: a
# bridge br0 with the PC's adapter on 10.77.0.1 (adapter row 1, after lo),
# and each extender in a network namespace of its own behind a veth pair,
# 10.77.0.11 upwards, served by one extender-sim process each. The wall is the
# program's own main window in bench/lan-watch (offscreen), which reports per
# fault what each tile showed, when it noticed and when pictures came back.
# A cable is pulled with nft rules in the extender's namespace that drop every
# packet both ways, so nothing is closed and nothing answers.
#
# Usage: bash bench/lan-faults.sh [BUILD_DIR]       (default build; about 11 min)
#   LONG_PULL=S      long pulled cable, seconds (default 180)
#   OBSERVE=S        watching after a restore, seconds (default 100)
#   OUT=DIR          logs (default a new temporary folder, printed)
# Needs: unshare, nsenter, ip, nft, and lan-watch and extender-sim built in
# BUILD_DIR.
set -u
if [[ "${1:-}" != "--inside" ]]; then
    exec unshare --user --map-root-user --net "$BASH" "$0" --inside "$@"
fi
shift
build=$(realpath "${1:-build}")
watch_bin=$build/bench/lan-watch
sim_bin=$build/tools/extender-sim/extender-sim
long_pull=${LONG_PULL:-180}
observe=${OBSERVE:-100}
out=${OUT:-$(mktemp -d /tmp/lan-faults.XXXXXX)}
mkdir -p "$out"
devices=12
for bin in "$watch_bin" "$sim_bin"; do
    [[ -x $bin ]] || { echo "missing $bin: build lan-watch and extender-sim" >&2; exit 2; }
done

log() { echo "[$(date +%T)] $*"; }
declare -a holders sims
cleanup() {
    exec 3>&- 2>/dev/null
    for pid in "${sims[@]}" "${holders[@]}" ${watcher:-}; do
        kill -9 "$pid" 2>/dev/null
    done
    wait 2>/dev/null
}
trap cleanup EXIT

# ---- the LAN
ip link set lo up
ip link add br0 type bridge
ip addr add 10.77.0.1/24 dev br0
ip link set br0 up
address() { echo "10.77.0.$((10 + $1))"; }
in_box() { local n=$1; shift; nsenter --net="/proc/${holders[$n]}/ns/net" "$@"; }
start_sim() {
    local n=$1
    # nsenter itself, not a function in a subshell: $! is then the simulator.
    nsenter --net="/proc/${holders[$n]}/ns/net" "$sim_bin" --first "$(address "$n")" --count 1 \
        >>"$out/sim-$n.log" 2>&1 &
    sims[$n]=$!
}
for n in $(seq 1 $devices); do
    unshare --net sleep infinity &
    holders[$n]=$!
    sleep 0.2
    ip link add "vh$n" type veth peer name "ve$n"
    ip link set "ve$n" netns "${holders[$n]}"
    ip link set "vh$n" master br0 up
    in_box "$n" ip link set lo up
    in_box "$n" ip addr add "$(address "$n")/24" dev "ve$n"
    in_box "$n" ip link set "ve$n" up
    start_sim "$n"
done

pull() { in_box "$1" nft -f - <<'EOF'
table inet cable {
    chain in { type filter hook input priority 0; policy drop; }
    chain out { type filter hook output priority 0; policy drop; }
}
EOF
}
# 20% of the packets lost each way, at random (netem is not in every kernel).
lossy() { in_box "$1" nft -f - <<'EOF'
table inet cable {
    chain in { type filter hook input priority 0; numgen random mod 100 < 20 drop; }
    chain out { type filter hook output priority 0; numgen random mod 100 < 20 drop; }
}
EOF
}
plug() { in_box "$1" nft delete table inet cable; }

# ---- the wall
mkfifo "$out/commands"
QT_QPA_PLATFORM=offscreen "$watch_bin" --nic 1 --first "$(address 1)" --devices $devices \
    <"$out/commands" >"$out/watch.log" 2>"$out/watch.err" &
watcher=$!
exec 3>"$out/commands"
say() { echo "$*" >&3; log "$*"; }
log "logs in $out; load $(cut -d' ' -f1 /proc/loadavg)"
sleep 40
tail -n 2 "$out/watch.log"

# ---- faults on different extenders at once: 1-2 cable 30 s, 3-4 cable long,
# 5-6 power lost (killed while silent, a new process after 40 s), 7-8 20% loss
# for 60 s, 9-12 untouched.
# Each fault is announced once it is in place, so its times start at the fault.
begin_faults() {
    pull 1; pull 2
    say fault cable-30s 1,2
    pull 3; pull 4
    say fault "cable-${long_pull}s" 3,4
    # Power gone: the process dies while its cable is silent, so no reset leaves.
    for n in 5 6; do pull $n; kill -9 "${sims[$n]}"; done
    say fault power-40s 5,6
    lossy 7; lossy 8
    say fault loss-20pct-60s 7,8
    say fault none 9,10,11,12
}
restore_short() { plug 1; plug 2; say restore cable-30s; }
restore_power() { for n in 5 6; do plug $n; start_sim $n; done; say restore power-40s; }
restore_loss() { plug 7; plug 8; say restore loss-20pct-60s; }
restore_long() { plug 3; plug 4; say restore "cable-${long_pull}s"; say restore none; }
end_loss() { say end loss-20pct-60s; }
end_long() { say end "cable-${long_pull}s"; say end none; }
# The schedule, in seconds from the first fault, run in time order.
schedule="0 begin_faults
30 restore_short
40 restore_power
$long_pull restore_long
$((30 + observe)) say end cable-30s
$((40 + observe)) say end power-40s
$((long_pull + observe)) end_long
60 restore_loss
$((60 + observe)) end_loss"
t0=$SECONDS
while read -r at action; do
    wait_s=$((t0 + at - SECONDS))
    ((wait_s > 0)) && sleep "$wait_s"
    $action
done < <(sort -n -s -k1,1 <<<"$schedule")

# ---- the PC's adapter address removed, then restored, for every tile.
for gone in 60 15; do
    ip addr del 10.77.0.1/24 dev br0
    say fault address-gone-${gone}s all
    sleep "$gone"
    ip addr add 10.77.0.1/24 dev br0
    say restore address-gone-${gone}s
    sleep "$observe"
    say end address-gone-${gone}s
done
say quit
exec 3>&-
wait "$watcher"
watcher=
echo
grep -v '^\[' "$out/watch.log" | grep -v '^lan-watch'
echo "(full log: $out/watch.log)"
