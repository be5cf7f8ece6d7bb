"""The tiff template against tiffdump (every IFD's offset and next offset,
every entry's tag, type, count and single values) and exiftool -v3 (the
EXIF and GPS sub-IFDs), on files made by ImageMagick, tiffcp (both byte
orders, BigTIFF, several pages) and exiftool."""
import re
import shutil

import pytest

import signatures
from folds import blocks
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool


def need(*names):
    for name in names:
        if not shutil.which(name):
            pytest.skip(f"{name} is not installed")


def convert(*options, pages=1):
    def make(path):
        need("convert")
        images = [f"gradient:{c}" for c in ("red-blue", "green-yellow", "black-white")[:pages]]
        tool("convert", "-size", "40x30", *images, *options, path)
    return make


def tiffcp(option, source):
    def make(path):
        need("tiffcp")
        original = path.with_suffix(".in.tif")
        source(original)
        tool("tiffcp", option, original, path)
    return make


def with_exif(path):
    convert("-compress", "none")(path)
    need("exiftool")
    tool("exiftool", "-q", "-overwrite_original", "-Make=Maker", "-ExposureTime=1/60", "-ISO=200",
         "-GPSLatitude=51.5", "-GPSLatitudeRef=N", "-GPSLongitude=0.1", "-GPSLongitudeRef=W", path)


MAKERS = {
    "little-lzw": convert("-compress", "lzw"),
    "big-endian": tiffcp("-B", convert("-compress", "zip")),
    "pages": convert("-compress", "none", pages=3),
    "bigtiff": tiffcp("-8", convert("-compress", "none", pages=2)),
    "exif": with_exif,
}


def made(kind, tmp_path):
    path = tmp_path / f"{kind}.tif"
    MAKERS[kind](path)
    return path


def tiffdump(path):
    """[(offset, next, [(tag, type, count, values)])] per directory."""
    need("tiffdump")
    out = tool("tiffdump", path).stdout.decode("latin-1")
    directories = []
    for line in out.splitlines():
        m = re.match(r"Directory \d+: offset (\d+) \(0x[0-9a-f]+\) next (\d+)", line)
        if m:
            directories.append((int(m[1]), int(m[2]), []))
            continue
        # Tags tiffdump knows: "Name (256) SHORT (3) 1<64>"; others: "34665 (0x8769) LONG (4) 1<306>".
        m = re.match(r"(?:.* \((\d+)\)|(\d+) \(0x[0-9a-f]+\)) \w+ \((\d+)\) (\d+)<(.*)>", line)
        if m and directories:
            directories[-1][2].append((int(m[1] or m[2]), int(m[3]), int(m[4]), m[5]))
    return directories


def ifds(listing):
    return [b for b in blocks(listing, "") if b.header.type == "struct" and re.fullmatch(r"IFD\d+", b.header.name)]


