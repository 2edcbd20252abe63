#!/usr/bin/env bash
# Checks every tracked .cpp and .h file against .clang-format (Debian's
# clang-format 14). Lists the files that differ and fails, unless
# VANTREL_FORMAT_STRICT=0.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
strict="${VANTREL_FORMAT_STRICT:-1}"
if [ -z "$format" ]; then
    echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)." >&2
    [ "$strict" = 1 ] && exit 1
    exit 0
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
unformatted=()
for file in "${files[@]}"; do
    "$format" --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -eq 0 ]; then
    echo "check-format: all ${#files[@]} files are formatted."
    exit 0
fi
echo "check-format: ${#unformatted[@]} of ${#files[@]} files differ from .clang-format:"
printf '    %s\n' "${unformatted[@]}"
echo "Fix with: $format -i FILE..."
if [ "$strict" = 1 ]; then
    exit 1
fi
echo "check-format: not failing the run (VANTREL_FORMAT_STRICT=0)."
