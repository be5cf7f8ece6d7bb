#!/usr/bin/env bash
# Short lines through print, end to end, listing to /dev/null.
# Usage: bench/print-lines.sh [BUILD_DIR] [LINES]     (LINES defaults to 1000000)
# BENCH_LIMIT=SECONDS stops the command after that long (timeout(1)); the
# line then shows exit 124 and the peak memory reached so far.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
lines=${2:-1000000}
limit=()
[[ -n ${BENCH_LIMIT:-} ]] && limit=(timeout -k 10 "$BENCH_LIMIT")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/print.lua" <<LUA
for i = 1, $lines do print("line", i) end
LUA
head -c 16 /dev/zero > "$work/file.bin"
"${MEASURE_COMMAND:-$build/measure_command}" "$lines" "${limit[@]}" "$build/fieldscope" -t "$work/print.lua" --format text "$work/file.bin"
