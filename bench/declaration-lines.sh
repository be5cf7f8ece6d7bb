#!/usr/bin/env bash
# One million declaration lines (type, name, a DWORD in DecHex, an aligned
# comment) read from a file of records, end to end through the command with
# the listing to /dev/null. Prints lines per second and peak memory.
# Usage: bench/declaration-lines.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
lines=1000000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/declarations.lua" <<'LUA'
DecHex()
TypeWidth = 8
NameWidth = 12
CommentPos = 48
local names = {"Magic", "Size", "Flags[4]", "Offset"}
for i = 1, 1000000 do
    PrintType("DWORD")
    PrintName(names[i % 4 + 1])
    PrintUI32(ReadBytes(4))
    PrintSLComment("record field")
    CrLf()
end
LUA
# 250000 records of four DWORDs.
head -c $((lines * 4)) /dev/urandom > "$work/records.bin"
/usr/bin/time -v -o "$work/time" "$build/fieldscope" --templates "$work" -t "$work/declarations.lua" \
    --format text "$work/records.bin" > /dev/null
awk -v lines=$lines '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { kb = $NF }
    END { printf "%d lines in %.2f s: %.0f lines/s, peak memory %.1f MiB\n", lines, s, lines / s, kb / 1024 }
' "$work/time"
