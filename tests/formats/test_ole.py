"""Compound files made by msibuild (MSI packages: small and big streams, and
one with more than 109 FAT sectors, so with DIFAT sectors) and by a small
writer of our own (storages, version 4 with 4096-byte sectors), read back by
the template and compared with olefile: the header, every FAT entry (the
template shows runs; they are expanded again), every directory entry (name,
type, colour, siblings, child, start, size) at the offset olefile's own FAT
gives, and the paths from the root."""
import math
import shutil
import struct

import pytest

import signatures
from folds import first, in_fold
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool

olefile = pytest.importorskip("olefile")
needs_msibuild = pytest.mark.skipif(not shutil.which("msibuild"), reason="msibuild (msitools) is not installed")

END, FREE, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD


def msi(tmp_path, name, big=0):
    path = tmp_path / f"{name}.msi"
    tool("msibuild", path, "-s", "Fieldscope test")
    tool("msibuild", path, "-q", "CREATE TABLE `Foo` (`Name` CHAR(72) NOT NULL, `Value` LONG PRIMARY KEY `Name`)")
    tool("msibuild", path, "-q", "INSERT INTO `Foo` (`Name`, `Value`) VALUES ('a', 1)")
    small = tmp_path / "small.bin"
    small.write_bytes(bytes(range(256)) * 10)
    tool("msibuild", path, "-a", "small", small)
    text = tmp_path / "text.txt"
    text.write_text("".join(f"{i}\n" for i in range(big or 20000)))
    tool("msibuild", path, "-a", "big", text)
    return path


