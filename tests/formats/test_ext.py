"""The ext template against dumpe2fs and debugfs on ext2, ext3 and ext4 file
systems made by mke2fs -d from a small tree."""
import re
import shutil
import struct

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("mke2fs") and shutil.which("debugfs")),
                                reason="mke2fs, dumpe2fs and debugfs (e2fsprogs) are needed")

TEMPLATE = ROOT / "templates" / "ext.lua"

# kind: (size, block size, extra mke2fs options)
KINDS = {
    "ext2": ("4M", 1024, []),
    "ext3": ("8M", 1024, []),
    "ext4": ("16M", 4096, ["-O", "64bit,metadata_csum"]),
}


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("ext")
    tree = tmp / "tree"
    (tree / "dir1" / "dir2").mkdir(parents=True)
    (tree / "hello.txt").write_text("hi\n")
    (tree / "dir1" / "data.bin").write_bytes(bytes(range(256)) * 80)
    (tree / "link").symlink_to("hello.txt")
    for i in range(12):
        (tree / f"file-with-a-longer-name-{i:02}.txt").write_text(str(i))
    made = {}
    for kind, (size, block, options) in KINDS.items():
        path = tmp / f"{kind}.img"
        tool("truncate", "-s", size, path)
        tool("mke2fs", "-q", "-F", "-t", kind, "-b", block, "-L", kind.upper(), *options, "-d", tree, path)
        made[kind] = path
    return made


def dumpe2fs(path, header_only=True):
    args = ["dumpe2fs"] + (["-h"] if header_only else []) + [path]
    return tool(*args, stderr=None, capture_output=False, stdout=-1).stdout.decode()


def header_fields(path):
    return dict(re.findall(r"^([A-Za-z #]+):\s+(.*?)\s*$", dumpe2fs(path), re.M))


