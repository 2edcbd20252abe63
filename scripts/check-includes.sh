#!/usr/bin/env bash
# Checks that each folder includes only the folders below it, so the include
# graph has no cycle:
#   app  <  device  <  setup, update  <  preview  <  program
# (update uses app only). Tests, tools and benchmarks may include anything.
# Inside device/, the parts of a device (the classes derived from DevicePart)
# include no other part's header: they talk through KSNDevice. device/ uses
# none of the program's globals (VantrelModule, ErrorTimer).
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
    [app]=""
    [device]="app"
    [setup]="app device"
    [update]="app"
    [preview]="app device setup update"
)
status=0
for folder in "${!allowed[@]}"; do
    while IFS= read -r line; do
        file=${line%%:*}
        target=$(sed -E 's/^[^"]*"([a-z-]+)\/.*$/\1/' <<<"${line#*:}")
        [ "$target" = "$folder" ] && continue
        [ -d "$target" ] || continue
        if ! grep -qw -- "$target" <<<"${allowed[$folder]}"; then
            echo "check-includes: $file includes $target/ (allowed for $folder/: ${allowed[$folder]:-nothing})"
            status=1
        fi
    done < <(grep -rHE '^#include "[a-z-]+/' --include='*.cpp' --include='*.h' "$folder" || true)
done
parts=$(grep -lE 'public DevicePart\b' device/*.h | xargs -r -n1 basename | sed 's/\.h$//')
for part in $parts; do
    for other in $parts; do
        [ "$other" = "$part" ] && continue
        if grep -qE "^#include \"device/$other\.h\"" "device/$part.h" "device/$part.cpp" 2>/dev/null; then
            echo "check-includes: device/$part includes the part device/$other.h (parts talk through KSNDevice)"
            status=1
        fi
    done
done
# The device gets its adapter and shows its texts through its owner: it reads
# and flips none of the program's globals.
if grep -rnE '\b(VantrelModule|ErrorTimer)::' --include='*.cpp' --include='*.h' device; then
    echo "check-includes: device/ uses the program's globals above (pass them in instead)"
    status=1
fi
[ "$status" = 0 ] && echo "check-includes: every folder includes only the ones below it."
exit "$status"
