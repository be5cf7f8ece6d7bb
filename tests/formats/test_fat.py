"""The fat template against fsck.fat, minfo, mdir and mshowfat on FAT12, FAT16
and FAT32 volumes made by mkfs.fat and filled by mtools (long names, nested
directories)."""
import re
import shutil
import struct

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures
from folds import in_fold

pytestmark = pytest.mark.skipif(not (shutil.which("mkfs.fat") and shutil.which("mcopy")),
                                reason="mkfs.fat (dosfstools) and mtools are needed")

TEMPLATE = ROOT / "templates" / "fat.lua"

# (bits, size in KiB, files in the root besides the tree)
VOLUMES = {12: 1440, 16: 16384, 32: 34000}


def fill(tree):
    (tree / "sub" / "deeper").mkdir(parents=True)
    (tree / "readme.txt").write_text("hello\n")
    (tree / "sub" / "A long file name.dat").write_bytes(bytes(range(256)) * 20)
    (tree / "sub" / "Another Long Name With Many Parts.text").write_text("x" * 3000)
    (tree / "sub" / "deeper" / "z").write_text("z\n")
    (tree / "UPPER.TXT").write_text("upper\n")


@pytest.fixture(scope="module")
def volumes(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("fat")
    tree = tmp / "tree"
    fill(tree)
    made = {}
    for bits, kib in VOLUMES.items():
        path = tmp / f"fat{bits}.img"
        tool("mkfs.fat", "-F", bits, "-n", f"VOL{bits}", "-i", "1234ABCD", "-C", path, kib)
        tool("mcopy", "-s", "-i", path, *sorted(tree.iterdir()), "::/")
        tool("mmd", "-i", path, "::/EMPTY")
        tool("mcopy", "-i", path, tree / "readme.txt", "::/Deleted later.txt")
        tool("mdel", "-i", path, "::/Deleted later.txt")
        made[bits] = path
    return made


def fsck_fields(path):
    text = tool("fsck.fat", "-v", "-n", path).stdout.decode()
    number = lambda pattern: int(re.search(pattern, text).group(1))
    found = {
        "sector": number(r"(\d+) bytes per logical sector"),
        "cluster": number(r"(\d+) bytes per cluster"),
        "reserved": number(r"(\d+) reserved sectors?"),
        "fat_start": number(r"First FAT starts at byte (\d+)"),
        "fats": number(r"(\d+) FATs, \d+ bit entries"),
        "bits": number(r"\d+ FATs, (\d+) bit entries"),
        "fat_sectors": number(r"bytes per FAT \(= (\d+) sectors\)"),
        "data_start": number(r"Data area starts at byte (\d+)"),
        "clusters": number(r"(\d+) data clusters"),
        "per_track": number(r"(\d+) sectors/track"),
        "heads": number(r"sectors/track, (\d+) heads"),
        "hidden": number(r"(\d+) hidden sectors"),
        "total": number(r"(\d+) sectors total"),
        "media": int(re.search(r"Media byte 0x([0-9a-f]+)", text).group(1), 16),
    }
    root = re.search(r"Root directory starts at byte (\d+)", text)
    found["root_start"] = int(root.group(1)) if root else None
    root = re.search(r"Root directory start at cluster (\d+)", text)
    found["root_cluster"] = int(root.group(1)) if root else None
    return found


def minfo_fields(path):
    text = tool("minfo", "-i", path, "::").stdout.decode()
    fields = dict(re.findall(r"^([a-zA-Z ]+)[:=]\s*\"?([^\"\n]*)\"?$", text, re.M))
    return fields


def mdir_tree(path):
    """{directory path (lower case): {short name: (size or None, long name, short name as shown)}}

    mdir shows a short name in lower case where the entry's case flags say so."""
    text = tool("mdir", "-i", path, "-/", "-a", "::/").stdout.decode("latin-1")
    tree, current = {}, None
    for line in text.splitlines():
        m = re.match(r"Directory for ::(.*)$", line)
        if m:
            current = tree.setdefault(m.group(1).lower() or "/", {})
            continue
        m = re.match(r"^(.{8}) (.{3}) +(<DIR>|[\d ]+?) +\d{4}-\d\d-\d\d +\d+:\d\d(?:  (.*?))? *$", line)
        if current is not None and m:
            base, ext = m.group(1).strip(), m.group(2).strip()
            name = base + "." + ext if ext else base
            size = None if m.group(3) == "<DIR>" else int(m.group(3).replace(" ", ""))
            current[name.upper()] = (size, m.group(4), name)
    return tree


def first_cluster(path, name):
    text = tool("mshowfat", "-i", path, "::" + name).stdout.decode()
    m = re.search(r"<(\d+)", text)
    return int(m.group(1)) if m else 0


def entries_by_directory(listing):
    """{directory path (lower case): [(header, fields by name)]} of the short entries."""
    found = {}
    for header in listing.headers():
        if header.type != "directory":
            continue
        inside = [l for l in in_fold(listing, header) if l.header and l.level == header.level + 1
                  and l.name.startswith("Entry[")]
        rows = []
        for entry in inside:
            fields = {l.name: l for l in in_fold(listing, entry) if l.name}
            if "Name[8]" in fields:
                rows.append((entry, fields))
        found[header.name.lower()] = rows
    return found


@pytest.mark.parametrize("bits", sorted(VOLUMES))
def test_boot_sector_matches_fsck_and_minfo(volumes, bits):
    path = volumes[bits]
    f = fsck_fields(path)
    info = minfo_fields(path)
    listing = run("fat", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    assert f["bits"] == bits
    fat_size = "FatSize32" if bits == 32 else "FatSize16"
    total = "TotalSectors32" if listing.field("TotalSectors16").number_value() == 0 else "TotalSectors16"
    expected = [("BytesPerSector", f["sector"], 11), ("SectorsPerCluster", f["cluster"] // f["sector"], 13),
                ("ReservedSectors", f["reserved"], 14), ("NumberOfFats", f["fats"], 16),
                ("Media", f["media"], 21), (fat_size, f["fat_sectors"], 36 if bits == 32 else 22),
                ("SectorsPerTrack", f["per_track"], 24), ("NumberOfHeads", f["heads"], 26),
                ("HiddenSectors", f["hidden"], 28), (total, f["total"], 32 if total == "TotalSectors32" else 19),
                ("VolumeId", int(info["serial number"], 16), 0x43 if bits == 32 else 0x27)]
    if bits == 32:
        expected += [("RootCluster", f["root_cluster"], 44), ("FsInfoSector", int(info["infoSector location"]), 48),
                     ("BackupBootSector", int(info["backup boot sector"]), 50),
                     ("FreeCount", int(info["free clusters"]), 512 + 488),
                     ("NextFree", int(info["last allocated cluster"]), 512 + 492)]
    for name, value, offset in expected:
        line = listing.field(name)
        assert (line.number_value(), line.offset) == (value, offset), name
    assert listing.field("VolumeLabel[11]").value == '"%s"' % info["disk label"]
    note = listing.containing(f"FAT{bits}: {f['clusters']} clusters of {f['cluster']} bytes")
    assert note and f"data at {hex(f['data_start'])}" in note[0].text
    assert listing.field("Entry[0]" if bits != 12 else "Entries[0,1]").offset == f["fat_start"]
    root = [h for h in listing.headers() if h.name == "/"][0]
    if bits == 32:
        assert root.offset == f["data_start"] + (f["root_cluster"] - 2) * f["cluster"]
        backup = listing.field("BackupBootSector[512]")
        assert backup.offset == int(info["backup boot sector"]) * f["sector"]
        assert "the same as the boot sector" in backup.comment
    else:
        assert root.offset == f["root_start"]


@pytest.mark.parametrize("bits", sorted(VOLUMES))
def test_directories_match_mdir_and_mshowfat(volumes, bits):
    path = volumes[bits]
    f = fsck_fields(path)
    expected = mdir_tree(path)
    listing = run("fat", path)
    assert_clean(listing)
    data = path.read_bytes()
    found = entries_by_directory(listing)
    assert set(found) == set(expected)
    checked = deleted = 0
    for directory, want in expected.items():
        rows = found[directory]
        if directory != "/":
            cluster = first_cluster(path, directory)
            header = [h for h in listing.headers() if h.name.lower() == directory][0]
            assert header.offset == f["data_start"] + (cluster - 2) * f["cluster"]
        got = {}
        for entry, fields in rows:
            if "deleted" in entry.comment:
                assert data[entry.offset] == 0xE5
                deleted += 1
                continue
            attributes = fields["Attributes"].number_value()
            if attributes & 0x08:
                continue      # the volume label: mdir shows it in its heading
            base = fields["Name[8]"].value.strip('"').rstrip()
            ext = fields["Extension[3]"].value.strip('"').rstrip()
            short = base + "." + ext if ext else base
            shown = re.match(r'"(.*)", ', entry.comment).group(1)
            size = None if attributes & 0x10 else fields["FileSize"].number_value()
            got[short] = (size, shown)
            # The entry's line is where the short name really lies.
            assert data[entry.offset:entry.offset + 11] == (base.ljust(8) + ext.ljust(3)).encode()
            assert fields["FileSize"].offset == entry.offset + 28
            if short not in (".", ".."):
                full = directory.rstrip("/") + "/" + shown
                low = fields["FirstClusterLow"]
                high = fields["FirstClusterHigh"].number_value() if bits == 32 else 0
                assert (low.number_value() + 65536 * high, low.offset) == \
                    (first_cluster(path, full), entry.offset + 26), full
            checked += 1
        # The long name, else the short one with its case flags applied.
        assert got == {k: (s, l or name) for k, (s, l, name) in want.items()}, directory
    assert checked >= 12
    # The deleted file's short entry, and its long name's entries shown as
    # deleted parts.
    assert deleted == 1
    parts = [h for h in listing.headers() if (h.comment or "").startswith("deleted long name part")]
    assert parts and all(data[h.offset] == 0xE5 and data[h.offset + 11] == 0x0F for h in parts)


def set_fat_entry(data, f, cluster, value):
    """Sets the entry in the first FAT."""
    copy = bytearray(data)
    at = f["fat_start"]
    if f["bits"] == 12:
        at += cluster * 3 // 2
        word = struct.unpack_from("<H", copy, at)[0]
        word = (word & 0x000F) | (value << 4) if cluster % 2 else (word & 0xF000) | value
        struct.pack_into("<H", copy, at, word)
    else:
        struct.pack_into("<H" if f["bits"] == 16 else "<I", copy, at + cluster * f["bits"] // 8, value)
    return bytes(copy)


def find_entry(data, start, name):
    return data.index(name.ljust(11).encode(), start)


@pytest.mark.parametrize("case,warning", [
    ("chain loop", "the chain loops back"),
    ("directory cycle", "already a directory on the way here"),
    ("long name checksum", "does not match the short name"),
    ("sector size", "not a usable FAT volume"),
    ("cut in the root", "the file ends inside this directory"),
    ("image cut short", "it is cut short"),
])
def test_damage_is_named(volumes, tmp_path, case, warning):
    path = volumes[12]
    f = fsck_fields(path)
    data = path.read_bytes()
    sub = first_cluster(path, "/sub")
    deeper = first_cluster(path, "/sub/deeper")
    if case == "chain loop":
        data = set_fat_entry(data, f, sub, sub)
    elif case == "directory cycle":
        # /sub/deeper's entry points back at /sub's cluster.
        at = find_entry(data, f["data_start"], "DEEPER")
        data = data[:at + 26] + struct.pack("<H", sub) + data[at + 28:]
    elif case == "long name checksum":
        # A changed short name no longer matches its long name's checksum.
        at = find_entry(data, f["data_start"], "ALONGF~1DAT") + 7
        data = data[:at] + b"7" + data[at + 1:]
    elif case == "sector size":
        data = data[:11] + b"\x00\x00" + data[13:]
    elif case == "cut in the root":
        data = data[:f["root_start"] + 64]
    elif case == "image cut short":
        data = data[:-512]
    assert deeper
    changed = tmp_path / "changed.img"
    changed.write_bytes(data)
    listing = run("fat", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_signatures_match(volumes):
    for bits, path in volumes.items():
        with open(path, "rb") as f:
            head = f.read(512)
        found = signatures.matches(TEMPLATE, head)
        assert found and len(found[0][1]) == 8, bits
        assert signatures.matches(ROOT / "templates" / "mbr.lua", head), "the FAT pattern must be the longer one"


@pytest.mark.parametrize("bits", sorted(VOLUMES))
def test_survives_damage(volumes, tmp_path, bits, full):
    f = fsck_fields(volumes[bits])
    # The boot sectors, the FATs, the root and the first clusters are what
    # the template reads; a copy cut after them keeps the runs quick.
    with open(volumes[bits], "rb") as fp:
        data = fp.read(f["data_start"] + 64 * f["cluster"])
    count = 120 if full else 16 if bits == 12 else 6
    assert_survives_damage("fat", data, tmp_path, cuts=count, flips=count)
