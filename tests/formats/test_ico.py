"""The ico template against Pillow's icon reader (directory entries, the
image each entry decodes to) and icotool's listing, on icons that Pillow
writes (PNG and bitmap entries) and icons and a cursor that icotool makes."""
import re
import shutil
import struct

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

PIL = pytest.importorskip("PIL")
from PIL import Image, IcoImagePlugin  # noqa: E402


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("ico")
    picture = Image.new("RGBA", (64, 64), (200, 30, 30, 255))
    for x in range(64):
        picture.putpixel((x, x), (0, 0, 255, 128))
    files = {}
    files["png-entries.ico"] = folder / "png-entries.ico"
    picture.save(files["png-entries.ico"], sizes=[(16, 16), (32, 32), (48, 48)])
    files["bmp-entries.ico"] = folder / "bmp-entries.ico"
    picture.save(files["bmp-entries.ico"], sizes=[(16, 16), (32, 32)], bitmap_format="bmp")
    if shutil.which("icotool"):
        picture.resize((32, 32)).save(folder / "rgba32.png")
        picture.convert("RGB").resize((16, 16)).quantize(16).save(folder / "indexed16.png")
        picture.convert("RGB").resize((24, 24)).quantize(2).save(folder / "mono24.png")
        files["palette.ico"] = folder / "palette.ico"
        tool("icotool", "-c", "-o", files["palette.ico"], folder / "indexed16.png", folder / "mono24.png",
             folder / "rgba32.png")
        files["cursor.cur"] = folder / "cursor.cur"
        tool("icotool", "-c", "-o", files["cursor.cur"], "--cursor", "--hotspot-x=3", "--hotspot-y=5",
             folder / "rgba32.png")
    return files


def entries(data):
    """The directory as Pillow's reader sees it, in directory order."""
    import io
    if data[2] == 2:
        # Pillow opens cursors only as pictures; its icon reader takes the
        # same directory once the type word says icon.
        assert Image.open(io.BytesIO(data)).format == "CUR"
        data = data[:2] + b"\x01" + data[3:]
    icon = IcoImagePlugin.IcoFile(io.BytesIO(data))
    by_offset = {e["offset"]: e for e in icon.entry}
    count = struct.unpack_from("<H", data, 4)[0]
    offsets = [struct.unpack_from("<I", data, 6 + 16 * i + 12)[0] for i in range(count)]
    return icon, [by_offset[o] for o in offsets]


NAMES = ["png-entries.ico", "bmp-entries.ico", "palette.ico", "cursor.cur"]


@pytest.mark.parametrize("name", NAMES)
def test_directory_matches_pillow(made, name):
    if name not in made:
        pytest.skip("icotool (icoutils) is missing")
    path = made[name]
    data = path.read_bytes()
    listing = run("ico", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    icon, found = entries(data)
    assert listing.field("Type").number_value() == (2 if name.endswith(".cur") else 1)
    assert listing.field("Count").number_value() == len(found)
    for i, entry in enumerate(found):
        head = listing.field(f"Entry[{i}]")
        assert head.offset == 6 + 16 * i
        width = listing.field("Width", i)
        assert width.offset == 6 + 16 * i and (width.number_value() or 256) == entry["width"]
        assert (listing.field("Height", i).number_value() or 256) == entry["height"]
        assert listing.field("ColourCount", i).number_value() == entry["nb_color"]
        size = listing.field("BytesInRes", i)
        assert size.offset == 6 + 16 * i + 8 and size.number_value() == entry["size"]
        assert listing.field("ImageOffset", i).number_value() == entry["offset"]
        if name.endswith(".cur"):
            assert listing.field("HotspotX", i).number_value() == entry["planes"]
            assert listing.field("HotspotY", i).number_value() == entry["bpp"]
        else:
            assert listing.field("BitCount", i).number_value() == entry["bpp"]

    # Each image sits where its entry points and decodes to the entry's size.
    images = {l.offset: l for l in listing.headers() if (l.name or "").startswith("Image[")}
    assert sorted(images) == sorted(e["offset"] for e in found)
    for index, entry in enumerate(icon.entry):
        line = images[entry["offset"]]
        decoded = icon.frame(index)
        assert decoded.size == entry["dim"]
        start = listing.lines.index(line)
        inner = [l for l in listing.lines[start + 1:start + 14]]
        if data[entry["offset"]:entry["offset"] + 8] == b"\x89PNG\r\n\x1a\n":
            assert inner[0].name == "PngSignature[8]"
            width = [l for l in inner if l.name == "Width"][0]
            assert width.offset == entry["offset"] + 16 and width.number_value() == decoded.size[0]
        else:
            assert inner[0].name == "HeaderSize" and inner[0].number_value() == 40
            assert inner[1].name == "Width" and inner[1].number_value() == decoded.size[0]
            assert inner[2].offset == entry["offset"] + 8 and inner[2].number_value() == 2 * decoded.size[1]


@pytest.mark.skipif(not shutil.which("icotool"), reason="icotool (icoutils) is missing")
@pytest.mark.parametrize("name", NAMES)
def test_icotool_listing_agrees(made, name):
    path = made[name]
    out = tool("icotool", "-l", path).stdout.decode()
    listed = [dict(re.findall(r"--([a-z-]+)=(\d+)", line)) for line in out.splitlines()]
    listing = run("ico", path)
    for i, entry in enumerate(listed):
        assert (listing.field("Width", i).number_value() or 256) == int(entry["width"])
        assert (listing.field("Height", i).number_value() or 256) == int(entry["height"])
        if "hotspot-x" in entry:
            assert listing.field("HotspotX", i).number_value() == int(entry["hotspot-x"])
            assert listing.field("HotspotY", i).number_value() == int(entry["hotspot-y"])
        if "palette-size" in entry and int(entry["palette-size"]):
            palettes = [l for l in listing.lines if (l.name or "").startswith("Palette[")]
            assert f"Palette[{entry['palette-size']}]" in [p.name for p in palettes], [p.name for p in palettes]


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "ico.lua", data), name
        count = 200 if full else 8
        assert_survives_damage("ico", data, tmp_path, cuts=count, flips=count)
