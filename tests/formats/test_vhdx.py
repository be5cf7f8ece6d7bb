"""The vhdx template against qemu-img (info, check, and the guest data read
back through convert) on VHDX images qemu-img and qemu-io make: dynamic and
fixed, block sizes, converted from raw data."""
import json
import shutil
import struct

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("qemu-img") and shutil.which("qemu-io")),
                                reason="qemu-img and qemu-io (qemu-utils) are needed")

TEMPLATE = ROOT / "templates" / "vhdx.lua"
KIB = 1024


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("vhdx")
    made = {}
    for name, size, options, writes in [
        ("dynamic", "256M", [], ["write -P 0x41 0 3M", "write -P 0x42 100M 4k"]),
        ("small-blocks", "64M", ["-o", "block_size=1M,log_size=2M"], ["write -P 0x43 5M 2M", "write -P 0x44 63M 4k"]),
        ("no-zero-state", "32M", ["-o", "block_state_zero=off"], ["write -P 0x45 1M 4k"]),
        ("fixed", "16M", ["-o", "subformat=fixed"], ["write -P 0x46 0 4k"]),
    ]:
        path = made[name] = tmp / f"{name}.vhdx"
        tool("qemu-img", "create", "-q", "-f", "vhdx", *options, path, size)
        tool("qemu-io", "-f", "vhdx", *[a for w in writes for a in ("-c", w)], path)
    raw = tmp / "source.raw"
    raw.write_bytes(bytes(range(256)) * 8192 + bytes(6 << 20) + b"tail" * 4096)
    made["converted"] = tmp / "converted.vhdx"
    tool("qemu-img", "convert", "-O", "vhdx", raw, made["converted"])
    return made


def payloads(listing):
    """{guest offset: (state text, host offset or None)} from the table."""
    found = {}
    for line in listing.lines:
        if line.name and line.name.startswith("Payload["):
            guest, _, what = line.comment[6:].partition(": ")
            host = int(what.split(" at ")[1], 16) if " at " in what else None
            found[int(guest, 16)] = (what.split(" at ")[0], host)
    return found


def test_metadata_matches_qemu_img_info(images):
    for name, path in images.items():
        listing = run("vhdx", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        info = json.loads(tool("qemu-img", "info", "-f", "vhdx", "--output=json", path).stdout)
        assert listing.field("VirtualDiskSize").number_value() == info["virtual-size"], name
        assert listing.field("BlockSize").number_value() == info["cluster-size"], name
        assert "No errors" in tool("qemu-img", "check", "-f", "vhdx", path).stdout.decode()
        for i in range(2):
            header = blocks(listing, f"Header[{i}]")[0]
            assert header.field("Checksum").comment == "matches"
            assert blocks(listing, f"RegionTable[{i}]")[0].field("Checksum").comment == "matches"


def test_present_blocks_hold_the_guest_data(images, tmp_path):
    for name, path in images.items():
        listing = run("vhdx", path, "-D", "limit=all")
        block = listing.field("BlockSize").number_value()
        disk = tmp_path / f"{name}.raw"
        tool("qemu-img", "convert", "-f", "vhdx", "-O", "raw", path, disk)
        guest, image = disk.read_bytes(), path.read_bytes()
        table = payloads(listing)
        assert len(table) == -(-len(guest) // block), name
        present = 0
        for offset, (state, host) in table.items():
            if state == "fully present":
                expected = guest[offset:offset + block]
                assert image[host:host + len(expected)] == expected, (name, offset)
                present += 1
            else:
                assert state in ("zero", "not present") and not guest[offset:offset + block].strip(b"\0"), (name, offset)
        assert present > 0, name


def test_log_entries(images):
    listing = run("vhdx", images["dynamic"])
    entries = blocks(listing, "LogEntry[")
    assert entries and all(e.field("Checksum").comment == "matches" for e in entries)
    assert [e.field("SequenceNumber").number_value() for e in entries] == list(range(1, len(entries) + 1))


def test_current_header_is_the_newer_one(images):
    listing = run("vhdx", images["dynamic"])
    sequences = [l.number_value() for l in listing.named("SequenceNumber")[:2]]
    assert listing.containing(f"sequence number {max(sequences)}")


@pytest.mark.parametrize("case,warning", [
    ("header checksum", "mismatch"),
    ("both headers", "neither header is valid"),
    ("region checksum", "mismatch"),
    ("cut", "past the end of the file"),
    ("sector size", "neither 512 nor 4096"),
])
def test_damage_is_named(images, tmp_path, case, warning):
    data = bytearray(images["dynamic"].read_bytes())
    if case == "header checksum":
        data[64 * KIB + 100] ^= 1
    elif case == "both headers":
        data[64 * KIB + 100] ^= 1
        data[128 * KIB + 100] ^= 1
    elif case == "region checksum":
        data[192 * KIB + 40] ^= 1
    elif case == "cut":
        data = data[:len(data) - 600 * KIB]
    else:
        at = data.index(struct.pack("<I", 512) * 2, 3 << 20)
        data[at:at + 4] = struct.pack("<I", 1000)
    changed = tmp_path / "changed.vhdx"
    changed.write_bytes(bytes(data))
    listing = run("vhdx", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_vhdx(images):
    for name, path in images.items():
        assert signatures.picked(path) == "vhdx", name


@pytest.mark.parametrize("name", ["dynamic", "small-blocks"])
def test_survives_damage(images, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("vhdx", images[name].read_bytes(), tmp_path, cuts=count, flips=count)