def debugfs(path, request):
    return tool("debugfs", "-R", request, path).stdout.decode()


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_superblock_matches_dumpe2fs(images, kind):
    path = images[kind]
    h = header_fields(path)
    listing = run("ext", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    expected = [("InodesCount", int(h["Inode count"]), 0), ("BlocksCountLo", int(h["Block count"]), 4),
                ("ReservedBlocksCountLo", int(h["Reserved block count"]), 8),
                ("FreeBlocksCountLo", int(h["Free blocks"]), 12), ("FreeInodesCount", int(h["Free inodes"]), 16),
                ("FirstDataBlock", int(h["First block"]), 20), ("BlocksPerGroup", int(h["Blocks per group"]), 32),
                ("InodesPerGroup", int(h["Inodes per group"]), 40), ("Magic", int(h["Filesystem magic number"], 16), 56),
                ("FirstInode", int(h["First inode"]), 84), ("InodeSize", int(h["Inode size"]), 88),
                ("ReservedGdtBlocks", int(h["Reserved GDT blocks"]), 206)]
    if "Journal inode" in h:
        expected.append(("JournalInode", int(h["Journal inode"]), 224))
    if "Group descriptor size" in h:
        expected.append(("DescriptorSize", int(h["Group descriptor size"]), 254))
    if "Checksum" in h:
        expected.append(("Checksum", int(h["Checksum"], 16), 1020))
    for name, value, offset in expected:
        line = listing.field(name)
        assert (line.number_value(), line.offset) == (value, 1024 + offset), name
    block = listing.field("LogBlockSize")
    assert 1024 << block.number_value() == int(h["Block size"]) == KINDS[kind][1]
    for name, value, offset in [("Uuid", h["Filesystem UUID"], 104), ("VolumeName[16]", '"%s"' % h["Filesystem volume name"], 120)]:
        line = listing.field(name)
        assert (line.value, line.offset) == (value, 1024 + offset), name
    features = set()
    for name in ("FeatureCompat", "FeatureIncompat", "FeatureRoCompat"):
        comment = listing.field(name).comment
        features.update(comment.split(" | ") if comment else [])
    assert features == set(h["Filesystem features"].split())
    assert ("has_journal" in features) == (kind != "ext2")
    if "Checksum" in h:
        assert listing.field("Checksum").comment == "crc32c OK"
    assert listing.field("DefaultHashVersion").comment == h["Default directory hash"]


def groups(path):
    text = dumpe2fs(path, header_only=False)
    found = []
    for m in re.finditer(r"^Group (\d+):.*?\n(.*?)(?=^Group |\Z)", text, re.M | re.S):
        body = m.group(2)
        number = lambda pattern: int(re.search(pattern, body).group(1))
        found.append({"BlockBitmapLo": number(r"Block bitmap at (\d+)"), "InodeBitmapLo": number(r"Inode bitmap at (\d+)"),
                      "InodeTableLo": number(r"Inode table at (\d+)"),
                      "FreeBlocksCountLo": number(r"(\d+) free blocks,"), "FreeInodesCountLo": number(r"(\d+) free inodes,"),
                      "UsedDirsCountLo": number(r"(\d+) directories")})
    return found


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_group_descriptors_and_root_match_debugfs(images, kind):
    path = images[kind]
    h = header_fields(path)
    block = int(h["Block size"])
    desc = int(h.get("Group descriptor size", 32))
    listing = run("ext", path)
    assert_clean(listing)
    table = (int(h["First block"]) + 1) * block
    found = groups(path)
    assert len(found) == len(listing.named("InodeTableLo")) >= 1
    for g, group in enumerate(found):
        for k, (name, value) in enumerate(group.items()):
            # The superblock has fields of the same names before the table.
            line = [l for l in listing.named(name) if l.offset >= table][g]
            at = table + g * desc + [0, 4, 8, 12, 14, 16][k]
            assert (line.number_value(), line.offset) == (value, at), (g, name)

    stat = debugfs(path, "stat <2>")
    inode_at = found[0]["InodeTableLo"] * block + int(h["Inode size"])
    mode = listing.field("Mode")
    assert mode.offset == inode_at
    assert mode.number_value() & 0o7777 == int(re.search(r"Mode:\s+(\d+)", stat).group(1), 8)
    assert "directory" in mode.comment
    for name, pattern, delta in [("SizeLo", r"Size: (\d+)", 4), ("LinksCount", r"Links: (\d+)", 26),
                                 ("Flags", r"Flags: (0x[0-9a-f]+)", 32)]:
        line = [l for l in listing.named(name) if l.offset >= inode_at][0]
        assert (line.number_value(), line.offset) == (int(re.search(pattern, stat).group(1), 0), inode_at + delta), name
    first_block = int(re.search(r"\(0\):(\d+)", stat).group(1))
    if "EXTENTS" in stat:
        start = listing.field("StartLo")
        assert (start.number_value(), start.offset) == (first_block, inode_at + 40 + 12 + 8)
        assert listing.field("Magic", 1).number_value() == 0xF30A
    else:
        direct = listing.field("Direct[0]")
        assert (direct.number_value(), direct.offset) == (first_block, inode_at + 40)

    # Entries of the root directory, in order, against debugfs's list.
    data = path.read_bytes()
    want = [(int(m.group(1)), m.group(2)) for m in re.finditer(r"^/(\d+)/\d+/\d+/\d+/([^/]*)/", debugfs(path, "ls -p /"), re.M)]
    got = []
    for header in listing.headers():
        if not header.name.startswith("Entry[") or "checksum tail" in header.comment:
            continue
        inode = listing.lines[listing.lines.index(header) + 1]
        names = [l for l in listing.lines[listing.lines.index(header):] if l.name and l.name.startswith("Name[")]
        name = names[0]
        text = name.value.strip('"')
        assert inode.name == "Inode" and inode.offset == header.offset
        assert struct.unpack_from("<I", data, inode.offset)[0] == inode.number_value()
        assert name.offset == header.offset + 8 and data[name.offset:name.offset + len(text)] == text.encode()
        got.append((inode.number_value(), text))
    assert got == want
    assert listing.headers()[[h.name for h in listing.headers()].index("DirectoryBlock[0]")].offset == first_block * block


def patched(data, at, raw):
    return data[:at] + raw + data[at + len(raw):]


@pytest.mark.parametrize("case,kind,warning", [
    ("superblock checksum", "ext4", "mismatch: computed"),
    ("magic", "ext2", "no ext magic"),
    ("record length", "ext2", "out of range: the block is not read further"),
    ("extent magic", "ext4", "not F30A"),
    ("cut before the inode table", "ext3", "lies past the end of the file"),
    ("extent tree loop", "ext4", "extent tree blocks: the rest is not followed"),
    ("image cut short", "ext2", "it is cut short"),
])
def test_damage_is_named(images, tmp_path, case, kind, warning):
    path = images[kind]
    data = path.read_bytes()
    listing = run("ext", path)
    if case == "superblock checksum":
        data = patched(data, 1024 + 120, b"X")
    elif case == "magic":
        data = patched(data, 1024 + 56, b"\0\0")
    elif case == "record length":
        data = patched(data, listing.field("RecordLength").offset, struct.pack("<H", 3))
    elif case == "extent magic":
        data = patched(data, listing.field("Magic", 1).offset, b"\0\0")
    elif case == "extent tree loop":
        # The root's tree gets an index node whose every entry points back
        # at the node itself.
        block = listing.field("StartLo").number_value()
        size = int(KINDS[kind][1])
        node = struct.pack("<HHHHI", 0xF30A, 340, 340, 1, 0) + struct.pack("<IIHH", 0, block, 0, 0) * 340
        data = patched(data, block * size, node)
        header = listing.field("Magic", 1).offset
        data = patched(data, header, struct.pack("<HHHHI", 0xF30A, 1, 4, 2, 0) + struct.pack("<IIHH", 0, block, 0, 0))
    elif case == "image cut short":
        # The last block of the file system is missing (dd of a partition stopped early).
        data = data[:-4096]
    else:
        data = data[:listing.field("Mode").offset]
    changed = tmp_path / "changed.img"
    changed.write_bytes(data)
    listing = run("ext", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_signatures_match(images):
    for kind, path in images.items():
        with open(path, "rb") as f:
            assert signatures.matches(TEMPLATE, f.read(2048)), kind


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_survives_damage(images, tmp_path, kind, full):
    # What the template reads ends with the root directory's block; a copy
    # cut there keeps the damaged runs small.
    listing = run("ext", images[kind])
    end = max(l.offset for l in listing.lines) + int(KINDS[kind][1])
    with open(images[kind], "rb") as f:
        data = f.read(end)
    count = 120 if full else 12
    assert_survives_damage("ext", data, tmp_path, cuts=count, flips=count)
