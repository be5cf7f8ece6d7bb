"""The btrfs template against btrfs-progs (inspect-internal dump-super and
dump-tree) on file systems mkfs.btrfs makes: node sizes, mixed block
groups, features, checksum types, labels, with a mirror superblock."""
import re
import shutil
import struct

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not shutil.which("mkfs.btrfs"), reason="mkfs.btrfs (btrfs-progs) is needed")

TEMPLATE = ROOT / "templates" / "btrfs.lua"
CASES = {
    "default": ["-L", "mylabel"],
    "small-nodes": ["-n", "4096", "-O", "^no-holes"],
    "mixed": ["-M", "-L", "mixed"],
    "xxhash": ["--csum", "xxhash"],
    "single": ["-m", "single", "-d", "single"],
}
SUPER = 65536


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("btrfs")
    made = {}
    for name, options in CASES.items():
        path = made[name] = tmp / f"{name}.img"
        with open(path, "wb") as f:
            f.truncate(160 << 20)
        tool("mkfs.btrfs", "-q", "-f", *options, path)
    return made


def dump_super(path):
    text = tool("btrfs", "inspect-internal", "dump-super", "-f", path).stdout.decode()
    return dict(re.findall(r"^(\S+)\t+(\S*)", text, re.M)), text


def tree_items(path, tree):
    """(type, offset, itemoff, itemsize) of the items of a tree's root leaf."""
    text = tool("btrfs", "inspect-internal", "dump-tree", "-t", tree, path).stdout.decode()
    return [(t, int(o), int(io), int(s)) for t, o, io, s in
            re.findall(r"item \d+ key \(\S+ (\S+) (\d+)\) itemoff (\d+) itemsize (\d+)", text)], text


def test_superblock_matches_dump_super(images):
    for name, path in images.items():
        listing = run("btrfs", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        fields, text = dump_super(path)
        sb = blocks(listing, "Superblock")[0]
        for field, key in [("Generation", "generation"), ("Root", "root"), ("ChunkRoot", "chunk_root"),
                           ("TotalBytes", "total_bytes"), ("BytesUsed", "bytes_used"), ("SectorSize", "sectorsize"),
                           ("NodeSize", "nodesize"), ("StripeSize", "stripesize"),
                           ("SysChunkArraySize", "sys_array_size"), ("CompatRoFlags", "compat_ro_flags"),
                           ("IncompatFlags", "incompat_flags"), ("NumDevices", "num_devices"),
                           ("ChunkRootGeneration", "chunk_root_generation")]:
            assert sb.field(field).number_value() == int(fields[key], 0), (name, field)
        assert sb.field("Fsid").value == fields["fsid"]
        assert sb.field("Label").value == f'"{fields.get("label", "")}"'
        assert sb.field("CsumType").comment == re.search(r"csum_type\s+\d+ \((\w+)\)", text).group(1)
        checked = "[match]" in re.search(r"^csum\s+.*$", text, re.M).group(0)
        assert sb.field("Csum[32]").comment == ("matches" if checked and name != "xxhash" else "not checked"), name
        stripes = [int(x) for x in re.findall(r"stripe \d+ devid \d+ offset (\d+)", text.split("backup_roots")[0])]
        assert [l.number_value() for l in sb.lines if l.name == "Offset" and l.level == sb.header.level + 4] == stripes
        mirrors = blocks(listing, "Mirror[")
        assert len(mirrors) == 1 and mirrors[0].offset == 64 << 20


def test_tree_roots_match_dump_tree(images):
    for name in ["default", "small-nodes", "mixed", "single"]:
        path = images[name]
        listing = run("btrfs", path)
        for fold, tree in [("ChunkTreeRoot", "chunk"), ("RootTreeRoot", "root")]:
            expected, text = tree_items(path, tree)
            node = blocks(listing, fold)[0]
            items = node.blocks("Item[")
            listed = []
            for item in items:
                key = item.field("Key").value.rsplit(" ", 2)
                listed.append((key[1], int(key[2][:-1]), item.field("Offset").number_value(),
                               item.field("Size").number_value()))
            assert listed == expected, (name, tree)
            assert node.field("Csum[32]").comment == "matches"
        roots = re.findall(r"\((\w+) ROOT_ITEM 0\).*\n\s+generation \d+ root_dirid \d+ bytenr (\d+)",
                           tree_items(path, "root")[1])
        listed = {l.comment.split("'")[0]: l.number_value() for l in listing.lines
                  if l.name == "Bytenr" and l.comment.endswith("root node")}
        assert listed == {tree: int(bytenr) for tree, bytenr in roots}, name


@pytest.mark.parametrize("case,warning", [
    ("superblock checksum", "mismatch: CRC-32C is"),
    ("node checksum", "mismatch: CRC-32C is"),
    ("mirror generation", "the mirror's generation differs"),
    ("cut", "lies past the end of the file"),
    ("array size", "do not fill its size"),
])
def test_damage_is_named(images, tmp_path, case, warning):
    data = bytearray(images["default"].read_bytes())
    if case == "superblock checksum":
        data[SUPER + 0x300] ^= 1
    elif case == "node checksum":
        chunk_root = struct.unpack("<Q", data[SUPER + 0x58:SUPER + 0x60])[0]
        data[chunk_root + 200] ^= 1
    elif case == "mirror generation":
        data[(64 << 20) + 0x48] ^= 1
    elif case == "cut":
        data = data[:(30 << 20)]
    else:
        data[SUPER + 0xA0:SUPER + 0xA4] = struct.pack("<I", 200)
    changed = tmp_path / "changed.img"
    changed.write_bytes(bytes(data))
    listing = run("btrfs", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_btrfs(images):
    for name, path in images.items():
        assert signatures.picked(path) == "btrfs", name


@pytest.mark.parametrize("name", ["default"])
def test_survives_damage(images, tmp_path, name, full):
    # The superblock and the two root nodes, in a file cut down to hold them.
    data = images[name].read_bytes()
    count = 150 if full else 24
    assert_survives_damage("btrfs", data[:SUPER + 8192], tmp_path, cuts=count, flips=count)
