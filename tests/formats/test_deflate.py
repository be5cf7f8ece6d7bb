"""The inflater templates share (templates/Include/deflate.lua), run by
Debian's Lua 5.1 on streams that Python's zlib writes: stored, fixed and
dynamic Huffman blocks at every level and strategy, small windows, flush
points, text and random data, and damaged copies of them. zlib's own
inflater is the reference: the same output and stream end where it
succeeds, a "short" stream where it waits for more input, an error where
it fails."""
import random
import shutil
import subprocess
import zlib
from pathlib import Path

import pytest

from listing import ROOT

pytestmark = pytest.mark.skipif(not shutil.which("lua5.1"), reason="lua5.1 is not installed")

# Inflates each file named on standard input with the given keep and walk;
# writes the output beside it and prints one line of results per file.
DRIVER = r"""
package.path = arg[1] .. "/?.lua"
local D = require "deflate"
for line in io.lines() do
    local path, mode, keep, walk = string.match(line, "^(.-)\t(%a+)\t(%S+)\t(%a+)$")
    local f = assert(io.open(path, "rb"))
    local data = f:read("*a")
    f:close()
    local r = (mode == "zlib" and D.Zlib or D.Inflate)(data, 1, tonumber(keep), walk == "walk")
    local o = assert(io.open(path .. ".out", "wb"))
    o:write(r.data)
    o:close()
    local origins = {}
    for k = 1, #r.data, 4096 do origins[#origins + 1] = tostring(D.Origin(r, k)) end
    print(table.concat({tostring(r.problem), tostring(r.size), tostring(r.finish), tostring(r.cut),
        tostring(r.adlerOk), table.concat(origins, ",")}, "\t"))
end
"""


def inflate(streams, tmp_path, mode="raw", keep="all", walk=True):
    """Runs the inflater on each stream: [(problem, size, finish, cut,
    adler_ok, origins, output)], `finish` as a 0-based index."""
    paths = []
    for i, data in enumerate(streams):
        path = tmp_path / f"s{i}"
        path.write_bytes(data)
        paths.append(path)
    listing = "".join(f"{p}\t{mode}\t{'nil' if keep == 'all' else keep}\t{'walk' if walk else 'stop'}\n"
                      for p in paths)
    script = tmp_path / "driver.lua"
    script.write_text(DRIVER)
    done = subprocess.run(["lua5.1", str(script), str(ROOT / "templates" / "Include")], input=listing.encode(),
                          capture_output=True, check=True)
    results = []
    for path, line in zip(paths, done.stdout.decode().splitlines()):
        problem, size, finish, cut, adler, origins = line.split("\t")
        results.append({
            "problem": None if problem == "nil" else problem,
            "size": None if size == "nil" else int(size),
            "finish": None if finish == "nil" else int(finish) - 1,
            "cut": cut == "true",
            "adler_ok": {"true": True, "false": False, "nil": None}[adler],
            "origins": [int(o) - 1 for o in origins.split(",") if o and o != "nil"],
            "output": Path(str(path) + ".out").read_bytes(),
        })
    assert len(results) == len(paths), done.stderr.decode()
    return results


def text(size, seed):
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(1, 9)))
             for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def payloads():
    rng = random.Random(7)
    return {
        "empty": b"",
        "one byte": b"x",
        "text": text(200000, 1),
        "random": rng.randbytes(100000),
        "runs": b"".join(bytes([rng.randrange(4)]) * rng.randrange(1, 600) for _ in range(2000)),
        "mixed": text(30000, 2) + rng.randbytes(70000) + b"\0" * 70000 + text(30000, 3),
    }


def raw(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=15, mem=8):
    packer = zlib.compressobj(level, zlib.DEFLATED, -wbits, mem, strategy)
    return packer.compress(data) + packer.flush()


def streams():
    """(label, payload, raw deflate stream) at every level and strategy."""
    made = []
    strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
                  "huffman only": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
    for name, data in payloads().items():
        for level in range(10):
            made.append((f"{name}, level {level}", data, raw(data, level)))
        for label, strategy in strategies.items():
            made.append((f"{name}, {label}", data, raw(data, 6, strategy)))
        made.append((f"{name}, window 512", data, raw(data, 9, wbits=9, mem=1)))
    return made


def zlib_inflate(stream):
    """zlib's result: ("ok", output, end), ("short", output) or ("error",)."""
    inflater = zlib.decompressobj(-15)
    try:
        out = inflater.decompress(stream)
    except zlib.error:
        return ("error",)
    if not inflater.eof:
        return ("short", out)
    return ("ok", out, len(stream) - len(inflater.unused_data))


