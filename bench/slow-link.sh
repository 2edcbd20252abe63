#!/usr/bin/env bash
# An extender on a slow link beside the others: picture-burst-bench with one
# more extender whose sender sits in a network namespace of its own behind a
# veth pair (MTU 1500) whose extender side is shaped with tc (tbf), so its
# pictures reach the program at the link's rate; the program's side and every
# other extender (on the loopback) are not shaped.
#
# Everything runs in a user and network namespace of the script's own: the
# program on 10.78.0.1 (vpc), the slow extender on 10.78.0.2 (vslow).
#
# Usage: bash bench/slow-link.sh BUILD_DIR RATE [picture-burst-bench options]
#   RATE as tc takes it: 1mbit, 2mbit, 4mbit
#   e.g. bash bench/slow-link.sh build-bench 2mbit --devices 14 --size 4096x2400 \
#            --depth 32 --burst-seconds 90 --rate 0 --after 0
# Needs: unshare, nsenter, ip, tc, and picture-burst-bench built in BUILD_DIR.
set -u
if [[ "${1:-}" != "--inside" ]]; then
    exec unshare --user --map-root-user --net "$BASH" "$0" --inside "$@"
fi
shift
export PATH="$PATH:/usr/sbin:/sbin"
build=$(realpath "${1:?usage: slow-link.sh BUILD_DIR RATE [options]}")
rate=${2:?usage: slow-link.sh BUILD_DIR RATE [options]}
shift 2
bench_bin=$build/bench/picture-burst-bench
[[ -x $bench_bin ]] || { echo "missing $bench_bin: build picture-burst-bench" >&2; exit 2; }

holder=
cleanup() { [[ -n $holder ]] && kill -9 "$holder" 2>/dev/null; wait 2>/dev/null; }
trap cleanup EXIT

ip link set lo up
unshare --net sleep infinity &
holder=$!
# The holder's namespace exists once unshare has made it and run sleep.
until [[ "$(readlink "/proc/$holder/ns/net")" != "$(readlink /proc/self/ns/net)" ]]; do sleep 0.05; done
in_box() { nsenter --net="/proc/$holder/ns/net" "$@"; }
ip link add vpc mtu 1500 type veth peer name vslow mtu 1500
ip link set vslow netns "$holder"
ip addr add 10.78.0.1/24 dev vpc
ip link set vpc up
in_box ip link set lo up
in_box ip addr add 10.78.0.2/24 dev vslow
in_box ip link set vslow up
in_box tc qdisc add dev vslow root tbf rate "$rate" burst 32kbit latency 400ms || exit 1

echo "slow link: $rate (tbf, burst 32kbit, latency 400ms, MTU 1500); load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench_bin" --slow-from 10.78.0.2 --slow-pc 10.78.0.1 \
    --slow-via "nsenter --net=/proc/$holder/ns/net" "$@"
status=$?
in_box tc -s qdisc show dev vslow | sed 's/^/tc: /'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
