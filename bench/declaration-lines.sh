#!/usr/bin/env bash
# Declaration lines (type, name, a DWORD in DecHex, an aligned comment) read
# from a file of records, end to end through the command with the listing to
# /dev/null. Prints lines per second and peak memory.
# Usage: bench/declaration-lines.sh [BUILD_DIR] [LINES]   (LINES defaults to 1000000)
# BENCH_LIMIT=SECONDS stops the command after that long, as in print-lines.sh.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
lines=${2:-1000000}
limit=()
[[ -n ${BENCH_LIMIT:-} ]] && limit=(timeout -k 10 "$BENCH_LIMIT")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/declarations.lua" <<LUA
DecHex()
TypeWidth = 8
NameWidth = 12
CommentPos = 48
local names = {"Magic", "Size", "Flags[4]", "Offset"}
for i = 1, $lines do
    PrintType("DWORD")
    PrintName(names[i % 4 + 1])
    PrintUI32(ReadBytes(4))
    PrintSLComment("record field")
    CrLf()
end
LUA
# One DWORD per line: LINES/4 records of four DWORDs.
head -c $((lines * 4)) /dev/urandom > "$work/records.bin"
"${MEASURE_COMMAND:-$build/measure_command}" "$lines" "${limit[@]}" "$build/fieldscope" --templates "$work" \
    -t "$work/declarations.lua" --format text "$work/records.bin"
