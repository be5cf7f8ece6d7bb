"""The tga template against Pillow and ImageMagick's identify (size, image
type, depth, colour map, image ID, compression), with the RLE packets
counted against the image and the TGA 2.0 footer, on images that
ImageMagick and Pillow write."""
import shutil
import struct

import pytest

from listing import assert_clean, assert_survives_damage, run, tool
import signatures

Image = pytest.importorskip("PIL.Image")

pytestmark = pytest.mark.skipif(not shutil.which("convert"), reason="ImageMagick is missing")

MAGICK = {
    "im-rgb.tga": ["-size", "40x30", "gradient:red-blue"],
    "im-rle.tga": ["-size", "40x30", "gradient:red-blue", "-compress", "RLE"],
    "im-gray.tga": ["-size", "21x13", "gradient:", "-colorspace", "Gray"],
    "im-alpha-rle.tga": ["-size", "17x9", "xc:none", "-fill", "red", "-draw", "point 3,3", "-compress", "RLE"],
}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tga")
    files = {}
    for name, args in MAGICK.items():
        tool("convert", *args, folder / name)
        files[name] = folder / name
    rgba = Image.new("RGBA", (33, 17), (10, 20, 30, 255))
    for x in range(0, 33, 4):
        rgba.putpixel((x, 5), (255, 0, 0, 128))
    rgba.save(folder / "pil-rgba-rle.tga", rle=True, id_section=b"made by Pillow")
    Image.new("L", (9, 9), 77).save(folder / "pil-l.tga")
    palette = Image.new("P", (12, 7), 3)
    palette.putpalette([i % 256 for i in range(48)])
    palette.save(folder / "pil-palette.tga")
    palette.save(folder / "pil-palette-rle.tga", rle=True)
    for name in ("pil-rgba-rle.tga", "pil-l.tga", "pil-palette.tga", "pil-palette-rle.tga"):
        files[name] = folder / name
    return files


TYPES = {"P": (1, 9), "RGB": (2, 10), "RGBA": (2, 10), "L": (3, 11), "LA": (3, 11)}


def packets(listing):
    return [l for l in listing.lines if (l.name or "").startswith("Packet[")]


@pytest.mark.parametrize("name", list(MAGICK) + ["pil-rgba-rle.tga", "pil-l.tga", "pil-palette.tga",
                                                 "pil-palette-rle.tga"])
def test_matches_pillow_and_identify(made, name):
    path = made[name]
    data = path.read_bytes()
    listing = run("tga", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    image = Image.open(path)
    width, height = image.size
    assert listing.field("Width").number_value() == width
    assert listing.field("Height").number_value() == height
    kind = listing.field("ImageType").number_value()
    rle = image.info.get("compression") == "tga_rle"
    assert kind == TYPES[image.mode][rle]
    identify = tool("identify", "-format", "%w %h %[compression]", path).stdout.decode().split()
    assert identify[:2] == [str(width), str(height)] and (identify[2] == "RLE") == rle
    if image.mode == "P":
        assert listing.field("Length").number_value() * 3 == len(image.getpalette())
    if "id_section" in image.info:
        assert listing.field(f"ImageId[{len(image.info['id_section'])}]").value == \
               f'"{image.info["id_section"].decode()}"'

    depth = listing.field("PixelDepth").number_value()
    bytes_per_pixel = (depth + 7) // 8
    if rle:
        listed = packets(listing)
        assert listed[0].offset == listing.field("RlePixelData").offset
        covered = 0
        for line in listed:
            assert line.offset == listed[0].offset + covered
            head = data[line.offset]
            count = head % 128 + 1
            covered += 1 + (bytes_per_pixel if head >= 128 else count * bytes_per_pixel)
            assert line.comment.startswith(("run of " if head >= 128 else "raw, ") + f"{count} pixels")
        assert sum(int(l.comment.split()[-2]) for l in listed) == width * height
    else:
        pixels = listing.field(f"PixelData[{width * height * bytes_per_pixel}]")
        assert pixels.comment == f"{width} x {height} pixels of {bytes_per_pixel} bytes"
    if data.endswith(b"TRUEVISION-XFILE.\0"):
        assert listing.field("Footer").offset == len(data) - 26


def test_extension_area_and_developer_directory(made, tmp_path):
    """A TGA 2.0 file with both optional areas, added to one Pillow wrote."""
    body = made["pil-l.tga"].read_bytes()
    if body.endswith(b"TRUEVISION-XFILE.\0"):
        body = body[:-26]
    ext = struct.pack("<H", 495) + b"Someone".ljust(41, b"\0") + b"A comment".ljust(324, b"\0") \
        + struct.pack("<6H", 7, 14, 2021, 10, 20, 30) + b"Job".ljust(41, b"\0") + struct.pack("<3H", 1, 2, 3) \
        + b"Writer".ljust(41, b"\0") + struct.pack("<H", 123) + b"b" + struct.pack("<I4H3IB", 0, 1, 1, 22, 10,
                                                                                        0, 0, 0, 3)
    assert len(ext) == 495
    developer = struct.pack("<H", 1) + struct.pack("<HII", 40000, 18, 4)
    ext_at, dev_at = len(body), len(body) + len(ext)
    path = tmp_path / "v2.tga"
    path.write_bytes(body + ext + developer + struct.pack("<II", ext_at, dev_at) + b"TRUEVISION-XFILE.\0")
    listing = run("tga", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    assert listing.field("ExtensionArea").offset == ext_at
    assert listing.field("AuthorName[41]").value == '"Someone"'
    assert listing.field("DateTime[6]").comment == "2021-07-14 10:20:30"
    assert listing.field("SoftwareVersion").comment == "1.23"
    assert listing.field("AttributesType").comment == "alpha"
    assert listing.field("DeveloperDirectory").offset == dev_at
    assert listing.field("TagNumber").number_value() == 40000
    assert listing.field("ExtensionOffset").number_value() == ext_at


def test_rle_damage_is_counted(made, tmp_path):
    data = made["pil-rgba-rle.tga"].read_bytes()
    cut = data[:len(data) // 2]
    (tmp_path / "cut.tga").write_bytes(cut)
    listing = run("tga", tmp_path / "cut.tga")
    assert listing.exit == 0
    assert any("the file ends after" in l.text and "pixels" in l.text for l in listing.warnings())
    first = run("tga", made["pil-rgba-rle.tga"]).field("Packet[0]").offset
    bad = bytearray(data)
    bad[first] = 0xFF            # a run of 128 pixels, more than the row had
    (tmp_path / "long.tga").write_bytes(bytes(bad))
    listing = run("tga", tmp_path / "long.tga")
    # The pixels are complete early: what is left before the footer is unaccounted for.
    assert listing.field("Packet[0]").comment == "run of 128 pixels"
    assert any("after the pixel data, and nothing points at them" in l.text for l in listing.warnings())


def test_damage(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "tga", name
        count = 120 if full else 8
        assert_survives_damage("tga", path.read_bytes(), tmp_path, cuts=count, flips=count)
