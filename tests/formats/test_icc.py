"""The icc template against exiftool (header fields, every tag's signature,
type and where its data lies, decoded values) and Pillow's ImageCms (version,
class, colour spaces, description), on the profiles of icc-profiles-free and
profiles that Pillow's LittleCMS makes (version 4, mluc, para)."""
import json
import re
import shutil
from pathlib import Path

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not shutil.which("exiftool"), reason="exiftool (libimage-exiftool-perl) is missing")
ImageCms = pytest.importorskip("PIL.ImageCms")

FREE = Path("/usr/share/color/icc")


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("icc")
    files = {}
    for name in ["sRGB.icc", "Gray.icc", "LStar-RGB.icc", "ITULab.icc", "compatibleWithAdobeRGB1998.icc"]:
        if (FREE / name).exists():
            files[name] = FREE / name
    for kind in ["sRGB", "LAB", "XYZ"]:
        path = folder / f"lcms-{kind}.icc"
        path.write_bytes(ImageCms.ImageCmsProfile(ImageCms.createProfile(kind)).tobytes())
        files[path.name] = path
    return files


NAMES = ["sRGB.icc", "Gray.icc", "LStar-RGB.icc", "ITULab.icc", "compatibleWithAdobeRGB1998.icc",
         "lcms-sRGB.icc", "lcms-LAB.icc", "lcms-XYZ.icc"]


def exif_tags(path):
    """(signature, size, type, offset of the data exiftool dumps) of each tag."""
    out = tool("exiftool", "-v3", path).stdout.decode("latin-1").splitlines()
    tags = []
    for i, line in enumerate(out):
        m = re.search(r"- Tag '(.{4})' \((\d+) bytes, type '(.{4})'\)", line)
        if m:
            at = re.match(r"\s*([0-9a-f]+):", out[i + 1])
            tags.append((m.group(1), int(m.group(2)), m.group(3), int(at.group(1), 16) if at else None))
    return tags


@pytest.mark.parametrize("name", NAMES)
def test_header_matches_exiftool_and_pillow(made, name):
    if name not in made:
        pytest.skip("icc-profiles-free is missing")
    path = made[name]
    listing = run("icc", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    info = json.loads(tool("exiftool", "-j", "-n", path).stdout)[0]
    assert listing.field("ProfileSize").number_value() == info["FileSize"]
    assert listing.field("DeviceClass[4]").value == f'"{info["ProfileClass"]}"'
    assert listing.field("DeviceClass[4]").offset == 12
    assert listing.field("ColourSpace[4]").value == f'"{info["ColorSpaceData"]}"'
    assert listing.field("ConnectionSpace[4]").value == f'"{info["ProfileConnectionSpace"]}"'
    assert listing.field("FileSignature[4]").offset == 36
    assert listing.field("RenderingIntent").number_value() == info["RenderingIntent"]
    date = [int(v) for v in re.split(r"[: ]", info["ProfileDateTime"])]
    fields = ["Year", "Month", "Day", "Hour", "Minute", "Second"]
    assert [listing.field(f).number_value() for f in fields] == date
    illuminant = [float(v) for v in info["ConnectionSpaceIlluminant"].split()]
    for axis, value in zip("XYZ", illuminant):
        assert abs(float(listing.field(axis).comment) - value) < 1e-4

    profile = ImageCms.getOpenProfile(str(path)).profile
    version = listing.field("Version").comment
    assert version.startswith(str(profile.version).split(".")[0] + "." + str(profile.version).split(".")[1][0])
    assert listing.field("DeviceClass[4]").value.strip('"') == profile.device_class


@pytest.mark.parametrize("name", NAMES)
def test_tags_match_exiftool(made, name):
    if name not in made:
        pytest.skip("icc-profiles-free is missing")
    path = made[name]
    data = path.read_bytes()
    listing = run("icc", path)
    count = int.from_bytes(data[128:132], "big")
    assert listing.field("TagCount").number_value() == count
    table = []
    for i in range(count):
        entry = listing.field(f"Tag[{i}]")
        assert entry.offset == 132 + 12 * i
        sig = listing.field("Signature[4]", i).value.strip('"')
        offset = listing.field("Offset", i).number_value()
        size = listing.field("Size", i).number_value()
        table.append((sig, offset, size))
    shown = {l.offset: l for l in listing.headers() if l.type == "tag"}
    for sig, size, kind, dumped in exif_tags(path):
        entry = [t for t in table if t[0] == sig]
        assert len(entry) == 1, sig
        _, offset, length = entry[0]
        if kind not in ("mluc",):
            assert length == size
        if dumped is not None:
            assert offset <= dumped < offset + length
        tag = shown[offset]
        assert f"type '{kind}'" in tag.comment
        assert tag.name == sig or sig in tag.comment   # shared data is shown once, naming every tag


@pytest.mark.parametrize("name", ["sRGB.icc", "lcms-sRGB.icc"])
def test_decoded_values(made, name):
    if name not in made:
        pytest.skip("icc-profiles-free is missing")
    path = made[name]
    listing = run("icc", path)
    info = json.loads(tool("exiftool", "-j", "-n", path).stdout)[0]
    profile = ImageCms.getOpenProfile(str(path)).profile
    description = [l for l in listing.headers() if l.name == "desc"][0]
    start = listing.lines.index(description)
    inside = listing.lines[start + 1:start + 16]
    texts = [l.value.strip('"') for l in inside if (l.name or "").startswith("Ascii[")] + \
        [l.comment.strip('"') for l in inside if l.type == "record"]
    assert profile.profile_description in texts
    assert info["ProfileDescription"] in texts
    white = [l for l in listing.headers() if l.name == "wtpt"][0]
    start = listing.lines.index(white)
    xyz = [float(l.comment) for l in listing.lines[start + 1:start + 8] if l.name in ("X", "Y", "Z")]
    expected = [float(v) for v in info["MediaWhitePoint"].split()]
    assert all(abs(a - b) < 1e-4 for a, b in zip(xyz, expected)) and len(xyz) == 3


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "icc.lua", data), name
        if not full and name not in ("sRGB.icc", "lcms-sRGB.icc", "lcms-LAB.icc"):
            continue
        count = 200 if full else 8
        assert_survives_damage("icc", data, tmp_path, cuts=count, flips=count)
