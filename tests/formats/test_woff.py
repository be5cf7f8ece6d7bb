"""The woff template against fontTools' WOFF reader (header, table
directory) and zlib (what each compressed table and the metadata inflate
to), on fonts that fontTools, sfnt2woff (with metadata and a private block)
and sfnt2woff-zopfli make from Debian's TrueType and CFF fonts."""
import shutil
import zlib
from pathlib import Path

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures
from folds import in_fold

pytest.importorskip("fontTools")
from fontTools import subset  # noqa: E402
from fontTools.ttLib import TTFont  # noqa: E402
from fontTools.ttLib.sfnt import SFNTReader  # noqa: E402

DEJAVU = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
FREESANS = Path("/usr/share/fonts/opentype/freefont/FreeSans.otf")
METADATA = b'<?xml version="1.0" encoding="UTF-8"?>\n<metadata version="1.0">\n' \
           b'<uniqueid id="org.example.fieldscope.test"/>\n<vendor name="Example"/>\n</metadata>\n'


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    if not DEJAVU.exists() or not FREESANS.exists():
        pytest.skip("fonts-dejavu-core or fonts-freefont-otf is missing")
    folder = tmp_path_factory.mktemp("woff")
    files = {}
    font = TTFont(str(DEJAVU))
    font.flavor = "woff"
    font.save(str(folder / "dejavu-fonttools.woff"))
    files["dejavu-fonttools"] = folder / "dejavu-fonttools.woff"
    subset.main([str(FREESANS), "--text=Fieldscope", "--flavor=woff", f"--output-file={folder / 'cff-subset.woff'}"])
    files["cff-subset"] = folder / "cff-subset.woff"
    subset.main([str(DEJAVU), "--text=Fieldscope", f"--output-file={folder / 'sans.ttf'}"])
    (folder / "meta.xml").write_bytes(METADATA)
    (folder / "private.dat").write_bytes(bytes(range(256)) * 3)
    if shutil.which("sfnt2woff"):
        tool("sfnt2woff", "-v", "3.7", "-m", folder / "meta.xml", "-p", folder / "private.dat", folder / "sans.ttf")
        files["sfnt2woff-meta"] = (folder / "sans.woff").rename(folder / "sfnt2woff-meta.woff")
    if shutil.which("sfnt2woff-zopfli"):
        shutil.copy(FREESANS, folder / "free.otf")
        tool("sfnt2woff-zopfli", folder / "free.otf")
        files["zopfli-otf"] = folder / "free.woff"
    return files


NAMES = ["dejavu-fonttools", "cff-subset", "sfnt2woff-meta", "zopfli-otf"]


@pytest.mark.parametrize("name", NAMES)
def test_matches_fonttools(made, name):
    if name not in made:
        pytest.skip(f"{name}: its producer is missing")
    path = made[name]
    data = path.read_bytes()
    listing = run("woff", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    reader = SFNTReader(open(path, "rb"))
    for field, value in [("Length", reader.length), ("NumTables", reader.numTables),
                         ("TotalSfntSize", reader.totalSfntSize), ("MajorVersion", reader.majorVersion),
                         ("MinorVersion", reader.minorVersion), ("MetaOffset", reader.metaOffset),
                         ("MetaLength", reader.metaLength), ("MetaOrigLength", reader.metaOrigLength),
                         ("PrivOffset", reader.privOffset), ("PrivLength", reader.privLength)]:
        assert listing.field(field).number_value() == value, field
    assert listing.field("Flavor").number_value() == int.from_bytes(reader.sfntVersion.encode("latin-1"), "big")

    listed = [{l.name: l for l in in_fold(listing, header)} for header in listing.headers()
              if (header.name or "").startswith("Table[")]
    tags = [e["Tag[4]"].value.strip('"') for e in listed]
    assert sorted(tags) == sorted(reader.tables)
    for fields, tag in zip(listed, tags):
        entry = reader.tables[tag]
        assert fields["Offset"].number_value() == entry.offset
        assert fields["CompLength"].number_value() == entry.length
        assert fields["OrigLength"].number_value() == entry.origLength
        assert fields["OrigChecksum"].number_value() == entry.checkSum

    # Each table where the directory puts it; a compressed one inflates as zlib says.
    for tag, entry in reader.tables.items():
        header = [l for l in listing.headers() if l.offset == entry.offset and l.name == tag.strip()]
        assert len(header) == 1, tag
        body = listing.lines[listing.lines.index(header[0]) + 1]
        if entry.length < entry.origLength:
            inflated = zlib.decompress(data[entry.offset:entry.offset + entry.length])
            assert body.comment == f"inflates to {len(inflated)} bytes"
        else:
            assert body.comment == "checksum matches"
    if reader.metaLength:
        meta = listing.lines[listing.lines.index(listing.field("Metadata")) + 1]
        assert meta.offset == reader.metaOffset
        inflated = zlib.decompress(data[reader.metaOffset:reader.metaOffset + reader.metaLength])
        assert inflated == METADATA and meta.comment == f"inflates to {len(inflated)} bytes"
    if reader.privLength:
        assert listing.field("PrivateData").offset == reader.privOffset


def test_damage_inside_tables_is_shown(made, tmp_path):
    """A changed byte in a stored table breaks its checksum; one in a
    deflate stream or a wrong length breaks the inflated size; a file cut
    short contradicts Length."""
    path = made["cff-subset"]
    data = path.read_bytes()
    reader = SFNTReader(open(path, "rb"))
    stored = next(e for e in reader.tables.values() if e.length == e.origLength and e.length >= 8)
    packed = max(reader.tables.values(), key=lambda e: e.length if e.length < e.origLength else 0)
    bad = bytearray(data)
    bad[stored.offset + 5] ^= 0x40
    bad[packed.offset + packed.length // 2: packed.offset + packed.length // 2 + 8] = b"\xff" * 8
    (tmp_path / "bad.woff").write_bytes(bytes(bad))
    listing = run("woff", tmp_path / "bad.woff")
    assert_clean(listing)
    warned = " ".join(l.text for l in listing.warnings())
    assert "does not match the directory's" in warned
    assert "damaged deflate data" in warned or "inflates to" in warned

    (tmp_path / "cut.woff").write_bytes(data[:-100])
    listing = run("woff", tmp_path / "cut.woff")
    assert listing.exit == 0
    assert listing.field("Length").comment == f"the file has {len(data) - 100} bytes"


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "woff", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "woff.lua", data), name
        count = 120 if full else 10
        assert_survives_damage("woff", data, tmp_path, cuts=count, flips=count)
