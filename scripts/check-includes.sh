#!/usr/bin/env bash
# Checks that each folder includes only the folders below it, so the include
# graph has no cycle:
#   app  <  device  <  setup, update  <  preview  <  program
# (update uses app only). Tests, tools and benchmarks may include anything.
# Inside device/, the parts of a device (the classes derived from DevicePart)
# include neither KSNDevice nor another part's header: they work from their
# context and the shell line, and the device joins them; device/picture/
# and device/session/ include no device, DevicePart or part header, even through
# another header. device/ uses none of the program's globals (VantrelModule,
# ErrorTimer).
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
# Parts by path without ".h" (device/KSNDeviceLoad), wherever under device/.
parts=$(grep -rlE --include='*.h' 'public DevicePart\b' device | sed 's/\.h$//' | sort)
for part in $parts device/DevicePart; do
    for other in $parts device/KSNDevice; do
        [ "$other" = "$part" ] && continue
        if grep -qF "#include \"$other.h\"" "$part.h" "$part.cpp" 2>/dev/null; then
            echo "check-includes: $part includes $other.h (the device joins its parts)"
            status=1
        fi
    done
done
# device/picture/ and device/session/ know nothing of the device: no header of
# theirs, nor one they include, brings in KSNDevice, DevicePart or a part. Only
# the include that leaves the two folders is named.
knowing=$(
    {
        ls device/KSNDevice*.h device/DevicePart.h
        for part in $parts; do echo "$part.h"; done
    } | sort -u
)
while :; do
    more=$(grep -rlF --include='*.h' -f <(sed 's/^/#include "/; s/$/"/' <<<"$knowing") device || true)
    grown=$(sort -u <(echo "$knowing") <(echo "$more") | sed '/^$/d')
    [ "$grown" = "$knowing" ] && break
    knowing=$grown
done
while IFS= read -r line; do
    [ -n "$line" ] || continue
    echo "check-includes: ${line%%:*} includes ${line#*:} (device/picture and device/session know no device or part)"
    status=1
done < <(grep -rHoF --include='*.cpp' --include='*.h' -f <(sed 's/^/#include "/; s/$/"/' <<<"$knowing") \
    device/picture device/session | sed -E 's/#include "(.*)"$/\1/' | grep -vE ':device/(picture|session)/' || true)
# The device gets its adapter and shows its texts through its owner: it reads
# and flips none of the program's globals.
if grep -rnE '\b(VantrelModule|ErrorTimer)::' --include='*.cpp' --include='*.h' device; then
    echo "check-includes: device/ uses the program's globals above (pass them in instead)"
    status=1
fi
[ "$status" = 0 ] && echo "check-includes: every folder includes only the ones below it."
exit "$status"
