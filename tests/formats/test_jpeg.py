"""The jpeg template against exiftool -v3 (every marker segment with its
length and data offset, every EXIF entry with its tag and the offset of its
value, the IFDs with their entry counts, Adobe and ICC fields) on images
made by ImageMagick, exiftool and PIL; plus a file cut inside the scan
data, a long run of fill bytes and a missing EOI."""
import re
import shutil
import time

import pytest
from PIL import Image

import signatures
from folds import blocks
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool


def need(name):
    if not shutil.which(name):
        pytest.skip(f"{name} is not installed")


def convert(*args):
    def make(path):
        need("convert")
        tool("convert", "-size", "64x48", "gradient:red-blue", *args, path)
    return make


def with_metadata(path):
    convert("-quality", "80")(path)
    need("exiftool")
    tool("exiftool", "-q", "-overwrite_original", "-Make=Maker", "-Model=Model X", "-Orientation#=6",
         "-ExposureTime=1/125", "-FNumber=2.8", "-DateTimeOriginal=2024:01:02 03:04:05",
         "-GPSLatitude=12.5", "-GPSLatitudeRef=N", "-GPSAltitude=100", "-XMP-dc:Title=A title",
         "-Comment=a comment", path)


def with_icc(path):
    from PIL import ImageCms
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    exif = Image.Exif()
    exif[0x010F] = "PIL maker"
    Image.new("RGB", (32, 24), (9, 90, 200)).save(path, icc_profile=profile, exif=exif.tobytes())


MAKERS = {
    "metadata": with_metadata,
    "progressive": convert("-interlace", "JPEG"),
    "grey": convert("-colorspace", "Gray"),
    "cmyk": convert("-colorspace", "CMYK"),
    "icc-exif": with_icc,
}


def exiftool_v3(path):
    """Segments [(name, data length, data offset)], EXIF entries
    [(directory, tag, value offset)] and directories {name: entries}."""
    need("exiftool")
    lines = tool("exiftool", "-v3", path).stdout.decode("latin-1").splitlines()
    segments, entries, directories = [], [], {}
    stack = []
    for i, line in enumerate(lines):
        m = re.match(r"JPEG (\w+) \((\d+) bytes\):", line)
        if m:
            offset = int(re.match(r"\s+([0-9a-f]+):", lines[i + 1])[1], 16)
            segments.append((m[1], int(m[2]), offset))
            stack = []
            continue
        m = re.match(r"JPEG (\w+)$", line)
        if m:
            segments.append((m[1], None, None))
            continue
        m = re.match(r"([ |]*)\+ \[(\w+) directory(?: with (\d+) entries)?", line)
        if m:
            depth = m[1].count("|")
            del stack[depth:]
            stack.append(m[2])
            if m[3]:
                directories[m[2]] = int(m[3])
            continue
        m = re.match(r"([ |]*)- Tag 0x([0-9a-f]{4}) \((\d+) bytes", line)
        if m and stack:
            depth = m[1].count("|") - 1
            offset = int(re.match(r"[ |]*([0-9a-f]+):", lines[i + 1])[1], 16)
            entries.append((stack[min(depth, len(stack) - 1)], int(m[2], 16), offset))
    return segments, entries, directories


def ifd(listing, name):
    """The IFD of that name (an entry pointing to it has the same name)."""
    return [b for b in blocks(listing, name) if b.header.type == "struct"][0]


def made(kind, tmp_path):
    path = tmp_path / f"{kind}.jpg"
    MAKERS[kind](path)
    return path