def cfb(tmp_path, name, shift=12):
    """A compound file with storages: root/A (mini), root/Dir/B (big),
    root/Dir/Sub/C (mini). Siblings hang off right pointers, all black."""
    ss = 1 << shift
    entries = [("Root Entry", 5), ("A", 2), ("Dir", 1), ("B", 2), ("Sub", 1), ("C", 2)]
    data = {1: b"a" * 100, 3: bytes(range(256)) * 20, 5: b"c" * 700}
    links = {0: (FREE, FREE, 1), 1: (FREE, 2, FREE), 2: (FREE, FREE, 3), 3: (FREE, 4, FREE), 4: (FREE, FREE, 5),
             5: (FREE, FREE, FREE)}
    # Mini stream: A then C, in 64-byte mini sectors.
    mini, minifat, starts = b"", [], {}
    for sid in (1, 5):
        starts[sid] = len(mini) // 64
        count = math.ceil(len(data[sid]) / 64)
        minifat += [starts[sid] + k + 1 for k in range(count - 1)] + [END]
        mini += data[sid].ljust(count * 64, b"\0")
    # Sectors: 0 FAT, then the directory, the mini FAT, the mini stream and B.
    dir_bytes = b""
    for sid, (name_, kind) in enumerate(entries):
        raw = name_.encode("utf-16-le") + b"\0\0"
        left, right, child = links[sid]
        size = len(mini) if sid == 0 else len(data.get(sid, b""))
        start = 0
        dir_bytes += raw.ljust(64, b"\0") + struct.pack("<HBBIII16sIQQIQ", len(raw), kind, 1, left, right, child,
                                                        b"\0" * 16, 0, 0, 0, start, size)
    mini_sectors = math.ceil(len(mini) / ss)
    b_sectors = math.ceil(len(data[3]) / ss)
    dir_sectors = math.ceil(len(dir_bytes) / ss)
    fat = [FATSECT] + [2 + k for k in range(dir_sectors - 1)] + [END, END]
    minifat_sector = 1 + dir_sectors
    mini_start = len(fat)
    fat += [mini_start + k + 1 for k in range(mini_sectors - 1)] + [END]
    b_start = len(fat)
    fat += [b_start + k + 1 for k in range(b_sectors - 1)] + [END]
    fat += [FREE] * (ss // 4 - len(fat))
    # Start sectors: root -> mini stream, A and C -> mini sectors, B -> its sectors.
    dir_entries = bytearray(dir_bytes.ljust(dir_sectors * ss, b"\0"))
    for sid, start in ((0, mini_start), (1, starts[1]), (5, starts[5]), (3, b_start)):
        struct.pack_into("<I", dir_entries, sid * 128 + 116, start)
    for sid in range(len(entries), dir_sectors * ss // 128):
        struct.pack_into("<III", dir_entries, sid * 128 + 68, FREE, FREE, FREE)
    header = struct.pack("<8s16sHHHHH6sIIIIIIIII", bytes.fromhex("D0CF11E0A1B11AE1"), b"\0" * 16, 0x3E,
                         4 if shift == 12 else 3, 0xFFFE, shift, 6, b"\0" * 6, 0, 1, 1, 0, 4096, minifat_sector, 1, END, 0)
    header += struct.pack("<I", 0) + struct.pack("<I", FREE) * 108
    body = header.ljust(ss, b"\0")
    body += struct.pack(f"<{ss // 4}I", *fat)
    body += bytes(dir_entries)
    body += struct.pack(f"<{ss // 4}I", *(minifat + [FREE] * (ss // 4 - len(minifat))))
    body += mini.ljust(mini_sectors * ss, b"\0")
    body += data[3].ljust(b_sectors * ss, b"\0")
    path = tmp_path / f"{name}.cfb"
    path.write_bytes(body)
    return path


def display(name):
    return "".join(c if 32 <= ord(c) < 127 else f"<{ord(c):04X}>" for c in name)


def fat_runs(listing):
    """The template's FAT runs expanded again: sector number -> entry."""
    specials = {"ENDOFCHAIN": END, "FREESECT": FREE, "FATSECT": FATSECT, "DIFSECT": 0xFFFFFFFC}
    fat = {}
    for line in listing.lines:
        if line.name and line.name.startswith("Sector[") and line.level == 1:
            span = line.name[7:-1].split("..")
            a, b = int(span[0]), int(span[-1])
            value = specials.get(line.value) or int(line.value.split()[-1])
            if "each links to the next" in line.comment:
                fat.update({k: k + 1 for k in range(a, b)})
                fat[b] = value
            else:
                fat.update({k: value for k in range(a, b + 1)})
    return fat


def check(path):
    data = path.read_bytes()
    listing = run("ole", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    ole = olefile.OleFileIO(str(path))
    header = {l.name: l.number_value() for l in listing.lines if l.level == 1 and l.type in ("WORD", "DWORD")
              and l.offset < 76}
    assert header["MajorVersion"] == ole.dll_version and header["MinorVersion"] == ole.minor_version
    assert 1 << header["SectorShift"] == ole.sector_size
    assert 1 << header["MiniSectorShift"] == ole.mini_sector_size
    assert header["FatSectors"] == ole.num_fat_sectors
    assert header["FirstDirectorySector"] == ole.first_dir_sector
    assert header["FirstMiniFatSector"] == ole.first_mini_fat_sector
    assert header["MiniFatSectors"] == ole.num_mini_fat_sectors
    assert header["FirstDifatSector"] == ole.first_difat_sector
    assert header["DifatSectors"] == ole.num_difat_sectors
    assert header["MiniStreamCutoff"] == ole.mini_stream_cutoff_size

    fat = fat_runs(listing)
    shown = min(ole.num_fat_sectors, 64) * ole.sector_size // 4
    assert len(fat) == shown
    # olefile keeps the entries of the sectors that the file holds; the rest are free.
    known = min(shown, len(ole.fat))
    assert [fat[k] for k in range(known)] == [int(v) for v in ole.fat[:known]]
    assert all(fat[k] == FREE for k in range(known, shown))

    per = ole.sector_size // 128
    chain, sect = [], ole.first_dir_sector
    while sect != END:
        chain.append(sect)
        sect = ole.fat[sect]
    folds = {int(l.name[6:-1]): l for l in listing.lines if l.header and l.type == "dirent"}
    used = [e for e in ole.direntries if e is not None]
    assert len(used) == len(folds)
    for e in used:
        fold = folds[e.sid]
        assert fold.offset == (chain[e.sid // per] + 1) * ole.sector_size + (e.sid % per) * 128
        assert data[fold.offset:fold.offset + 64].decode("utf-16-le").rstrip("\0") == e.name
        lines = in_fold(listing, fold)
        assert first(lines, "Name[32]").value == f'"{display(e.name)}"'
        for field, value in (("ObjectType", e.entry_type), ("Color", e.color), ("LeftSibling", e.sid_left),
                             ("RightSibling", e.sid_right), ("Child", e.sid_child), ("StartSector", e.isectStart),
                             ("StreamSizeLow", e.size & 0xFFFFFFFF)):
            assert first(lines, field).number_value() == value, (e.name, field)
        if e.entry_type == 2 and e.size:
            unit = ole.mini_sector_size if e.size < ole.mini_stream_cutoff_size else ole.sector_size
            note = next(l for l in lines if l.text.strip().startswith("// data:"))
            assert f" {math.ceil(e.size / unit)} " in note.text
    paths = {"/" + "/".join(display(p) for p in parts)
             for parts in ole.listdir(streams=True, storages=True)}
    shown_paths = {f.comment for sid, f in folds.items() if sid != 0}
    assert shown_paths == paths
    return listing


@needs_msibuild
def test_msi_matches_olefile(tmp_path):
    check(msi(tmp_path, "plain"))


@needs_msibuild
def test_difat_sectors(tmp_path):
    # More than 109 FAT sectors: about 7 MB of 512-byte sectors.
    path = msi(tmp_path, "difat", big=1_100_000)
    listing = check(path)
    assert any(l.header and l.name.startswith("DifatSector[") for l in listing.lines)
    assert listing.containing("more FAT sectors not listed")


@pytest.mark.parametrize("shift", [9, 12])
def test_storages_match_olefile(shift, tmp_path):
    listing = check(cfb(tmp_path, f"storages{shift}", shift))
    assert {"/Dir/Sub/C", "/Dir/B", "/A"} <= {l.comment for l in listing.lines if l.type == "dirent"}


def test_loops_are_caught(tmp_path):
    path = cfb(tmp_path, "loop")
    data = bytearray(path.read_bytes())
    ss = 4096
    # Directory: C's right sibling points back at Dir; FAT: B's chain loops.
    struct.pack_into("<I", data, ss * 2 + 5 * 128 + 72, 2)
    fat = ss
    b_start = struct.unpack_from("<I", data, ss * 2 + 3 * 128 + 116)[0]
    struct.pack_into("<I", data, fat + b_start * 4, b_start)
    path.write_bytes(data)
    listing = run("ole", path)
    assert_clean(listing)
    assert any("loops back" in l.text for l in listing.warnings())
    assert any("entry 2 is reached twice" in l.text for l in listing.warnings())


def test_signature_and_damage(tmp_path, full):
    paths = [cfb(tmp_path, "small", 9)]
    if shutil.which("msibuild") and full:
        paths.append(msi(tmp_path, "plain"))
    for path in paths:
        data = path.read_bytes()
        assert signatures.matches(TEMPLATES / "ole.lua", data)
        count = 150 if full else 24
        assert_survives_damage("ole", data, tmp_path, cuts=count, flips=count)
