#!/usr/bin/env bash
# scripts/check-includes.sh on a scratch copy of the tree: the copy as it is
# passes; with one violation of each kind planted (however the include is
# spelled, or reached through another header), the check fails and names
# every planted file.
# usage: TestIncludeCheck.sh SOURCE_DIR
set -uo pipefail
source_dir=$1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
copy="$work/tree"
mkdir -p "$copy/scripts"
cp "$source_dir/scripts/check-includes.sh" "$copy/scripts/"
for folder in app device setup update preview program; do
    cp -RL "$source_dir/$folder" "$copy/"
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! bash "$copy/scripts/check-includes.sh" >"$work/clean" 2>&1; then
    fail "the unchanged copy does not pass"
    sed 's/^/  /' "$work/clean"
fi

# file | the line planted at its end | what the check must say of it
plants=(
    'app/AppVersion.h|#include "device/WallDevice.h"|app/AppVersion.h reaches device/WallDevice.h'
    'update/VersionChecker.cpp|#include "setup/SettingsFile.h"|update/VersionChecker.cpp reaches setup/SettingsFile.h'
    'device/KSNDeviceLoad.cpp|#include "device/KSNDevice.h"|device/KSNDeviceLoad.cpp reaches device/KSNDevice.h'
    'device/KSNDeviceUploads.h|#include "device/KSNDeviceCapture.h"|device/KSNDeviceUploads.h reaches device/KSNDeviceCapture.h'
    'device/DevicePart.h|#include "device/KSNDeviceSession.h"|device/DevicePart.h reaches device/KSNDeviceSession.h'
    'device/picture/BmpDecoder.cpp|#include "device/KSNDevice.h"|device/picture/BmpDecoder.cpp reaches device/KSNDevice.h'
    'device/session/ConnectionLog.h|#include "device/KSNDeviceLoad.h"|device/session/ConnectionLog.h reaches device/KSNDeviceLoad.h'
    'device/picture/RecentPeak.cpp|#include "../KSNDevice.h"|device/picture/RecentPeak.cpp reaches device/KSNDevice.h'
    'device/KSNDeviceUploads.cpp|#include "KSNDevice.h"|device/KSNDeviceUploads.cpp reaches device/KSNDevice.h'
    'device/session/ShellPendingText.cpp|#include <device/KSNDevice.h>|device/session/ShellPendingText.cpp reaches device/KSNDevice.h'
    'device/GrabLoop.h|#include "device/KSNDevice.h"|device/KSNDeviceCommands.cpp reaches device/KSNDevice.h'
    'device/WorkTicket.h|#include "app/ErrorTimer.h"|device/WorkTicket.h reaches app/ErrorTimer.h'
    'device/StatusWatch.cpp|using namespace VantrelModule;|device/StatusWatch.cpp:'
    'device/RepeatedWarnings.cpp|namespace Globals = VantrelModule;|device/RepeatedWarnings.cpp:'
)
for plant in "${plants[@]}"; do
    IFS='|' read -r file line said <<<"$plant"
    [ -f "$copy/$file" ] || fail "no $file to plant in"
    printf '%s\n' "$line" >>"$copy/$file"
done
if bash "$copy/scripts/check-includes.sh" >"$work/planted" 2>&1; then
    fail "the check passes with ${#plants[@]} violations planted"
fi
for plant in "${plants[@]}"; do
    IFS='|' read -r file line said <<<"$plant"
    if grep -qF -- "$said" "$work/planted"; then
        echo "PASS: $file: $line"
    else
        fail "$file: $line is not reported (expected: $said)"
    fi
done
if [ "$failures" -gt 0 ]; then
    sed 's/^/  check-includes: /' "$work/planted"
fi
[ "$failures" -eq 0 ]
