#!/usr/bin/env bash
# Runs a test in a user and network namespace of its own, with loopback up,
# so the test may drop packets and remove addresses without touching the
# machine's real network or firewall. Where no namespace can be made, says
# why and exits 77, which ctest counts as skipped.
set -u
if [[ "${1:-}" != "--inside" ]]; then
    # A build of the program alone (scripts/run.sh) has no tests; a failure
    # that says only "No such file or directory" does not say so.
    if [[ ! -x "${1:-}" ]]; then
        echo "The test ${1:-} is not built. Build everything first (bash scripts/build.sh, or bash scripts/test.sh" \
            "to build and run every test); scripts/run.sh builds only the program and the extender simulator."
        exit 1
    fi
    if ! why=$(unshare --user --map-root-user --net true 2>&1); then
        echo "SKIP: no network namespace of our own: ${why:-unshare refused}"
        exit 77
    fi
    exec unshare --user --map-root-user --net "$BASH" "$0" --inside "$@"
fi
shift
if ! ip link set lo up; then
    echo "SKIP: loopback in the new namespace cannot be brought up"
    exit 77
fi
export VANTREL_OWN_NETWORK=1
exec "$@"
