"""The squashfs template against unsquashfs -s on images made by mksquashfs
with each compressor it has, with compressor options, and uncompressed."""
import os
import re
import shutil
import struct
from datetime import datetime, timezone

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("mksquashfs") and shutil.which("unsquashfs")),
                                reason="mksquashfs and unsquashfs (squashfs-tools) are needed")

TEMPLATE = ROOT / "templates" / "squashfs.lua"

CASES = {
    "gzip": ["-comp", "gzip"],
    "xz": ["-comp", "xz"],
    "lz4": ["-comp", "lz4"],
    "zstd": ["-comp", "zstd"],
    "lzo": ["-comp", "lzo"],
    "gzip-options": ["-comp", "gzip", "-Xcompression-level", "5"],
    "xz-options": ["-comp", "xz", "-Xdict-size", "8192", "-Xbcj", "x86"],
    "uncompressed": ["-noI", "-noD", "-noF", "-noX", "-noId", "-no-exports"],
}
COMPRESSORS = {"gzip": 1, "lzma": 2, "lzo": 3, "xz": 4, "lz4": 5, "zstd": 6}


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("squashfs")
    tree = tmp / "tree"
    (tree / "dir1" / "dir2").mkdir(parents=True)
    (tree / "hello.txt").write_text("hi\n")
    (tree / "dir1" / "big.bin").write_bytes(bytes(range(256)) * 700)
    (tree / "link").symlink_to("hello.txt")
    for i in range(40):
        (tree / "dir1" / f"file-{i:02}.txt").write_text(str(i) * 50)
    made = {}
    for name, options in CASES.items():
        path = tmp / f"{name}.sqfs"
        done = tool("mksquashfs", tree, path, "-noappend", "-quiet", "-no-progress", *options, check=False)
        if done.returncode == 0:
            made[name] = path
    assert "gzip" in made and "uncompressed" in made
    return made


def unsquashfs(path):
    text = tool("unsquashfs", "-s", path, env={**os.environ, "TZ": "UTC"}).stdout.decode()
    number = lambda pattern: int(re.search(pattern, text).group(1))
    stamp = re.search(r"Creation or last append time (.*)", text).group(1).strip()
    return {
        "text": text,
        "compression": re.search(r"^Compression (\w+)", text, re.M).group(1),
        "block": number(r"Block size (\d+)"),
        "size": number(r"Filesystem size (\d+) bytes"),
        "fragments": number(r"Number of fragments (\d+)"),
        "inodes": number(r"Number of inodes (\d+)"),
        "ids": number(r"Number of ids (\d+)"),
        "time": int(datetime.strptime(stamp, "%a %b %d %H:%M:%S %Y").replace(tzinfo=timezone.utc).timestamp()),
        "exportable": "is exportable" in text,
        "inodes compressed": "Inodes are compressed" in text,
        "duplicates": "Duplicates are removed" in text,
    }


def test_superblocks_match_unsquashfs(images):
    assert len(images) >= 6, sorted(images)
    for name, path in images.items():
        u = unsquashfs(path)
        listing = run("squashfs", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        for field, value, offset in [("InodeCount", u["inodes"], 4), ("ModificationTime", u["time"], 8),
                                     ("BlockSize", u["block"], 12), ("FragmentEntryCount", u["fragments"], 16),
                                     ("CompressionId", COMPRESSORS[u["compression"]], 20),
                                     ("IdCount", u["ids"], 26), ("BytesUsed", u["size"], 40)]:
            line = listing.field(field)
            assert (line.number_value(), line.offset) == (value, offset), (name, field)
        assert listing.field("CompressionId").comment == u["compression"]
        assert listing.field("BlockLog").number_value() == u["block"].bit_length() - 1
        flags = listing.field("Flags").comment.split(" | ")
        assert ("exportable" in flags) == u["exportable"], name
        assert ("uncompressed inodes" in flags) == (not u["inodes compressed"]), name
        assert ("duplicates removed" in flags) == u["duplicates"], name
        # mksquashfs writes the id table last: it ends at the used bytes,
        # and the padding after them fills the image to 4 KiB.
        ids = listing.field("IdTableStart").number_value()
        assert ids + 8 * ((u["ids"] * 4 + 8191) // 8192) == u["size"]
        pointer = [l for l in listing.named("Block[0]") if l.offset == ids]
        assert pointer, name
        padding = [l for l in listing.lines if l.name and l.name.startswith("Padding[")]
        assert padding[0].offset == u["size"] and (u["size"] + int(padding[0].name[8:-1])) % 4096 == 0
        # The inode table's first block header says whether it is compressed.
        inodes = listing.field("InodeTableStart").number_value()
        header = [l for l in listing.named("Header") if l.offset == inodes][0]
        stored = path.read_bytes()[inodes:inodes + 2]
        assert header.number_value() == struct.unpack("<H", stored)[0]
        assert ("uncompressed" in header.comment) == (not u["inodes compressed"]), name


def test_compressor_options_match_unsquashfs(images):
    checked = 0
    for name, fields in [("gzip-options", {"CompressionLevel": r"compression-level (\d+)", "WindowSize": r"window-size (\d+)"}),
                         ("xz-options", {"DictionarySize": r"Dictionary size (\d+)"})]:
        if name not in images:
            continue
        u = unsquashfs(images[name])
        listing = run("squashfs", images[name])
        assert_clean(listing)
        assert "compressor options" in listing.field("Flags").comment
        assert listing.headers()[1].name == "CompressorOptions" and listing.headers()[1].offset == 96
        for field, pattern in fields.items():
            assert listing.field(field).number_value() == int(re.search(pattern, u["text"]).group(1)), (name, field)
            checked += 1
        if name == "xz-options":
            assert "x86" in listing.field("Filters").comment
    assert checked >= 3


@pytest.mark.parametrize("case,warning", [
    ("cut short", "the image is cut short"),
    ("zero block header", "out of range"),
    ("table past the end", "past the end of the file"),
    ("version 3", "only version 4"),
    ("magic", "no hsqs magic"),
])
def test_damage_is_named(images, tmp_path, case, warning):
    path = images["gzip"]
    data = bytearray(path.read_bytes())
    listing = run("squashfs", path)
    used = listing.field("BytesUsed").number_value()
    if case == "cut short":
        data = data[:used - 20]
    elif case == "zero block header":
        inodes = listing.field("InodeTableStart").number_value()
        data[inodes:inodes + 2] = b"\0\0"
    elif case == "table past the end":
        data[48:56] = struct.pack("<Q", len(data) + 4096)
    elif case == "version 3":
        data[28:30] = b"\3\0"
    else:
        data[0:4] = b"hsqX"
    changed = tmp_path / "changed.sqfs"
    changed.write_bytes(bytes(data))
    listing = run("squashfs", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_signatures_match(images):
    for name, path in images.items():
        assert signatures.matches(TEMPLATE, path.read_bytes()), name


@pytest.mark.parametrize("name", ["gzip", "uncompressed"])
def test_survives_damage(images, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("squashfs", images[name].read_bytes(), tmp_path, cuts=count, flips=count)
