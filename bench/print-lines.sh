#!/usr/bin/env bash
# One million short lines through print, end to end, listing to /dev/null.
# Usage: bench/print-lines.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/print.lua" <<'LUA'
for i = 1, 1000000 do print("line", i) end
LUA
head -c 16 /dev/zero > "$work/file.bin"
"$build/measure_command" 1000000 "$build/fieldscope" -t "$work/print.lua" --format text "$work/file.bin"