def test_every_level_and_strategy_matches_zlib(tmp_path):
    made = streams()
    # A few bytes after the stream must be left alone.
    results = inflate([s + b"tail" for _, _, s in made], tmp_path)
    for (label, data, stream), r in zip(made, results):
        assert r["problem"] is None, label
        assert r["output"] == data, label
        assert (r["size"], r["finish"]) == (len(data), len(stream)), label
        assert not r["cut"]


def test_zlib_wrapper_and_adler32(tmp_path):
    data = payloads()["mixed"]
    good = zlib.compress(data, 9)
    bad_adler = good[:-1] + bytes([good[-1] ^ 1])
    no_adler = good[:-4]
    bad_header = b"\x78\x9d" + good[2:]
    dictionary = b"\x78\xbb" + good[2:]
    ok, wrong, short, header, preset = inflate([good, bad_adler, no_adler, bad_header, dictionary], tmp_path,
                                               mode="zlib")
    assert (ok["problem"], ok["adler_ok"], ok["output"], ok["finish"]) == (None, True, data, len(good))
    assert (wrong["problem"], wrong["adler_ok"], wrong["output"]) == (None, False, data)
    assert short["problem"] == "short" and short["output"] == data
    assert header["problem"] == "header check fails" and header["output"] == b""
    assert preset["problem"] == "needs a preset dictionary"


def test_keep_bounds_the_output(tmp_path):
    data = payloads()["text"]
    stream = raw(data, 9)
    bomb = raw(b"\0" * 50_000_000, 9)
    [kept] = inflate([stream], tmp_path, keep=1000, walk=False)
    walked, bomb_walked = inflate([stream, bomb], tmp_path, keep=1000, walk=True)
    # Stopped at the limit: the output's head, and neither size nor end.
    assert kept["output"] == data[:1000] and kept["cut"]
    assert kept["size"] is None and kept["finish"] is None and kept["problem"] is None
    # Walked on: the same head, and the stream's real size and end.
    assert walked["output"] == data[:1000] and walked["cut"]
    assert (walked["size"], walked["finish"]) == (len(data), len(stream))
    assert bomb_walked["output"] == b"\0" * 1000 and bomb_walked["size"] == 50_000_000
    assert bomb_walked["finish"] == len(bomb)


