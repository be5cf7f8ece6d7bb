"""The dds template against Pillow (size, pixel format, where the first
surface starts) and ImageMagick's identify (compression), with every mip
level's size and the surfaces filling the file, on textures ImageMagick
and Pillow write, plus small DX10 and cube-map textures built here."""
import shutil
import struct

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

Image = pytest.importorskip("PIL.Image")

pytestmark = pytest.mark.skipif(not shutil.which("convert"), reason="ImageMagick is missing")

MAGICK = {
    "im-dxt1-mips.dds": ["-size", "64x32", "gradient:red-blue", "-define", "dds:compression=dxt1",
                         "-define", "dds:mipmaps=3"],
    "im-dxt5.dds": ["-size", "40x24", "gradient:red-blue", "-alpha", "on", "-define", "dds:compression=dxt5",
                    "-define", "dds:mipmaps=0"],
    "im-rgb.dds": ["-size", "30x20", "gradient:red-blue", "-define", "dds:compression=none",
                   "-define", "dds:mipmaps=0"],
    "im-rgb-mips.dds": ["-size", "30x20", "gradient:red-blue", "-define", "dds:compression=none"],
}


def dds_header(width, height, mips, fourcc, caps2=0, flags_extra=0):
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000 | (0x20000 if mips > 1 else 0) | flags_extra
    pixel_format = struct.pack("<II4s5I", 32, 0x4, fourcc, 0, 0, 0, 0, 0)
    caps = 0x1000 | (0x400008 if mips > 1 else 0) | (0x8 if caps2 else 0)
    return b"DDS " + struct.pack("<7I", 124, flags, height, width, 0, 0, mips) + b"\0" * 44 + pixel_format \
        + struct.pack("<5I", caps, caps2, 0, 0, 0)


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dds")
    files = {}
    for name, args in MAGICK.items():
        tool("convert", *args, folder / name)
        files[name] = folder / name
    Image.new("RGBA", (13, 7), (1, 2, 3, 4)).save(folder / "pil-rgba.dds")
    Image.new("RGB", (13, 7), (1, 2, 3)).save(folder / "pil-rgb.dds")
    files["pil-rgba.dds"] = folder / "pil-rgba.dds"
    files["pil-rgb.dds"] = folder / "pil-rgb.dds"
    # BC7 in a DX10 header, 8x8 with two levels: 4 blocks and 1 block of 16 bytes.
    dx10 = dds_header(8, 8, 2, b"DX10") + struct.pack("<5I", 98, 3, 0, 1, 0) + bytes(range(80))
    (folder / "dx10-bc7.dds").write_bytes(dx10)
    files["dx10-bc7.dds"] = folder / "dx10-bc7.dds"
    # A DXT1 cube map: six faces of 8x8 with two levels (4 + 1 blocks of 8 bytes each).
    cube = dds_header(8, 8, 2, b"DXT1", caps2=0x200 | 0xFC00) + b"\x11" * (6 * 40)
    (folder / "cube-dxt1.dds").write_bytes(cube)
    files["cube-dxt1.dds"] = folder / "cube-dxt1.dds"
    return files


def mips(listing):
    return [l for l in listing.lines if (l.name or "").startswith("Mip[")]


@pytest.mark.parametrize("name", list(MAGICK) + ["pil-rgba.dds", "pil-rgb.dds", "dx10-bc7.dds"])
def test_matches_pillow(made, name):
    path = made[name]
    size = path.stat().st_size
    listing = run("dds", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    image = Image.open(path)
    width, height = image.size
    assert (listing.field("Width").number_value(), listing.field("Height").number_value()) == (width, height)
    decoder, _, offset, args = image.tile[0]
    levels = mips(listing)
    if decoder == "bcn":
        assert levels[0].offset == offset
        block = 8 if args[0] in (1, 4) else 16
        first = ((width + 3) // 4) * ((height + 3) // 4) * block
    else:
        # Pillow reads stored pixels from a copy: they must be the bytes of the first level.
        first = width * height * len(args[0])
        at = levels[0].offset
        assert path.read_bytes()[at:at + first] == image.tobytes("raw", args[0])
    assert levels[0].comment == f"{width} x {height}, {first} bytes"
    # The levels halve down to 1 and fill the file to its end.
    for n, line in enumerate(levels):
        w, h = max(1, width >> n), max(1, height >> n)
        assert line.comment.startswith(f"{w} x {h}, ")
    last = levels[-1]
    assert last.offset + int(last.comment.split(", ")[1].split()[0]) == size
    if name.startswith("im-"):
        compression = tool("identify", "-format", "%C", path).stdout.decode()
        fourcc = listing.field("FourCC").value.strip('"')
        assert fourcc == {"DXT1": "DXT1", "DXT5": "DXT5", "None": "\\x00\\x00\\x00\\x00"}[compression]


def test_cube_map_faces(made):
    listing = run("dds", made["cube-dxt1.dds"])
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    faces = [l for l in listing.headers() if (l.name or "").startswith("Face[")]
    assert [f.name for f in faces] == ["Face[+X]", "Face[-X]", "Face[+Y]", "Face[-Y]", "Face[+Z]", "Face[-Z]"]
    assert [l.offset for l in mips(listing)] == [128 + 40 * (i // 2) + (32 if i % 2 else 0) for i in range(12)]


def test_missing_and_extra_data_are_shown(made, tmp_path):
    data = made["im-dxt1-mips.dds"].read_bytes()
    (tmp_path / "cut.dds").write_bytes(data[:-20])
    listing = run("dds", tmp_path / "cut.dds")
    assert listing.exit == 0
    assert any("the file ends" in l.text for l in listing.warnings())
    (tmp_path / "long.dds").write_bytes(data + b"\0" * 7)
    listing = run("dds", tmp_path / "long.dds")
    assert listing.field("Trailing[7]").comment == "after the last surface"


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "dds", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "dds.lua", data), name
        count = 120 if full else 8
        assert_survives_damage("dds", data, tmp_path, cuts=count, flips=count)
