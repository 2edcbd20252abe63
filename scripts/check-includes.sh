#!/usr/bin/env bash
# Checks that each folder includes only the folders below it, so the include
# graph has no cycle:
#   app  <  device  <  setup, update  <  preview  <  program
# (update uses app only). Tests, tools and benchmarks may include anything.
# Inside device/, the parts of a device (the classes derived from DevicePart)
# include neither KSNDevice nor another part's header: they work from their
# context and the shell line, and the device joins them; device/picture/
# and device/session/ include no device, DevicePart or part header. device/
# uses none of the program's globals (VantrelModule, ErrorTimer).
#
# What counts is what the compiler reads, not how an include is spelled: the
# compiler lists, for every source and header of these folders, each header
# of the project it reaches through every include ("../KSNDevice.h",
# <device/KSNDevice.h>, a header that includes another), and the rules are
# checked against those lists.
# usage: check-includes.sh [TREE]   (default: this one)
set -euo pipefail
tree="${1:-$(dirname "$0")/..}"
cd "$tree"
compiler="${CXX:-c++}"
declare -A allowed=(
    [app]=""
    [device]="app"
    [setup]="app device"
    [update]="app"
    [preview]="app device setup update"
)
folders=(app device setup update preview program)
status=0

# "FILE HEADER" for every project header FILE reaches, FILE itself left out.
# Headers the compiler does not find (Qt's, generated ones) are not followed:
# none of them includes the project's.
reached=$(
    find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
        xargs -0 -r -n 16 -P "$(nproc)" "$compiler" -std=c++20 -MM -MG -I. -x c++ |
        awk '
        # a/b/../c -> a/c
        function tidy(path,    parts, n, i, out, k, stack) {
            n = split(path, parts, "/")
            k = 0
            for (i = 1; i <= n; i++) {
                if (parts[i] == "." || parts[i] == "") continue
                if (parts[i] == ".." && k > 0 && stack[k] != "..") { k--; continue }
                stack[++k] = parts[i]
            }
            out = ""
            for (i = 1; i <= k; i++) out = out (i > 1 ? "/" : "") stack[i]
            return out
        }
        { line = line $0 }
        /\\$/ { sub(/\\$/, "", line); next }
        {
            n = split(line, words, " ")
            line = ""
            if (n < 2) next
            file = tidy(words[2])
            for (i = 3; i <= n; i++) print file, tidy(words[i])
        }' | sort -u
)
[ -n "$reached" ] || {
    echo "check-includes: the compiler ($compiler) listed no includes"
    exit 1
}

# Parts by header (device/KSNDeviceLoad.h), wherever under device/.
declare -A parts=()
while IFS= read -r part; do
    parts[$part]=1
done < <(grep -rlE --include='*.h' 'public DevicePart\b' device)
is_part_header() { [ -n "${parts[$1]:-}" ]; }

violation() {
    echo "check-includes: $1"
    status=1
}

while read -r file header; do
    [ -f "$header" ] || continue
    from=${file%%/*}
    to=${header%%/*}
    # Folders include only the folders below them.
    if [ "$from" != "$to" ] && [ -n "${allowed[$from]+set}" ] && [[ " ${allowed[$from]} " != *" $to "* ]]; then
        violation "$file reaches $header (allowed for $from/: ${allowed[$from]:-nothing})"
    fi
    [ "$from" = device ] || continue
    own="${file%.*}.h"
    # A part, or DevicePart, reaches neither the device nor another part.
    if is_part_header "$own" || [ "$own" = device/DevicePart.h ]; then
        if [ "$header" = device/KSNDevice.h ] || { is_part_header "$header" && [ "$header" != "$own" ]; }; then
            violation "$file reaches $header (the device joins its parts)"
        fi
    fi
    # The picture path and the session's pieces know no device or part.
    case "$file" in
        device/picture/* | device/session/*)
            if [[ "$header" == device/KSNDevice*.h ]] || [ "$header" = device/DevicePart.h ] ||
                is_part_header "$header"; then
                violation "$file reaches $header (device/picture and device/session know no device or part)"
            fi
            ;;
    esac
    # The device gets its adapter and shows its texts through its owner.
    case "$header" in
        app/VantrelModule.h | app/ErrorTimer.h)
            violation "$file reaches $header (device/ uses none of the program's globals; pass them in instead)"
            ;;
    esac
done <<<"$reached"

# Nor does it name them (a using-directive, an alias, a declaration of its own).
if grep -rnwE 'VantrelModule|ErrorTimer' --include='*.cpp' --include='*.h' device; then
    violation "device/ names the program's globals above (pass them in instead)"
fi
[ "$status" = 0 ] && echo "check-includes: every folder includes only the ones below it."
exit "$status"
