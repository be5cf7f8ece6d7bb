"""The vmdk template against qemu-img (info, check, and the guest data read
back through convert) on VMDK images qemu-img and qemu-io make: monolithic
sparse (with zeroed grains too), stream-optimized with compressed grains,
split sparse extents and flat descriptor files."""
import json
import re
import shutil
import struct
import zlib

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("qemu-img") and shutil.which("qemu-io")),
                                reason="qemu-img and qemu-io (qemu-utils) are needed")

TEMPLATE = ROOT / "templates" / "vmdk.lua"
WRITES = ["write -P 0x41 0 1M", "write -P 0x42 40M 4k", "write -z 50M 128k"]


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("vmdk")
    made = {}
    for name, options in [("sparse", []), ("zeroed", ["-o", "zeroed_grain=on"]),
                          ("split", ["-o", "subformat=twoGbMaxExtentSparse"]),
                          ("flat", ["-o", "subformat=monolithicFlat"]),
                          ("scsi", ["-o", "adapter_type=lsilogic,hwversion=6"])]:
        path = made[name] = tmp / f"{name}.vmdk"
        tool("qemu-img", "create", "-q", "-f", "vmdk", *options, path, "64M")
        tool("qemu-io", "-f", "vmdk", *[a for w in WRITES for a in ("-c", w)], path)
    made["split-extent"] = tmp / "split-s001.vmdk"
    made["stream"] = tmp / "stream.vmdk"
    tool("qemu-img", "convert", "-O", "vmdk", "-o", "subformat=streamOptimized", made["sparse"], made["stream"])
    return made


def guest_data(path, tmp_path):
    raw = tmp_path / (path.name + ".raw")
    tool("qemu-img", "convert", "-f", "vmdk", "-O", "raw", path, raw)
    return raw.read_bytes()


def test_headers_match_qemu_img_info(images):
    for name, path in images.items():
        listing = run("vmdk", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        if name == "split-extent":
            continue
        info = json.loads(tool("qemu-img", "info", "-f", "vmdk", "--output=json", path).stdout)
        data = info["format-specific"]["data"]
        lines = [l.value for l in listing.lines if l.name and l.name.startswith("Line[")]
        assert f'"createType=\\"{data["create-type"]}\\"\\n"' in lines, name
        extents = [l for l in listing.lines if l.name and l.name.startswith("Line[") and "extent" in l.comment]
        assert [re.search(r'\\"([^\\]+)\\"', l.value).group(1) for l in extents] == \
            [e["filename"].rsplit("/", 1)[-1] for e in data["extents"]], name
        assert sum(int(l.comment.split()[0]) for l in extents) * 512 == info["virtual-size"]
        if listing.named("Capacity"):
            assert listing.field("Capacity").number_value() * 512 == info["virtual-size"]
            assert listing.field("GrainSize").number_value() * 512 == data["extents"][0]["cluster-size"]
            assert ("compressed grains" in listing.field("Flags").comment) == bool(data["extents"][0].get("compressed"))


def test_grains_hold_the_guest_data(images, tmp_path):
    for name in ["sparse", "zeroed", "scsi"]:
        path = images[name]
        listing = run("vmdk", path, "-D", "limit=all")
        grain = listing.field("GrainSize").number_value() * 512
        guest, image = guest_data(path, tmp_path), path.read_bytes()
        found = zeros = 0
        for line in listing.lines:
            if line.name and line.name.startswith("GTE["):
                offset = int(line.comment.split(":")[0][6:], 16)
                if line.comment.endswith("reads as zeros"):
                    assert not guest[offset:offset + grain].strip(b"\0")
                    zeros += 1
                    continue
                host = int(line.comment.rsplit(" ", 1)[1], 16)
                assert image[host:host + grain] == guest[offset:offset + grain], (name, offset)
                found += 1
        # 17 grains written, and the zeroed 128 KiB: two zeroed grains where
        # the image has them, else two grains of zeros.
        assert (found, zeros) == ((17, 2) if name == "zeroed" else (19, 0)), name
        assert "No errors" in tool("qemu-img", "check", "-f", "vmdk", path).stdout.decode()


def test_stream_grains_inflate_to_the_guest_data(images, tmp_path):
    path = images["stream"]
    listing = run("vmdk", path, "-D", "limit=all")
    grain = listing.field("GrainSize").number_value() * 512
    guest, image = guest_data(path, tmp_path), path.read_bytes()
    grains = blocks(listing, "Grain[")
    assert len(grains) >= 17
    for block in grains:
        lba = block.field("Lba").number_value()
        length = block.field("Size").number_value()
        start = block.field("Data").offset
        assert zlib.decompress(image[start:start + length]) == guest[lba * 512:lba * 512 + grain]
    assert blocks(listing, "Marker[")[-1].header.comment == "end of stream"


@pytest.mark.parametrize("case,warning", [
    ("redundant table", "the redundant grain table differs"),
    ("grain past the end", "past the end of the file"),
    ("line ends", "damaged by a text-mode transfer"),
    ("directory", "GrainDirectory runs past the end of the file"),
])
def test_damage_is_named(images, tmp_path, case, warning):
    data = bytearray(images["sparse"].read_bytes())
    rgd, gd = struct.unpack("<QQ", data[48:64])
    table = struct.unpack("<I", data[gd * 512:gd * 512 + 4])[0] * 512
    if case == "redundant table":
        data[table] ^= 1
    elif case == "grain past the end":
        data[table:table + 4] = struct.pack("<I", len(data) // 512 + 10)
    elif case == "line ends":
        data[73:77] = b"\n \n\n"
    else:
        data[56:64] = struct.pack("<Q", len(data) // 512)
    changed = tmp_path / "changed.vmdk"
    changed.write_bytes(bytes(data))
    listing = run("vmdk", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_vmdk(images):
    for name, path in images.items():
        assert signatures.picked(path) == "vmdk", name


@pytest.mark.parametrize("name", ["sparse", "stream", "flat"])
def test_survives_damage(images, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("vmdk", images[name].read_bytes(), tmp_path, cuts=count, flips=count)
