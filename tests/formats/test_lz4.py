"""LZ4: frames made by lz4 and python3-lz4 (linked and independent
blocks, block and content checksums, content size, several frames,
skippable and legacy frames), compared with lz4.frame (frame parameters,
where each frame ends) and `lz4 --list -v` (frame types and sizes)."""
import random
import shutil
import struct

import pytest

import signatures
from listing import ROOT, assert_clean, assert_survives_damage, run, tool

lz4frame = pytest.importorskip("lz4.frame")
TEMPLATE = ROOT / "templates" / "lz4.lua"

pytestmark = pytest.mark.skipif(not shutil.which("lz4"), reason="lz4 missing")


def text(size, seed=1):
    rng = random.Random(seed)
    words = [b"one ", b"two ", b"three ", b"\n", bytes([rng.randrange(256)])]
    return b"".join(rng.choice(words) for _ in range(size // 3))[:size]


def lz4(data, *options):
    return tool("lz4", "-q", "-c", *options, input=data).stdout


def make(kind):
    if kind == "linked":
        return lz4(text(300000), "--content-size", "-BD", "-B4")
    if kind == "checksums":
        return lz4(random.Random(2).randbytes(100000), "-BX", "-B5", "--no-frame-crc")
    if kind == "frames":
        return (lz4frame.compress(text(5000, 3), block_size=lz4frame.BLOCKSIZE_MAX256KB,
                                  content_checksum=True, store_size=True, block_linked=False)
                + struct.pack("<II", 0x184D2A5A, 3) + b"abc"
                + lz4frame.compress(b"", store_size=False)
                + lz4(b"hello\n", "-BX"))
    if kind == "legacy":
        return lz4(text(200000, 4), "-l")
    raise ValueError(kind)


def frames_by_module(data):
    frames, at = [], 0
    while at < len(data):
        magic, = struct.unpack_from("<I", data, at)
        if magic == 0x184C2102:
            frames.append({"start": at, "kind": "legacy", "end": len(data)})
            break
        if 0x184D2A50 <= magic <= 0x184D2A5F:
            size, = struct.unpack_from("<I", data, at + 4)
            frames.append({"start": at, "kind": "skippable", "end": at + 8 + size})
            at += 8 + size
            continue
        info = lz4frame.get_frame_info(data[at:])
        d = lz4frame.LZ4FrameDecompressor()
        d.decompress(data[at:])
        assert d.eof
        end = len(data) - len(d.unused_data or b"")
        frames.append({"start": at, "kind": "frame", "info": info, "end": end})
        at = end
    return frames


def listed_frames(path):
    """(type, compressed size) per frame from `lz4 --list -v`."""
    done = tool("lz4", "--list", "-v", path)
    out = (done.stdout + done.stderr).decode().splitlines()
    rows = []
    for line in out:
        cols = line.split()
        if cols and cols[0].isdigit():
            rows.append((cols[1], int(cols[4])))
    return rows


KINDS = ["linked", "checksums", "frames", "legacy"]


@pytest.mark.parametrize("kind", KINDS)
def test_frames_match_lz4_module(kind, tmp_path):
    data = make(kind)
    path = tmp_path / f"{kind}.lz4"
    path.write_bytes(data)
    listing = run("lz4", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    frames = frames_by_module(data)
    heads = [l for l in listing.headers() if "Frame[" in l.name]
    assert [h.offset for h in heads] == [f["start"] for f in frames]
    names = {"frame": "Frame[", "skippable": "SkippableFrame[", "legacy": "LegacyFrame["}
    assert all(h.name.startswith(names[f["kind"]]) for h, f in zip(heads, frames))

    lines = listing.lines
    for head, frame in zip(heads, frames):
        body = []
        for line in lines[lines.index(head) + 1:]:
            if line.level <= head.level:
                break
            body.append(line)
        named = {l.name: l for l in body}
        sizes = [l for l in body if l.name == "BlockSize"]
        if frame["kind"] == "skippable":
            continue
        if frame["kind"] == "legacy":
            at = head.offset + 4
            for size in sizes:
                assert size.offset == at
                at += 4 + size.number_value()
            assert at == frame["end"]
            continue
        info = frame["info"]
        flg = named["FLG"].number_value()
        assert bool(flg & 0x20) == (not info["block_linked"])
        assert bool(flg & 0x10) == info["block_checksum"]
        assert bool(flg & 0x04) == info["content_checksum"]
        assert (named["BD"].number_value() >> 4) & 7 == info["block_size_id"]
        if info["content_size"]:
            assert named["ContentSize"].number_value() == info["content_size"]
        else:
            assert "ContentSize" not in named
        assert named["HeaderChecksum"].comment == "OK"
        # The blocks tile the frame from the header to the end mark.
        at = named["HeaderChecksum"].offset + 1
        for size in sizes:
            assert size.offset == at
            at += 4 + (size.number_value() & 0x7FFFFFFF) + (4 if info["block_checksum"] else 0)
        assert named["EndMark"].offset == at
        assert at + 4 + (4 if info["content_checksum"] else 0) == frame["end"]

    # lz4 --list knows lz4 frames and legacy frames, not skippable ones.
    types = {"frame": "LZ4Frame", "legacy": "LegacyFrame"}
    expected = [(types[f["kind"]], f["end"] - f["start"]) for f in frames if f["kind"] in types]
    if kind != "frames":
        assert listed_frames(path) == expected


def test_legacy_frame_with_a_short_tail(tmp_path):
    # Two bytes after the last block: too short for a block size, which lz4 -t rejects.
    path = tmp_path / "tail.lz4"
    path.write_bytes(make("legacy") + b"\x07\x00")
    assert tool("lz4", "-t", path, check=False).returncode != 0
    listing = run("lz4", path)
    assert_clean(listing)
    assert [l.name for l in listing.warnings()] == ["Trailing[2]"]


def test_header_checksum_mismatch(tmp_path):
    data = bytearray(make("checksums"))
    data[6] ^= 0xFF
    path = tmp_path / "bad.lz4"
    path.write_bytes(bytes(data))
    listing = run("lz4", path)
    assert_clean(listing)
    assert listing.field("HeaderChecksum").comment.startswith("mismatch")


@pytest.mark.parametrize("kind", KINDS)
def test_signature_and_damage(kind, tmp_path, full):
    data = make(kind)
    assert signatures.matches(TEMPLATE, data)
    if not full and kind not in ("frames", "linked"):
        return
    count = 120 if full else 16
    assert_survives_damage("lz4", data, tmp_path, cuts=count, flips=count)
