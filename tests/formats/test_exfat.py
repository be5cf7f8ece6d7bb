"""The exfat template against exfatprogs (dump.exfat and fsck.exfat) on
volumes mkfs.exfat makes: cluster sizes, labels, a packed bitmap, a serial number set by tune.exfat;
and a file's entry set added by the test that fsck.exfat accepts."""
import re
import shutil
import struct

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("mkfs.exfat") and shutil.which("dump.exfat")),
                                reason="mkfs.exfat, dump.exfat and fsck.exfat (exfatprogs) are needed")

TEMPLATE = ROOT / "templates" / "exfat.lua"
CASES = {
    "default": ["-L", "MyLabel"],
    "small-clusters": ["-c", "512", "-L", "Small"],
    "large-clusters": ["-c", "1M"],
    "packed-bitmap": ["--pack-bitmap", "-b", "1M"],
}


def rotate16(data, skip=()):
    c = 0
    for i, b in enumerate(data):
        if i not in skip:
            c = (((c & 1) << 15) | (c >> 1)) + b & 0xFFFF
    return c


def add_file(path, name, content):
    """A file of one cluster in the root directory, written as exFAT has it."""
    data = bytearray(path.read_bytes())
    sector = 1 << data[108]
    cluster = sector << data[109]
    heap = struct.unpack("<I", data[88:92])[0] * sector
    root = heap + (struct.unpack("<I", data[96:100])[0] - 2) * cluster
    entries = [data[root + i:root + i + 32] for i in range(0, cluster, 32)]
    bitmap = next(e for e in entries if e[0] == 0x81)
    bitmap_at = heap + (struct.unpack("<I", bitmap[20:24])[0] - 2) * cluster
    bits = data[bitmap_at:bitmap_at + struct.unpack("<Q", bitmap[24:32])[0]]
    free = next(i for i in range(len(bits) * 8) if not bits[i // 8] >> (i % 8) & 1)
    data[bitmap_at + free // 8] |= 1 << (free % 8)
    first = free + 2
    data[heap + free * cluster:heap + free * cluster + len(content)] = content
    units = name.encode("utf-16-le")
    name_hash = rotate16(name.upper().encode("utf-16-le"))
    stamp = (46 << 25) | (12 << 21) | (14 << 16) | (5 << 11)
    primary = struct.pack("<BBHHHIIIBBBBB7x", 0x85, 2, 0, 0x20, 0, stamp, stamp, stamp, 0, 0, 0, 0, 0)
    stream = struct.pack("<BBBBHHQIIQ", 0xC0, 0x03, 0, len(name), name_hash, 0, len(content), 0, first, len(content))
    file_name = struct.pack("<BB", 0xC1, 0) + units.ljust(30, b"\0")
    checksum = rotate16(primary + stream + file_name, skip=(2, 3))
    primary = primary[:2] + struct.pack("<H", checksum) + primary[4:]
    slot = next(i for i, e in enumerate(entries) if e[0] == 0)
    data[root + slot * 32:root + slot * 32 + 96] = primary + stream + file_name
    path.write_bytes(bytes(data))


@pytest.fixture(scope="module")
def volumes(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("exfat")
    made = {}
    for name, options in CASES.items():
        path = made[name] = tmp / f"{name}.img"
        with open(path, "wb") as f:
            f.truncate(64 << 20)
        tool("mkfs.exfat", *options, path)
    # tune.exfat rewrites the serial number and both boot checksums.
    tool("tune.exfat", "-I", "0x12345678", made["small-clusters"])
    made["with-file"] = tmp / "with-file.img"
    made["with-file"].write_bytes(made["default"].read_bytes())
    add_file(made["with-file"], "Hello.txt", b"hello, exFAT\n")
    return made


def dump(path):
    text = tool("dump.exfat", path).stdout.decode()
    get = lambda label: re.search(re.escape(label) + r":[ \t]*(.*)", text).group(1).strip()
    return {"length": int(get("Volume Length(sectors)")), "fat": int(get("FAT Offset(sector offset)")),
            "fat length": int(get("FAT Length(sectors)")), "heap": int(get("Cluster Heap Offset (sector offset)")),
            "clusters": int(get("Cluster Count")), "root": int(get("Root Cluster (cluster offset)")),
            "serial": int(get("Volume Serial"), 16), "sector bits": int(get("Sector Size Bits")),
            "cluster bits": int(get("Sector per Cluster bits")), "label": get("Volume label"),
            "free": int(get("Free Clusters")), "bitmap": int(get("Bitmap start cluster"))}


def test_volumes_match_dump_exfat(volumes):
    for name, path in volumes.items():
        listing = run("exfat", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        d = dump(path)
        boot = blocks(listing, "MainBootRegion")[0]
        for field, key in [("VolumeLength", "length"), ("FatOffset", "fat"), ("FatLength", "fat length"),
                           ("ClusterHeapOffset", "heap"), ("ClusterCount", "clusters"),
                           ("FirstClusterOfRootDirectory", "root"), ("VolumeSerialNumber", "serial"),
                           ("BytesPerSectorShift", "sector bits"), ("SectorsPerClusterShift", "cluster bits")]:
            assert boot.field(field).number_value() == d[key], (name, field)
        assert boot.field("BootChecksum").comment.startswith("matches")
        assert blocks(listing, "BackupBootRegion")[0].field("BootChecksum").comment.startswith("matches")
        label = listing.named("VolumeLabel")
        assert (label[0].value[1:-1] if label else "") == d["label"], name
        used = listing.field("AllocationBitmap").comment
        assert used == f"{d['clusters'] - d['free']} of {d['clusters']} clusters in use", name
        assert listing.field("UpcaseTable").comment == "checksum matches"
        # (dump.exfat 1.2.0 misreports the up-case table's cluster; the
        # table's checksum above shows where it is.)
        assert listing.field("AllocationBitmap").offset == listing.field("ClusterHeapOffset").number_value() * \
            (1 << d["sector bits"]) + (d["bitmap"] - 2) * (1 << (d["sector bits"] + d["cluster bits"]))
        assert tool("fsck.exfat", "-n", path, check=False).returncode == 0


def test_serial_set_by_tune_exfat(volumes):
    listing = run("exfat", volumes["small-clusters"])
    assert [l.value for l in listing.named("VolumeSerialNumber")] == ["0x12345678"] * 2
    assert all(l.comment.startswith("matches") for l in listing.named("BootChecksum"))


def test_file_entry_set(volumes):
    path = volumes["with-file"]
    # fsck.exfat checks the set, the name hash and the bitmap independently.
    done = tool("fsck.exfat", "-n", "-v", path, check=False)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    listing = run("exfat", path)
    assert listing.containing('file "Hello.txt": set checksum matches')
    stream = [b for b in blocks(listing, "Entry[") if b.header.comment == "StreamExtension"][0]
    assert stream.field("DataLength").number_value() == 13
    assert "no FAT chain" in stream.field("GeneralSecondaryFlags").comment
    assert listing.field("FileName").value == '"Hello.txt"'
    assert listing.field("LastModifiedTimestamp").comment == "2026-12-14 05:00:00"


@pytest.mark.parametrize("case,warning", [
    ("boot checksum", "mismatch: the region sums to"),
    ("backup", "the backup boot region differs"),
    ("upcase", "not 0x"),
    ("set checksum", "sums to"),
    ("cut", "the volume has"),
])
def test_damage_is_named(volumes, tmp_path, case, warning):
    data = bytearray(volumes["with-file"].read_bytes())
    root = (4096 + 3 * 8) * 512
    if case == "boot checksum":
        data[120] ^= 1
    elif case == "backup":
        data[12 * 512 + 120] ^= 1
    elif case == "upcase":
        data[0x201000 + 200] ^= 1
    elif case == "set checksum":
        slot = next(i for i in range(0, 4096, 32) if data[root + i] == 0x85)
        data[root + slot + 40] ^= 1
    else:
        data = data[:32 << 20]
    changed = tmp_path / "changed.img"
    changed.write_bytes(bytes(data))
    listing = run("exfat", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_exfat(volumes):
    for name, path in volumes.items():
        assert signatures.picked(path) == "exfat", name


@pytest.mark.parametrize("name", ["with-file"])
def test_survives_damage(volumes, tmp_path, name, full):
    # Boot regions, FAT and root directory lie in the first 2.1 MiB here.
    count = 150 if full else 24
    head = volumes[name].read_bytes()[:0x204000]
    assert_survives_damage("exfat", head, tmp_path, cuts=count, flips=count)
