#!/usr/bin/env bash
# The templates' inflater (templates/Include/deflate.lua) under the real
# script host: MB of output a second on text, an executable and random
# data compressed by zlib at level 6, best of three runs, and the walk that
# only finds where a stream ends.
# Usage: bench/inflate.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/templates"
ln -s "$root/templates/Include" "$work/templates/Include"
cat > "$work/templates/inflate.lua" <<'LUA'
-- inflate benchmark
local D = require "deflate"
local data = ReadBytes(BytesTillEOF()).Data
local best, result = math.huge, nil
for _ = 1, 3 do
    local t = os.clock()
    result = D.Zlib(data, 1)
    best = math.min(best, os.clock() - t)
end
local t = os.clock()
D.Zlib(data, 1, 0, true)
print(string.format("%9d bytes from %9d: %.3f s, %5.1f MB/s; walk only %.3f s", #result.data, #data, best,
    #result.data / best / 1e6, os.clock() - t))
LUA
python3 - "$work" "$build/fieldscope" <<'PY'
import os, sys, zlib
work, program = sys.argv[1], sys.argv[2]
text = b"".join(b"line %d of a text with words that repeat %d\n" % (i, i % 7) for i in range(100000))
inputs = {"text": text, "executable": open(program, "rb").read()[:4 << 20], "random": os.urandom(3 << 20)}
for name, data in inputs.items():
    with open(f"{work}/{name}.z", "wb") as f:
        f.write(zlib.compress(data, 6))
PY
for name in text executable random; do
    printf '%-10s ' "$name"
    "$build/fieldscope" --templates "$work/templates" -t inflate --format text "$work/$name.z" | head -1 | cut -c11-
done