@pytest.mark.parametrize("kind", MAKERS)
def test_segments_and_exif_match_exiftool(kind, tmp_path):
    path = made(kind, tmp_path)
    segments, entries, directories = exiftool_v3(path)
    listing = run("jpeg", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    shown = [(b.header.name, b.field("Length").number_value() - 2, b.offset + 4)
             for b in blocks(listing, "") if b.header.type == "segment"]
    # exiftool gives no length for scan headers.
    assert [s[0] for s in shown] == [s[0] for s in segments if s[0] != "EOI"]
    assert [s for s in shown if s[0] != "SOS"] == [s for s in segments if s[1] is not None]
    # The scan follows its header, the image ends with EOI.
    assert listing.named("EOI") and listing.named("EOI")[0].offset == len(path.read_bytes()) - 2
    assert [s[0] for s in segments][-2:] == ["SOS", "EOI"]

    with Image.open(path) as im:
        frame = [b for b in blocks(listing, "SOF")][0]
        assert (frame.field("Width").number_value(), frame.field("Height").number_value()) == im.size
        assert frame.field("Components").number_value() == len(im.getbands())

    names = {"IFD0": "IFD0", "ExifIFD": "ExifIFD", "GPS": "GPSIFD", "InteropIFD": "InteropIFD", "IFD1": "IFD1"}
    entries = [e for e in entries if e[0] in names]
    headers = blocks(listing, "TiffHeader")
    if not entries:
        assert not headers
        return
    base = headers[0].offset
    for directory, count in directories.items():
        if directory in names:
            assert ifd(listing, names[directory]).field("EntryCount").number_value() == count
    checked = 0
    for directory, tag, offset in entries:
        entry = [b for b in ifd(listing, names[directory]).blocks("") if b.header.type == "entry"
                 and b.field("Tag").number_value() == tag][0]
        if entry.named("ValueOffset"):
            assert base + entry.field("ValueOffset").number_value() == offset
        else:
            assert entry.field("Value").offset == offset
        checked += 1
    assert checked == len(entries) > 0


def test_exif_values(tmp_path):
    path = made("metadata", tmp_path)
    listing = run("jpeg", path)
    with Image.open(path) as im:
        exif = im.getexif()
        sub = exif.get_ifd(0x8769)
    comment = {b.header.name: b.header.comment for b in blocks(listing, "") if b.header.type == "entry"}
    assert comment["Make"] == f'"{exif[0x010F]}"' and comment["Model"] == f'"{exif[0x0110]}"'
    assert comment["Orientation"] == "6 (right top)" and exif[0x0112] == 6
    assert comment["ExposureTime"] == "1/125" and float(sub[0x829A]) == 1 / 125
    assert comment["DateTimeOriginal"] == f'"{sub[0x9003]}"'
    assert comment["GPSLatitude"] == "12/1, 30/1, 0/1"
    xmp = [l for l in listing.lines if l.name and l.name.startswith("XmpPacket[")]
    assert len(xmp) == 1 and xmp[0].value.startswith('"<?xpacket begin=')


def test_adobe_and_icc_fields(tmp_path):
    cmyk = run("jpeg", made("cmyk", tmp_path))
    assert cmyk.field("ColourTransform").number_value() == 2      # exiftool: ColorTransform = 2
    path = made("icc-exif", tmp_path)
    listing = run("jpeg", path)
    with Image.open(path) as im:
        profile = im.info["icc_profile"]
    header = blocks(listing, "IccProfileHeader")[0]
    assert header.field("ProfileSize").number_value() == len(profile)
    assert header.field("DeviceClass[4]").value == f'"{profile[12:16].decode()}"'
    assert header.field("FileSignature[4]").value == '"acsp"'
    tags = [b.header.name for b in blocks(listing, "") if b.header.type == "tag"]
    count = int.from_bytes(profile[128:132], "big")
    assert tags == [profile[132 + 12 * i:136 + 12 * i].decode() for i in range(count)]


def test_cut_inside_the_scan(tmp_path):
    path = made("metadata", tmp_path)
    data = path.read_bytes()
    listing = run("jpeg", path)
    scan = listing.field([l.name for l in listing.lines if l.name and l.name.startswith("EntropyCodedData[")][0])
    cut_at = scan.offset + 40
    path.write_bytes(data[:cut_at])
    listing = run("jpeg", path)
    assert_clean(listing)
    cut = [l for l in listing.lines if l.name and l.name.startswith("EntropyCodedData[")]
    assert len(cut) == 1 and cut[0].name == "EntropyCodedData[40]" and cut[0].offset == scan.offset
    assert [l.text.strip() for l in listing.warnings()] == ["// no EOI marker: the image is cut short"]


def test_long_run_of_fill_bytes(tmp_path):
    path = made("grey", tmp_path)
    data = path.read_bytes()
    fill = 3 << 20
    path.write_bytes(data[:-2] + b"\xff" * fill + data[-2:])
    started = time.monotonic()
    listing = run("jpeg", path, timeout=20)
    assert time.monotonic() - started < 15
    assert_clean(listing)
    assert not listing.warnings()
    scan = [l for l in listing.lines if l.name and l.name.startswith("EntropyCodedData[")][0]
    original = run("jpeg", made("grey", tmp_path))
    assert scan.name == [l.name for l in original.lines if l.name and l.name.startswith("EntropyCodedData[")][0]
    # The fill bytes belong to the marker after them: one line, then EOI.
    fills = [l for l in listing.lines if l.name and l.name.startswith("Fill[")]
    assert [(l.name, l.offset) for l in fills] == [(f"Fill[{fill}]", len(data) - 2)]
    assert listing.field("EOI").offset == len(data) - 2 + fill


@pytest.mark.parametrize("kind", ["metadata", "progressive", "icc-exif"])
def test_damaged_images(kind, tmp_path, full):
    data = made(kind, tmp_path).read_bytes()
    count = 96 if full else 12
    assert_survives_damage("jpeg", data, tmp_path, cuts=count, flips=count)


def test_signature_matches(tmp_path):
    assert signatures.matches(TEMPLATES / "jpeg.lua", made("grey", tmp_path).read_bytes())
