"""The xfs template against xfs_db (sb, agf, agi and agfl printed by name)
on file systems mkfs.xfs makes: block and sector sizes, group counts,
version 4 and version 5 (CRC) file systems, features, labels."""
import re
import shutil
import struct

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("mkfs.xfs") and shutil.which("xfs_db")),
                                reason="mkfs.xfs and xfs_db (xfsprogs) are needed")

TEMPLATE = ROOT / "templates" / "xfs.lua"
CASES = {
    "default": ["-L", "xlabel"],
    "small-blocks": ["-b", "size=1024", "-d", "agcount=2"],
    "4k-sectors": ["-s", "size=4096", "-m", "reflink=0,rmapbt=1"],
    "v4": ["-m", "crc=0", "-n", "ftype=0", "-L", "old"],
    "bigtime-off": ["-m", "bigtime=0,finobt=0", "-i", "size=1024"],
}


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("xfs")
    made = {}
    for name, options in CASES.items():
        path = made[name] = tmp / f"{name}.img"
        with open(path, "wb") as f:
            f.truncate(320 << 20)
        tool("mkfs.xfs", "-q", *options, path)
    return made


def xfs_db(path, *commands):
    """{field: text} of what xfs_db prints for one structure."""
    args = [a for c in commands for a in ("-c", c)]
    text = tool("xfs_db", "-r", *args, path).stdout.decode()
    return dict(re.findall(r"^(\w+) = (.*)$", text, re.M))


def compare(block, printed, name):
    """Every numeric field both show, and the CRC (xfs_db shows it byte-swapped)."""
    checked = 0
    for line in block.lines:
        if line.name in printed and line.level == block.header.level + 1 and line.name != "crc":
            text = printed[line.name]
            if line.type in ("BYTE", "WORD", "DWORD", "QWORD") and re.fullmatch(r"(0x[0-9a-f]+|\d+)", text):
                assert line.number_value() == int(text, 0), (name, block.header.name, line.name)
                checked += 1
            elif line.name in ("uuid", "meta_uuid"):
                assert line.value == text, (name, line.name)
    crc = block.named("crc")
    if crc:
        stored = int(printed["crc"].split()[0], 16)
        assert crc[0].number_value() == struct.unpack("<I", struct.pack(">I", stored))[0]
        assert crc[0].comment == "matches" and "(correct)" in printed["crc"]
    return checked


def test_headers_match_xfs_db(images):
    for name, path in images.items():
        listing = run("xfs", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        checked = compare(blocks(listing, "Superblock")[0], xfs_db(path, "sb 0", "print"), name)
        assert checked >= 40, (name, checked)
        top = [b for b in blocks(listing, "AGF") if b.header.level == 0][0]
        assert compare(top, xfs_db(path, "agf 0", "print"), name) >= 12
        top = [b for b in blocks(listing, "AGI") if b.header.level == 0][0]
        assert compare(top, xfs_db(path, "agi 0", "print"), name) >= 8
        groups = blocks(listing, "AllocationGroup[")
        agcount = int(xfs_db(path, "sb 0", "print")["agcount"])
        assert len(groups) == agcount - 1, name
        last = groups[-1]
        assert compare(last.blocks("AGF")[0], xfs_db(path, f"agf {agcount - 1}", "print"), name) >= 12
        assert compare(last.blocks("SuperblockCopy")[0], xfs_db(path, f"sb {agcount - 1}", "print"), name) >= 40
    assert "crc" in blocks(run("xfs", images["default"]), "Superblock")[0].field("features2").comment
    assert not run("xfs", images["v4"]).named("crc")


@pytest.mark.parametrize("case,warning", [
    ("superblock crc", "mismatch: CRC-32C is"),
    ("agf crc", "mismatch: CRC-32C is"),
    ("copy", "the superblock copy disagrees"),
    ("cut", "the file system has"),
    ("sequence", "not 0"),
])
def test_damage_is_named(images, tmp_path, case, warning):
    data = bytearray(images["default"].read_bytes())
    agsize = struct.unpack(">I", data[84:88])[0] * 4096
    if case == "superblock crc":
        data[100] ^= 0x10
    elif case == "agf crc":
        data[512 + 60] ^= 1
    elif case == "copy":
        data[agsize + 8:agsize + 16] = struct.pack(">Q", 12345)
    elif case == "cut":
        data = data[:agsize + 4096]
    else:
        data[512 + 8:512 + 12] = struct.pack(">I", 7)
    changed = tmp_path / "changed.img"
    changed.write_bytes(bytes(data))
    listing = run("xfs", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_xfs(images):
    for name, path in images.items():
        assert signatures.picked(path) == "xfs", name


@pytest.mark.parametrize("name", ["default"])
def test_survives_damage(images, tmp_path, name, full):
    # The first group's headers, in a file cut down to them.
    count = 150 if full else 24
    assert_survives_damage("xfs", images[name].read_bytes()[:4096], tmp_path, cuts=count, flips=count)