def test_origins_are_the_blocks_that_made_the_bytes(tmp_path):
    """Full flushes end a block at a byte boundary, so the block that makes
    each part's first byte starts where the compressed text stood then."""
    rng = random.Random(3)
    parts = [text(5000, 10), rng.randbytes(9000), text(12000, 11), b"\0" * 8192]
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    stream, starts, at = b"", [], 0
    for part in parts:
        starts.append((at, len(stream)))
        stream += packer.compress(part) + packer.flush(zlib.Z_FULL_FLUSH)
        at += len(part)
    stream += packer.flush()
    [r] = inflate([stream], tmp_path)
    assert r["output"] == b"".join(parts)
    for (out_at, in_at), nxt in zip(starts, starts[1:] + [(len(r["output"]), len(stream))]):
        # Origins are sampled every 4096 output bytes.
        for k in range(0, len(r["output"]), 4096):
            if out_at <= k < nxt[0]:
                assert in_at <= r["origins"][k // 4096] < nxt[1]


class Bits:
    """Deflate's bit order: fields first bit first, Huffman codes from
    their top bit."""
    def __init__(self):
        self.bits = []

    def field(self, value, n):
        self.bits += [(value >> i) & 1 for i in range(n)]
        return self

    def code(self, value, n):
        self.bits += [(value >> i) & 1 for i in reversed(range(n))]
        return self

    def fixed(self, *symbols):
        """Literal/length symbols (a pair (length symbol, extra, extra
        bits) or a distance ("d", symbol, extra, extra bits)) in the fixed
        code."""
        for s in symbols:
            if isinstance(s, tuple) and s[0] == "d":
                self.code(s[1], 5).field(s[2], s[3])
                continue
            s, extra, n = s if isinstance(s, tuple) else (s, 0, 0)
            if s < 144:
                self.code(0x30 + s, 8)
            elif s < 256:
                self.code(0x190 + s - 144, 9)
            elif s < 280:
                self.code(s - 256, 7)
            else:
                self.code(0xC0 + s - 280, 8)
            self.field(extra, n)
        return self

    def dynamic(self, lit, dist):
        """A dynamic block header for code lengths {symbol: length}, each
        length sent as itself in a code of sixteen 4-bit codes."""
        nlen = max(lit) + 1
        ndist = max(dist) + 1
        self.field(nlen - 257, 5).field(ndist - 1, 5).field(15, 4)
        order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
        for symbol in order:
            self.field(4 if symbol < 16 else 0, 3)
        for i in range(nlen):
            self.code(lit.get(i, 0), 4)
        for i in range(ndist):
            self.code(dist.get(i, 0), 4)
        return self

    def bytes(self):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(sum(b << i for i, b in enumerate(padded[k:k + 8])) for k in range(0, len(padded), 8))


def hand_made():
    a, b = ord("a"), ord("b")
    # Codes for three symbols: 1, 2 and 2 bits long.
    lit = {a: 1, 256: 2, 257: 2}
    return {
        "match at the first byte": Bits().field(1, 1).field(1, 2).fixed(a, b, 257, ("d", 1, 0, 0), 256),
        "match reaching one byte too far": Bits().field(1, 1).field(1, 2).fixed(a, b, 257, ("d", 2, 0, 0), 256),
        "longest match": Bits().field(1, 1).field(1, 2).fixed(a, 285, ("d", 0, 0, 0), 256),
        "length symbol 286": Bits().field(1, 1).field(1, 2).fixed(a, 286, ("d", 0, 0, 0), 256),
        "distance symbol 30": Bits().field(1, 1).field(1, 2).fixed(a, 257, ("d", 30, 0, 0), 256),
        "block type 3": Bits().field(1, 1).field(3, 2),
        "stored lengths that disagree": Bits().field(1, 1).field(0, 2).field(0, 5).field(3, 16).field(3, 16),
        "empty stored block": Bits().field(1, 1).field(0, 2).field(0, 5).field(0, 16).field(0xFFFF, 16),
        "one distance code of one bit": Bits().field(1, 1).field(2, 2).dynamic(lit, {0: 1})
            .code(0, 1).code(3, 2).code(0, 1).code(2, 2),
        "one distance code of two bits": Bits().field(1, 1).field(2, 2).dynamic(lit, {0: 2})
            .code(0, 1).code(3, 2).code(0, 2).code(2, 2),
        "over-subscribed literal code": Bits().field(1, 1).field(2, 2).dynamic({a: 1, 256: 1, 257: 1}, {0: 1}),
        "incomplete literal code": Bits().field(1, 1).field(2, 2).dynamic({a: 1, 256: 2}, {0: 1}),
        "no end-of-block code": Bits().field(1, 1).field(2, 2).dynamic({a: 1, 257: 1}, {0: 1}),
    }


@pytest.mark.parametrize("label", hand_made())
def test_hand_made_blocks_agree_with_zlib(label, tmp_path):
    stream = hand_made()[label].bytes()
    [r] = inflate([stream], tmp_path)
    expected = zlib_inflate(stream)
    if expected[0] == "ok":
        assert r["problem"] is None and r["output"] == expected[1] and r["finish"] == expected[2]
    else:
        assert expected[0] == "error" and r["problem"] not in (None, "short")


def damaged(stream, rng, count):
    for _ in range(count):
        copy = bytearray(stream)
        kind = rng.randrange(3)
        if kind == 0:
            copy = copy[:rng.randrange(len(copy))]
        else:
            for _ in range(1 + rng.randrange(3)):
                at = rng.randrange(len(copy))
                copy[at] = rng.randrange(256) if kind == 1 else copy[at] ^ (1 << rng.randrange(8))
        yield bytes(copy)


def test_damaged_streams_agree_with_zlib(tmp_path, full):
    rng = random.Random(11)
    sources = [s for _, _, s in streams() if len(s) > 4]
    copies = [c for s in rng.sample(sources, 12 if not full else len(sources))
              for c in damaged(s, rng, 25 if not full else 60)]
    results = inflate(copies, tmp_path)
    for copy, r in zip(copies, results):
        expected = zlib_inflate(copy)
        if expected[0] == "ok":
            assert r["problem"] is None and r["output"] == expected[1] and r["finish"] == expected[2]
        elif expected[0] == "short":
            assert r["problem"] == "short"
            # Everything given back is what zlib made of the same bytes.
            assert r["output"] == expected[1]
        else:
            assert r["problem"] not in (None, "short"), copy.hex()
