"""The mbr template against sfdisk and sgdisk on images they partitioned:
a DOS label with an extended partition and logical ones, and a GPT."""
import json
import re
import shutil
import struct
import zlib

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("sfdisk") and shutil.which("sgdisk")),
                                reason="sfdisk (fdisk) and sgdisk (gdisk) are needed")

TEMPLATE = ROOT / "templates" / "mbr.lua"

DOS_SCRIPT = """label: dos
label-id: 0x12345678
start=8, size=512, type=83, bootable
start=520, size=512, type=82
start=1032, size=7160, type=5
start=1040, size=512, type=83
start=1560, size=256, type=7
start=1824, size=256, type=c
"""

GPT_SCRIPT = """label: gpt
label-id: 11111111-2222-3333-4444-555555555555
first-lba: 34
start=40, size=1024, type=U, name="EFI boot"
start=2048, size=2048, type=L, name="root", attrs="LegacyBIOSBootable"
start=4096, size=2048, type=S
"""


def make(tmp_path, name, script, size="4M"):
    path = tmp_path / name
    tool("truncate", "-s", size, path)
    tool("sfdisk", path, input=script.encode())
    return path


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("mbr")
    return {"dos": make(tmp, "dos.img", DOS_SCRIPT), "gpt": make(tmp, "gpt.img", GPT_SCRIPT)}


def sfdisk_json(path):
    return json.loads(tool("sfdisk", "--json", path).stdout)["partitiontable"]