@pytest.mark.parametrize("kind", MAKERS)
def test_directories_match_tiffdump(kind, tmp_path):
    path = made(kind, tmp_path)
    expected = tiffdump(path)
    listing = run("tiff", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    listed = ifds(listing)
    assert [b.offset for b in listed] == [offset for offset, _, _ in expected]
    for block, (offset, following, entries) in zip(listed, expected):
        assert block.field("NextIfdOffset").number_value() == following
        shown = [b for b in block.blocks("") if b.header.type == "entry"]
        assert [(b.field("Tag").number_value(), b.field("Type").number_value(), b.field("Count").number_value())
                for b in shown] == [e[:3] for e in entries]
        for entry, (tag, typ, count, values) in zip(shown, entries):
            if count == 1 and typ in (1, 3, 4, 8, 9, 16):
                assert entry.header.comment.split()[0] == values.strip()
    header = blocks(listing, "TiffHeader")[0]
    assert header.field("Magic").number_value() == (43 if kind == "bigtiff" else 42)
    assert header.field("ByteOrder[2]").value == ('"MM"' if kind == "big-endian" else '"II"')


def test_exif_and_gps_sub_directories(tmp_path):
    path = made("exif", tmp_path)
    need("exiftool")
    out = tool("exiftool", "-v3", path).stdout.decode("latin-1")
    counts = dict(re.findall(r"\+ \[(\w+) directory with (\d+) entries", out))
    listing = run("tiff", path)
    assert_clean(listing)
    pointers = {t: v for _, _, entries in tiffdump(path) for t, _, _, v in entries}
    for name, tag, exif_name in (("ExifIFD", 34665, "ExifIFD"), ("GPSIFD", 34853, "GPS")):
        block = [b for b in blocks(listing, name) if b.header.type == "struct"][0]
        assert block.offset == int(pointers[tag])
        assert block.field("EntryCount").number_value() == int(counts[exif_name])
    names = {b.header.name: b.header.comment for b in blocks(listing, "") if b.header.type == "entry"}
    assert names["Make"] == '"Maker"' and names["ExposureTime"] == "1/60" and names["ISOSpeedRatings"] == "200"
    assert names["GPSLatitudeRef"] == '"N"' and names["GPSLongitudeRef"] == '"W"'


def test_loop_in_the_ifd_chain_is_reported(tmp_path):
    path = made("pages", tmp_path)
    data = bytearray(path.read_bytes())
    expected = tiffdump(path)
    # Point the last IFD's next offset back at the first.
    last, _, entries = expected[-1]
    at = last + 2 + 12 * len(entries)
    data[at:at + 4] = expected[0][0].to_bytes(4, "little")
    path.write_bytes(bytes(data))
    listing = run("tiff", path)
    assert_clean(listing)
    assert len(ifds(listing)) == len(expected)
    assert [l.text.strip() for l in listing.warnings()] == \
        [f"// IFD{len(expected)} at 0x{expected[0][0]:08x} was listed already: a loop"]


@pytest.mark.parametrize("kind", ["big-endian", "bigtiff", "exif"])
def test_damaged_files(kind, tmp_path, full):
    data = made(kind, tmp_path).read_bytes()
    count = 96 if full else 12
    assert_survives_damage("tiff", data, tmp_path, cuts=count, flips=count)


@pytest.mark.parametrize("kind", ["little-lzw", "big-endian", "bigtiff"])
def test_signature_matches(kind, tmp_path):
    assert signatures.matches(TEMPLATES / "tiff.lua", made(kind, tmp_path).read_bytes())


def image_first(kind, path):
    """Files whose IFD comes before the image data, so a cut copy keeps
    its directory: tifffile (strips; tiles in BigTIFF) and Pillow."""
    if kind == "pillow":
        Image = pytest.importorskip("PIL.Image")
        Image.new("RGB", (64, 48), "red").save(path)
        return
    tifffile = pytest.importorskip("tifffile")
    numpy = pytest.importorskip("numpy")
    pixels = numpy.arange(64 * 48 * 3, dtype=numpy.uint16).reshape(48, 64, 3)
    if kind == "tifffile-strips":
        tifffile.imwrite(path, pixels, rowsperstrip=8)
    else:
        tifffile.imwrite(path, pixels, bigtiff=True, tile=(16, 16))


@pytest.mark.parametrize("kind, offsets_tag, counts_tag, what", [
    ("tifffile-strips", 273, 279, "strips"),
    ("pillow", 273, 279, "strips"),
    ("tifffile-bigtiff-tiles", 324, 325, "tiles"),
])
def test_image_data_past_the_end(kind, offsets_tag, counts_tag, what, tmp_path):
    path = tmp_path / f"{kind}.tif"
    image_first(kind, path)
    (_, _, entries), = tiffdump(path)
    values = {tag: [int(v) for v in text.split()] for tag, _, _, text in entries if tag in (offsets_tag, counts_tag)}
    offsets, counts = values[offsets_tag], values[counts_tag]
    listing = run("tiff", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()

    cut = (offsets[-1] + offsets[0]) // 2 if len(offsets) > 1 else offsets[0] + counts[0] // 2
    path.write_bytes(path.read_bytes()[:cut])
    listing = run("tiff", path)
    assert_clean(listing)
    past = [k for k, (o, c) in enumerate(zip(offsets, counts)) if o + c > cut]
    first = past[0]
    assert [l.text.strip() for l in listing.warnings()] == [
        f"// {len(past)} of {len(offsets)} {what} run past the end of the file: {what[:-1]} {first} at "
        f"0x{offsets[first]:08x}, {counts[first]} bytes, {offsets[first] + counts[first] - cut} of them past the end"]
