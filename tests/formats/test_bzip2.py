"""bzip2: streams made by bzip2 (one block, many blocks, several streams,
an empty one), compared with `bzip2 -tvvvv` (block CRCs, combined CRCs),
Python's bz2 (where each stream ends) and a bit search of our own for the
bit-aligned marks."""
import base64
import random
import re
import shutil
import bz2

import pytest

import signatures
from listing import ROOT, assert_clean, assert_survives_damage, run, tool

TEMPLATE = ROOT / "templates" / "bzip2.lua"
BLOCK_BITS = format(0x314159265359, "048b")
END_BITS = format(0x177245385090, "048b")

pytestmark = pytest.mark.skipif(not shutil.which("bzip2"), reason="bzip2 missing")


def text(size, seed):
    rng = random.Random(seed)
    return base64.b64encode(bytes(rng.randrange(256) for _ in range(size)))


def make(kind):
    if kind == "small":
        return tool("bzip2", "-c", input=b"hello, world\n").stdout
    if kind == "blocks":
        return tool("bzip2", "-c", "-1", input=text(300000, 1)).stdout
    if kind == "binary":
        return tool("bzip2", "-c", "-2", input=random.Random(2).randbytes(150000)).stdout
    if kind == "streams":
        return b"".join(tool("bzip2", "-c", level, input=data).stdout
                        for level, data in [("-9", b"first"), ("-5", b""), ("-1", text(120000, 3))])
    raise ValueError(kind)


def streams_by_bz2(data):
    """Start offsets of the streams."""
    starts, at = [], 0
    while at < len(data):
        starts.append(at)
        d = bz2.BZ2Decompressor()
        d.decompress(data[at:])
        at = len(data) - len(d.unused_data)
    return starts


def marks(data, start, end):
    """Bit positions of the block and end marks in data[start:end]."""
    bits = "".join(format(b, "08b") for b in data[start:end])
    found = [(m.start() + start * 8, "block") for m in re.finditer(BLOCK_BITS, bits)]
    found += [(m.start() + start * 8, "end") for m in re.finditer(END_BITS, bits)]
    return sorted(found)


def crcs_by_bzip2(path):
    """Per stream: the block CRCs and the stored combined CRC."""
    out = tool("bzip2", "-tvvvv", path).stderr.decode()
    streams, blocks = [], []
    for line in out.splitlines():
        m = re.search(r"\[\d+: .*\{(0x[0-9a-f]+), (0x[0-9a-f]+)\}\]", line)
        if m:
            blocks.append(int(m.group(1), 16))
        m = re.search(r"combined CRCs: stored = (0x[0-9a-f]+)", line)
        if m:
            streams.append((blocks, int(m.group(1), 16)))
            blocks = []
    return streams


KINDS = ["small", "blocks", "binary", "streams"]


@pytest.mark.parametrize("kind", KINDS)
def test_marks_and_crcs(kind, tmp_path):
    data = make(kind)
    path = tmp_path / f"{kind}.bz2"
    path.write_bytes(data)
    listing = run("bzip2", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    starts = streams_by_bz2(data)
    expected = crcs_by_bzip2(path)
    assert len(expected) == len(starts)
    streams = [l for l in listing.headers() if l.name.startswith("Stream[")]
    assert [s.offset for s in streams] == starts
    blocks = [l for l in listing.headers() if l.name.startswith("Block[")]
    ends = [l for l in listing.headers() if l.name == "StreamEnd"]
    block_crcs = listing.named("BlockCrc")
    combined = listing.named("CombinedCrc")
    assert len(ends) == len(starts) and len(combined) == len(starts)
    b = 0
    for i, start in enumerate(starts):
        stop = starts[i + 1] if i + 1 < len(starts) else len(data)
        assert listing.field("Level", i).value == "'%s'" % chr(data[start + 3])
        found = marks(data, start, stop)
        crcs, stored = expected[i]
        stream_blocks = [bit for bit, kind_ in found if kind_ == "block"]
        assert len(stream_blocks) == len(crcs)
        for bit, crc in zip(stream_blocks, crcs):
            assert blocks[b].offset == bit // 8
            assert blocks[b].comment.startswith(f"bit {bit}:")
            assert block_crcs[b].number_value() == crc
            b += 1
        end_bit = [bit for bit, kind_ in found if kind_ == "end"][-1]
        assert ends[i].offset == end_bit // 8 and ends[i].comment.startswith(f"bit {end_bit}:")
        assert combined[i].number_value() == stored and combined[i].comment.startswith("OK")
    assert b == len(blocks)


def test_combined_crc_mismatch_and_cut(tmp_path):
    data = bytearray(make("small"))
    data[-3] ^= 0x10   # inside the stored combined CRC (the last bits are padding)
    path = tmp_path / "bad.bz2"
    path.write_bytes(bytes(data))
    listing = run("bzip2", path)
    assert_clean(listing)
    assert listing.field("CombinedCrc").comment.startswith("mismatch")
    path.write_bytes(make("blocks")[:20000])
    listing = run("bzip2", path)
    assert_clean(listing)
    assert any("cut short" in l.text for l in listing.warnings())
    # bzip2 -t calls an empty file truncated too.
    path.write_bytes(b"")
    listing = run("bzip2", path)
    assert_clean(listing)
    assert any("empty file" in l.text for l in listing.warnings())


@pytest.mark.parametrize("kind", KINDS)
def test_signature_and_damage(kind, tmp_path, full):
    data = make(kind)
    assert signatures.matches(TEMPLATE, data)
    if not full and kind not in ("small", "streams"):
        return
    count = 120 if full else 16
    assert_survives_damage("bzip2", data, tmp_path, cuts=count, flips=count)
