"""The vhd template against qemu-img (info and map) on dynamic and fixed
VHD images that qemu-img and qemu-io make, written and converted."""
import json
import shutil
import struct

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("qemu-img") and shutil.which("qemu-io")),
                                reason="qemu-img and qemu-io (qemu-utils) are needed")

TEMPLATE = ROOT / "templates" / "vhd.lua"


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("vhd")
    made = {}
    for name, size, options, writes in [
        ("dynamic", "64M", [], ["write -P 0x41 0 1M", "write -P 0x42 9M 4k", "write -P 0x43 60M 512"]),
        ("empty", "16M", [], []),
        ("fixed", "8M", ["-o", "subformat=fixed"], ["write -P 0x44 4k 4k"]),
        ("forced", "100M", ["-o", "force_size=on"], ["write -P 0x45 99M 64k"]),
    ]:
        path = made[name] = tmp / f"{name}.vhd"
        tool("qemu-img", "create", "-q", "-f", "vpc", *options, path, size)
        if writes:
            tool("qemu-io", "-f", "vpc", *[a for w in writes for a in ("-c", w)], path)
    raw = tmp / "source.raw"
    raw.write_bytes(bytes(3 << 20) + b"\xAB" * (1 << 20) + bytes(2 << 20))
    made["converted"] = tmp / "converted.vhd"
    tool("qemu-img", "convert", "-O", "vpc", raw, made["converted"])
    return made


def qemu_map(path):
    """{guest offset: host offset} of every run qemu reads from the file."""
    runs = json.loads(tool("qemu-img", "map", "-f", "vpc", "--output=json", path).stdout)
    return {r["start"]: r["offset"] for r in runs if "offset" in r}


def test_footers_match_qemu_img_info(images):
    for name, path in images.items():
        listing = run("vhd", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        info = json.loads(tool("qemu-img", "info", "-f", "vpc", "--output=json", path).stdout)
        footer = blocks(listing, "Footer")[-1]
        assert footer.offset == path.stat().st_size - 512
        assert footer.field("CurrentSize").number_value() == info["virtual-size"], name
        assert footer.field("DiskType").comment == ("fixed" if name == "fixed" else "dynamic")
        assert footer.field("Checksum").comment == "matches"
        for copy in blocks(listing, "FooterCopy"):
            assert copy.offset == 0 and copy.field("Checksum").comment == "matches"
        assert listing.lines[-1].offset == path.stat().st_size


def test_blocks_match_qemu_img_map(images):
    for name, path in images.items():
        listing = run("vhd", path)
        if name == "fixed":
            # A fixed disk's sectors are the file's first bytes, one to one.
            assert all(g == h for g, h in qemu_map(path).items()) and listing.field("Data").offset == 0
            continue
        block_size = listing.field("BlockSize").number_value()
        listed = {}
        for block in blocks(listing, "Block["):
            guest = int(block.header.comment.split()[-1], 16)
            listed[guest] = block.field("Data").offset
            assert block.field("SectorBitmap").offset + 512 == listed[guest]
        # qemu merges neighbouring blocks into one run.
        expected = {}
        runs = json.loads(tool("qemu-img", "map", "-f", "vpc", "--output=json", path).stdout)
        for r in runs:
            if r["data"] and "offset" in r:
                for k in range(0, r["length"], block_size):
                    expected[r["start"] + k] = r["offset"] + k
        assert listed == expected, name
        entries = [l for l in listing.lines if l.name and l.name.startswith("Entry[")]
        assert len(entries) == listing.field("MaxTableEntries").number_value()


def test_sector_bitmaps(images):
    listing = run("vhd", images["dynamic"])
    counts = [b.field("SectorBitmap").comment for b in blocks(listing, "Block[")]
    assert counts and all(c == "4096 of 4096 sectors present" for c in counts), counts


@pytest.mark.parametrize("case,warning", [
    ("footer checksum", "mismatch"),
    ("header checksum", "mismatch"),
    ("cut", "no footer at the end of the file"),
    ("copy differs", "differs from its copy"),
    ("block past the end", "past the end of the data"),
    ("fixed size", "the footer says"),
])
def test_damage_is_named(images, tmp_path, case, warning):
    data = bytearray(images["fixed" if case == "fixed size" else "dynamic"].read_bytes())
    if case == "footer checksum":
        data[-512 + 40] ^= 1
    elif case == "header checksum":
        data[512 + 28] ^= 1
    elif case == "cut":
        data = data[:-100]
    elif case == "copy differs":
        data[24] ^= 1
        data[64:68] = struct.pack(">I", (struct.unpack(">I", data[64:68])[0] - 1) % (1 << 32))
    elif case == "block past the end":
        table = struct.unpack(">Q", data[512 + 16:512 + 24])[0]
        data[table:table + 4] = struct.pack(">I", len(data) // 512)
    else:
        data[-512 + 48:-512 + 56] = struct.pack(">Q", 1 << 30)
        total = sum(data[-512:]) - sum(data[-512 + 64:-512 + 68])
        data[-512 + 64:-512 + 68] = struct.pack(">I", ~total & 0xFFFFFFFF)
    changed = tmp_path / "changed.vhd"
    changed.write_bytes(bytes(data))
    listing = run("vhd", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_vhd(images):
    for name, path in images.items():
        if name != "fixed":         # a fixed disk's signature is only at its end
            assert signatures.picked(path) == "vhd", name


@pytest.mark.parametrize("name", ["dynamic", "fixed"])
def test_survives_damage(images, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("vhd", images[name].read_bytes(), tmp_path, cuts=count, flips=count)