def test_dos_label_matches_sfdisk(images):
    path = images["dos"]
    table = sfdisk_json(path)
    listing = run("mbr", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    signature = listing.field("DiskSignature")
    assert (signature.number_value(), signature.offset) == (int(table["id"], 16), 0x1B8)
    data = path.read_bytes()
    starts = listing.named("FirstLBA")
    types = listing.named("Type")
    sectors = listing.named("Sectors")
    logical = [p for p in table["partitions"] if int(p["node"][len(str(path)):]) > 4]
    assert len(logical) == 3
    for p in table["partitions"]:
        number = int(p["node"][len(str(path)):])
        if number <= 4:
            i = number - 1
            entry = 0x1BE + 16 * i
            assert (types[i].number_value(), types[i].offset) == (int(p["type"], 16), entry + 4)
            assert (starts[i].number_value(), starts[i].offset) == (p["start"], entry + 8)
            assert (sectors[i].number_value(), sectors[i].offset) == (p["size"], entry + 12)
            status = listing.named("Status")[i]
            assert status.number_value() == (0x80 if p.get("bootable") else 0)
        else:
            # Each EBR holds its logical partition in entry 0 and a link in
            # entry 1; the listing's lines for them follow the MBR's four.
            k = 4 + 4 * (number - 5)
            start_line = starts[k]
            assert f"absolute LBA {p['start']}," in start_line.comment
            assert sectors[k].number_value() == p["size"]
            assert types[k].number_value() == int(p["type"], 16)
            # The line sits inside a real EBR: its sector ends in 55 AA and
            # the field there holds the relative start.
            sector = (start_line.offset - 0x1C6) // 512 * 512
            assert start_line.offset == sector + 0x1C6
            assert data[sector + 510:sector + 512] == b"\x55\xAA"
            assert struct.unpack_from("<I", data, start_line.offset)[0] == start_line.number_value()
            assert sector // 512 + start_line.number_value() == p["start"]
    assert [h.name for h in listing.headers() if h.name.startswith("EBR")] == ["EBR[0]", "EBR[1]", "EBR[2]"]


def sgdisk_info(path, number):
    text = tool("sgdisk", "-i", number, path).stdout.decode()
    fields = dict(re.findall(r"^([A-Z][^:]*): (.*)$", text, re.M))
    return {
        "type": fields["Partition GUID code"].split()[0],
        "unique": fields["Partition unique GUID"],
        "first": int(fields["First sector"].split()[0]),
        "last": int(fields["Last sector"].split()[0]),
        "attributes": int(fields["Attribute flags"], 16),
        "name": fields["Partition name"].strip("'"),
    }


def test_gpt_matches_sgdisk(images):
    path = images["gpt"]
    printed = tool("sgdisk", "-p", path).stdout.decode()
    disk_guid = re.search(r"Disk identifier \(GUID\): (\S+)", printed).group(1)
    total = int(re.search(r"(\d+) sectors,", printed).group(1))
    first_usable, last_usable = map(int, re.search(r"First usable sector is (\d+), last usable sector is (\d+)",
                                                   printed).groups())
    entries_lba = int(re.search(r"Main partition table begins at sector (\d+)", printed).group(1))
    count = int(re.search(r"holds up to (\d+) entries", printed).group(1))
    numbers = [int(m) for m in re.findall(r"^\s+(\d+)\s+\d+\s+\d+", printed, re.M)]
    assert numbers == [1, 2, 3]

    listing = run("mbr", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    for name, value, offset in [("DiskGUID", disk_guid, 0x238), ("FirstUsableLBA", first_usable, 0x228),
                                ("LastUsableLBA", last_usable, 0x230), ("NumberOfPartitionEntries", count, 0x250),
                                ("PartitionEntryLBA", entries_lba, 0x248), ("AlternateLBA", total - 1, 0x220)]:
        line = listing.field(name)
        got = line.value if isinstance(value, str) else line.number_value()
        assert (got, line.offset) == (value, offset), name
    data = path.read_bytes()
    header = bytearray(data[512:512 + 92])
    header[16:20] = b"\0\0\0\0"
    crc = listing.field("HeaderCrc32")
    assert crc.number_value() == zlib.crc32(header) and crc.comment == "OK"
    for n in numbers:
        info = sgdisk_info(path, n)
        at = entries_lba * 512 + 128 * (n - 1)
        for name, value, delta in [("PartitionTypeGUID", info["type"], 0), ("UniquePartitionGUID", info["unique"], 16),
                                   ("StartingLBA", info["first"], 32), ("EndingLBA", info["last"], 40),
                                   ("Attributes", info["attributes"], 48),
                                   ("PartitionName[36]", '"%s"' % info["name"], 56)]:
            line = listing.field(name, n - 1)
            got = line.number_value() if isinstance(value, int) else line.value
            assert (got, line.offset) == (value, at + delta), (n, name)
    assert "Linux swap" in listing.field("PartitionTypeGUID", 2).comment
    assert "legacy BIOS bootable" in listing.field("Attributes", 1).comment
    assert listing.containing("(125 unused)")
    backup = listing.field("MyLBA", 1)
    assert (backup.number_value(), backup.offset) == (total - 1, (total - 1) * 512 + 24)
    assert listing.field("HeaderCrc32", 1).comment == "OK"


def patched(data, at, raw):
    copy = bytearray(data)
    copy[at:at + len(raw)] = raw
    return bytes(copy)


@pytest.mark.parametrize("case,image,change,warning", [
    ("header CRC", "gpt", lambda d: patched(d, 0x210, b"\1\2\3\4"), "mismatch: computed"),
    ("entry changed", "gpt", lambda d: patched(d, 0x420, b"\x29"), "partition entry array CRC mismatch"),
    ("cut in the entries", "gpt", lambda d: d[:0x1000], "the file ends inside entry 24"),
    ("backup missing", "gpt", lambda d: d[:0x300000], "backup GPT header at LBA 8191 lies past the end"),
    # EBR[1]'s link points back at EBR[1] itself.
    ("EBR loop", "dos", lambda d: patched(d, 1559 * 512 + 0x1D6, struct.pack("<I", 1559 - 1032)), "loops back"),
    ("EBR past the end", "dos", lambda d: d[:1500 * 512], "past the end of the file"),
    ("no boot mark", "dos", lambda d: patched(d, 510, b"\0\0"), "not 55 AA"),
    # The partitions reach sector 8192 (the extended one) and 6144 (GPT).
    ("image cut short", "dos", lambda d: d[:2000 * 512], "it is cut short"),
    ("image cut short", "gpt", lambda d: d[:5000 * 512], "it is cut short"),
    ("empty table", "dos", lambda d: patched(d, 446, bytes(64)), "the table is empty"),
])
def test_damage_is_named(images, tmp_path, case, image, change, warning):
    path = tmp_path / "changed.img"
    path.write_bytes(change(images[image].read_bytes()))
    listing = run("mbr", path)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text()


def test_signatures_match(images):
    for name, image in images.items():
        assert signatures.matches(TEMPLATE, image.read_bytes()), name
    gpt = signatures.matches(TEMPLATE, images["gpt"].read_bytes())
    assert any(offset == 512 for offset, _ in gpt)


@pytest.mark.parametrize("image", ["dos", "gpt"])
def test_survives_damage(images, tmp_path, image, full):
    data = images[image].read_bytes()
    count = 120 if full else 16
    assert_survives_damage("mbr", data, tmp_path, cuts=count, flips=count)


BIG_GPT = """label: gpt
start=2048, size=2048, type=L, name="low"
start=5000000, size=20000, type=L, name="high"
"""

BIG_DOS = """label: dos
start=2048, size=2048, type=83
start=4096, size=6000000, type=5
start=4500000, size=8192, type=83
start=5000000, size=8192, type=7
"""


@pytest.mark.parametrize("label", ["gpt", "dos"])
def test_structures_past_two_gib(tmp_path, label):
    # A sparse 3 GiB image: the backup GPT header and the second EBR lie
    # past 2 GiB, where offsets no longer fit a signed 32-bit number.
    path = make(tmp_path, label + ".img", BIG_GPT if label == "gpt" else BIG_DOS, size="3G")
    listing = run("mbr", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    if label == "gpt":
        total = int(re.search(r"(\d+) sectors,", tool("sgdisk", "-p", path).stdout.decode()).group(1))
        backup = [h for h in listing.headers() if h.name == "BackupGptHeader"][0]
        assert backup.offset == (total - 1) * 512 > 2 ** 31
        assert listing.field("HeaderCrc32", 1).comment == "OK"
        high = sgdisk_info(path, 2)
        assert listing.field("StartingLBA", 1).number_value() == high["first"]
    else:
        starts = [p["start"] for p in sfdisk_json(path)["partitions"]]
        found = [int(re.search(r"absolute LBA (\d+),", l.comment).group(1)) for l in listing.named("FirstLBA")
                 if "absolute" in (l.comment or "")]
        assert found[:2] == starts[:2] and starts[2] in found and starts[3] in found
        ebr = [h for h in listing.headers() if h.name == "EBR[1]"][0]
        assert ebr.offset > 2 ** 31
        with open(path, "rb") as f:
            f.seek(ebr.offset - 446 + 510)
            assert f.read(2) == b"\x55\xAA"
