"""Zstandard: frames made by zstd (with and without content size and
checksum, a dictionary, several frames, skippable frames, many blocks),
compared with python3-zstandard (frame parameters, header sizes, where each
frame ends) and with `zstd -lv`."""
import random
import re
import shutil
import struct

import pytest

import signatures
from listing import ROOT, assert_clean, assert_survives_damage, run, tool

zstandard = pytest.importorskip("zstandard")
TEMPLATE = ROOT / "templates" / "zstd.lua"

pytestmark = pytest.mark.skipif(not shutil.which("zstd"), reason="zstd missing")


def text(size, seed=1):
    rng = random.Random(seed)
    words = [b"red ", b"green ", b"blue ", b"\n", b"yellow ", bytes([rng.randrange(256)])]
    return b"".join(rng.choice(words) for _ in range(size // 4))[:size]


def zstd(data, *options):
    return tool("zstd", "-q", "-c", *options, input=data).stdout


def skippable(variant, payload):
    return struct.pack("<II", 0x184D2A50 + variant, len(payload)) + payload


def make(kind, tmp_path):
    if kind == "plain":
        return zstd(text(50000), "--content-size")
    if kind == "nosize":
        return zstd(text(400000, 2), "--no-content-size", "--no-check", "-1")
    if kind == "raw":
        return zstd(random.Random(3).randbytes(300000), "-C")
    if kind == "dictionary":
        samples = tmp_path / "samples"
        samples.mkdir(exist_ok=True)
        for i in range(40):
            (samples / f"s{i}").write_bytes(text(2000, i))
        tool("zstd", "-q", "--train", *sorted(samples.iterdir()), "-o", tmp_path / "dict", "--maxdict=4096")
        return zstd(text(3000, 99), "-D", tmp_path / "dict")
    if kind == "frames":
        return (skippable(0, b"user data") + zstd(b"", "--content-size") + zstd(b"x" * 70000) +
                skippable(15, b"") + zstd(text(1000), "--no-check"))
    raise ValueError(kind)


def frames_by_zstandard(data):
    """Per frame: start, kind, parameters and header size; the end of each
    Zstandard frame found by decompressing it."""
    frames, at = [], 0
    while at < len(data):
        magic, = struct.unpack_from("<I", data, at)
        if 0x184D2A50 <= magic <= 0x184D2A5F:
            size, = struct.unpack_from("<I", data, at + 4)
            frames.append({"start": at, "skippable": True, "size": size})
            at += 8 + size
            continue
        params = zstandard.get_frame_parameters(data[at:])
        header = zstandard.frame_header_size(data[at:])
        obj = zstandard.ZstdDecompressor().decompressobj()
        try:
            obj.decompress(data[at:])
        except zstandard.ZstdError:
            pass            # a frame made with a dictionary: its end is found below
        end = len(data) - len(obj.unused_data)
        frames.append({"start": at, "skippable": False, "params": params, "header": header, "end": end})
        at = end
    return frames


KINDS = ["plain", "nosize", "raw", "dictionary", "frames"]


@pytest.mark.parametrize("kind", KINDS)
def test_frames_match_zstandard(kind, tmp_path):
    data = make(kind, tmp_path)
    path = tmp_path / f"{kind}.zst"
    path.write_bytes(data)
    listing = run("zstd", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    frames = frames_by_zstandard(data) if kind != "dictionary" else None
    if frames is None:
        d = zstandard.ZstdCompressionDict((tmp_path / "dict").read_bytes())
        params = zstandard.get_frame_parameters(data)
        assert params.dict_id == d.dict_id()
        frames = [{"start": 0, "skippable": False, "params": params,
                   "header": zstandard.frame_header_size(data), "end": len(data)}]
    heads = [l for l in listing.headers() if "Frame[" in l.name]
    assert [h.offset for h in heads] == [f["start"] for f in frames]
    assert [h.name.startswith("Skippable") for h in heads] == [f["skippable"] for f in frames]

    lines = listing.lines
    for head, frame in zip(heads, frames):
        body = []
        for line in lines[lines.index(head) + 1:]:
            if line.level <= head.level:
                break
            body.append(line)
        named = {l.name: l for l in body}
        if frame["skippable"]:
            assert named["FrameSize"].number_value() == frame["size"]
            continue
        p = frame["params"]
        if p.content_size != zstandard.CONTENTSIZE_UNKNOWN:
            size = named["FrameContentSize"]
            value = size.number_value() + (256 if size.type == "WORD" else 0)
            assert value == p.content_size
        else:
            assert "FrameContentSize" not in named
        assert ("ContentChecksum" in named) == bool(p.has_checksum)
        if "WindowDescriptor" in named:
            assert named["WindowDescriptor"].comment == f"{p.window_size} bytes"
        if p.dict_id:
            assert named["DictionaryId"].number_value() == p.dict_id
        # The blocks tile the frame from the header's end to the checksum.
        blocks = [l for l in body if l.name == "BlockHeader"]
        assert blocks[0].offset == frame["start"] + frame["header"]
        at = blocks[0].offset
        for block in blocks:
            assert block.offset == at
            kind_, _, size = block.comment.partition(", size ")
            at += 3 + (1 if kind_.startswith("RLE") else int(size))
        assert ", last" in blocks[-1].comment and all(", last" not in b.comment for b in blocks[:-1])
        assert at + (4 if p.has_checksum else 0) == frame["end"]


def test_zstd_list_agrees(tmp_path):
    data = make("plain", tmp_path)
    path = tmp_path / "plain.zst"
    path.write_bytes(data)
    out = tool("zstd", "-lv", path).stdout.decode()
    listing = run("zstd", path)
    check = re.search(r"Check: XXH64 ([0-9a-f]+)", out).group(1)
    assert listing.field("ContentChecksum").number_value() == int(check, 16)
    frames = int(re.search(r"# Zstandard Frames: (\d+)", out).group(1))
    assert len([l for l in listing.headers() if l.name.startswith("Frame[")]) == frames


def test_reserved_block_type_and_cut(tmp_path):
    data = bytearray(make("plain", tmp_path))
    header = zstandard.frame_header_size(bytes(data))
    data[header] |= 0b110        # block type 3: reserved
    path = tmp_path / "bad.zst"
    path.write_bytes(bytes(data))
    listing = run("zstd", path)
    assert_clean(listing)
    assert any("reserved block type" in l.text for l in listing.warnings())
    path.write_bytes(make("nosize", tmp_path)[:5000])
    listing = run("zstd", path)
    assert_clean(listing)
    assert any("cut short" in l.text for l in listing.warnings())


@pytest.mark.parametrize("kind", KINDS)
def test_signature_and_damage(kind, tmp_path, full):
    data = make(kind, tmp_path)
    assert signatures.matches(TEMPLATE, data)
    if not full and kind not in ("frames", "plain"):
        return
    count = 120 if full else 16
    assert_survives_damage("zstd", data, tmp_path, cuts=count, flips=count)


def test_frame_past_2_gib(tmp_path):
    """A skippable frame of 2.5 GiB (sparse here) and a frame after it at
    an offset above 2^31."""
    size = 5 << 29
    frame = zstd(b"after the gap", "--content-size")
    path = tmp_path / "gap.zst"
    with open(path, "wb") as f:
        f.write(struct.pack("<II", 0x184D2A50, size))
        f.seek(8 + size)
        f.write(frame)
    listing = run("zstd", path)
    assert_clean(listing)
    assert listing.field("FrameSize").number_value() == size
    heads = [l for l in listing.headers() if l.name.startswith("Frame[")]
    assert [h.offset for h in heads] == [8 + size]
    assert listing.field("RawData[13]").offset == 8 + size + len(frame) - 4 - 13


def test_empty_file(tmp_path):
    """zstd itself refuses an empty file; the listing says why."""
    path = tmp_path / "empty.zst"
    path.write_bytes(b"")
    assert tool("zstd", "-t", path, check=False).returncode != 0
    listing = run("zstd", path)
    assert_clean(listing)
    assert [l.text.strip() for l in listing.warnings()] == [
        "// the file is empty: a Zstandard file holds one frame at least"]
