#!/usr/bin/env bash
# Runs the command given as arguments in a user and network namespace of its
# own, with only its loopback interface, brought up. The simulated extenders
# can then listen on their fixed ports without root, nothing reaches the
# machine's real loopback services, and two runs on one machine never share
# an address.
# Where the machine forbids unprivileged user namespaces, root still gets a
# network of its own (or, failing that, runs the command as before); anyone
# else is told how to allow them.
#   in-own-network.sh ctest --parallel 8
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
    shift
    # The tests pull cables with nft, which an ordinary user's PATH lacks: in
    # this namespace the user is its root and may run it.
    export PATH="$PATH:/usr/sbin:/sbin"
    ip link set lo up || {
        echo "in-own-network: cannot bring up the loopback interface of the own network." >&2
        exit 1
    }
    exec "$@"
fi

[ $# -gt 0 ] || {
    echo "usage: in-own-network.sh COMMAND [ARGUMENT...]" >&2
    exit 2
}
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

if probe="$(unshare --user --map-root-user --net true 2>&1)"; then
    exec unshare --user --map-root-user --net bash "$self" --inside "$@"
fi

echo "in-own-network: this machine does not allow unprivileged user namespaces (unshare: $probe)." >&2
if [ "$(id -u)" -eq 0 ]; then
    if unshare --net true 2>/dev/null; then
        echo "in-own-network: running as root in a network namespace of its own instead." >&2
        exec unshare --net bash "$self" --inside "$@"
    fi
    echo "in-own-network: no network namespace either; running as root on the machine's own loopback." >&2
    echo "in-own-network: another run on this machine at the same time may collide with this one." >&2
    exec "$@"
fi
echo "in-own-network: the tests need the extenders' fixed ports, which only root may bind outside a namespace." >&2
echo "in-own-network: allow unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1 on" >&2
echo "in-own-network: Debian, user.max_user_namespaces above 0, or on Ubuntu" >&2
echo "in-own-network: kernel.apparmor_restrict_unprivileged_userns=0), or run this as root." >&2
exit 1
