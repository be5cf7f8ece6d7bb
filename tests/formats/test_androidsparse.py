"""The androidsparse template against libsparse's simg_dump and simg2img on
sparse images img2simg makes (block sizes, fills, holes) and simg2simg
splits (don't-care chunks, empty raw chunks)."""
import os
import random
import re
import shutil
import struct

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("img2simg") and shutil.which("simg_dump")),
                                reason="img2simg, simg2img, simg2simg and simg_dump (android-sdk-libsparse-utils) are needed")

TEMPLATE = ROOT / "templates" / "androidsparse.lua"
KINDS = {"Raw data": "raw", "Fill with": "fill", "Don't care": "don't care", "CRC32": "CRC32"}


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("sparse")
    rng = random.Random(5)
    raw = bytearray(4096 * 64)
    raw[0:4096 * 3] = rng.randbytes(4096 * 3)
    raw[4096 * 10:4096 * 12] = b"\xab\xcd\xef\x01" * 2048
    raw[4096 * 40:4096 * 41] = rng.randbytes(4096)
    source = tmp / "raw.img"
    source.write_bytes(bytes(raw))
    hole = tmp / "hole.img"
    with open(hole, "wb") as f:
        f.truncate(1 << 20)
        f.seek(500000)
        f.write(b"data")
    made = {}
    for name, src, options in [("4k", source, []), ("1k", source, ["1024"]), ("hole", hole, [])]:
        made[name] = tmp / f"{name}.simg"
        tool("img2simg", src, made[name], *options)
    tool("simg2simg", made["4k"], tmp / "split.simg", "8000")
    for i in range(2):
        made[f"split.{i}"] = tmp / f"split.simg.{i}"
    made["raw"] = source
    return made


def simg_dump(path):
    """[(data offset, bytes, first block, blocks, kind)] of the chunks."""
    text = tool("simg_dump", "-v", path).stdout.decode()
    rows = re.findall(r"^\s+\d+\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+) (Raw data|Fill with|Don't care|CRC32)", text, re.M)
    return [(int(a), int(b), int(c), int(d), KINDS[k]) for a, b, c, d, k in rows]


def test_chunks_match_simg_dump(images):
    for name, path in images.items():
        if name == "raw":
            continue
        listing = run("androidsparse", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        listed = []
        for chunk in blocks(listing, "Chunk["):
            kind = chunk.field("ChunkType").comment
            first = int(re.search(r"blocks (\d+) to", chunk.header.comment).group(1))
            count = chunk.field("ChunkSize").number_value()
            body = chunk.field("TotalSize").number_value() - 12
            data = chunk.lines[-1].offset if body else chunk.field("TotalSize").offset + 4
            listed.append((data, body, first, count, kind))
        assert listed == simg_dump(path), name
    assert any(k == "don't care" for *_, k in simg_dump(images["split.1"]))


def test_raw_chunks_hold_the_image(images, tmp_path):
    for name in ["4k", "1k"]:
        path = images[name]
        listing = run("androidsparse", path)
        block = listing.field("BlockSize").number_value()
        out = tmp_path / "out.img"
        tool("simg2img", path, out)
        image, sparse = out.read_bytes(), path.read_bytes()
        assert image == images["raw"].read_bytes()
        for chunk in blocks(listing, "Chunk["):
            first = int(re.search(r"blocks (\d+) to", chunk.header.comment).group(1))
            count = chunk.field("ChunkSize").number_value()
            if chunk.field("ChunkType").comment == "raw":
                at = chunk.field("Data").offset
                assert sparse[at:at + count * block] == image[first * block:(first + count) * block]
            else:
                fill = struct.pack("<I", chunk.field("Fill").number_value())
                assert image[first * block:(first + count) * block] == fill * (count * block // 4)
        assert listing.containing(f"covering {len(image) // block} blocks")


@pytest.mark.parametrize("case,warning", [
    ("chunk count", "the header says 99 chunks"),
    ("block count", "the header says 1000 blocks"),
    ("total size", "needs"),
    ("cut", "cut short"),
    ("unknown chunk", "unknown or damaged chunk"),
])
def test_damage_is_named(images, tmp_path, case, warning):
    data = bytearray(images["4k"].read_bytes())
    if case == "chunk count":
        data[20:24] = struct.pack("<I", 99)
    elif case == "block count":
        data[16:20] = struct.pack("<I", 1000)
    elif case == "total size":
        data[28 + 8:28 + 12] = struct.pack("<I", 4096 * 3 + 12 + 4)
    elif case == "cut":
        data = data[:5000]
    else:
        data[28:30] = b"\x00\xCB"
    changed = tmp_path / "changed.simg"
    changed.write_bytes(bytes(data))
    listing = run("androidsparse", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_androidsparse(images):
    for name, path in images.items():
        if name != "raw":
            assert signatures.picked(path) == "androidsparse", name


@pytest.mark.parametrize("name", ["4k", "split.1"])
def test_survives_damage(images, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("androidsparse", images[name].read_bytes(), tmp_path, cuts=count, flips=count)
