"""The ttf template against fontTools: table directory (tags, offsets,
lengths, checksums recomputed), head, hhea, maxp, OS/2, name, cmap and post,
on fonts from Debian's font packages (TrueType and CFF OpenType), subsets
made by pyftsubset and a collection that fontTools builds from them."""
import shutil
import struct
from pathlib import Path

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run
import signatures

fontTools = pytest.importorskip("fontTools")
from fontTools.ttLib import TTFont, TTCollection  # noqa: E402
from fontTools.ttLib.sfnt import calcChecksum, readTTCHeader  # noqa: E402
from fontTools import subset  # noqa: E402

DEJAVU = Path("/usr/share/fonts/truetype/dejavu")
FREEFONT = Path("/usr/share/fonts/opentype/freefont")


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("ttf")
    files = {}
    if (DEJAVU / "DejaVuSans.ttf").exists():
        files["DejaVuSans.ttf"] = DEJAVU / "DejaVuSans.ttf"
        for source, name in [("DejaVuSans.ttf", "sans-subset.ttf"), ("DejaVuSans-Bold.ttf", "bold-subset.ttf"),
                             ("DejaVuSansMono.ttf", "mono-subset.ttf")]:
            if (DEJAVU / source).exists():
                subset.main([str(DEJAVU / source), "--text=Fieldscope", f"--output-file={folder / name}"])
                files[name] = folder / name
        parts = [files[n] for n in ("sans-subset.ttf", "bold-subset.ttf", "mono-subset.ttf") if n in files]
        if len(parts) >= 2:
            collection = TTCollection()
            collection.fonts = [TTFont(str(p)) for p in parts]
            collection.save(str(folder / "collection.ttc"), shareTables=True)
            files["collection.ttc"] = folder / "collection.ttc"
    if (FREEFONT / "FreeSans.otf").exists():
        files["FreeSans.otf"] = FREEFONT / "FreeSans.otf"
    return files


NAMES = ["DejaVuSans.ttf", "sans-subset.ttf", "FreeSans.otf", "collection.ttc"]


def fonts_of(path):
    data = path.read_bytes()
    if data[:4] == b"ttcf":
        with open(path, "rb") as f:
            header = readTTCHeader(f)
        return [(offset, TTFont(str(path), fontNumber=i, lazy=True)) for i, offset in enumerate(header.offsetTable)]
    return [(0, TTFont(str(path), lazy=True))]


def table_at(listing, tag, offset):
    lines = [l for l in listing.headers() if l.name == tag.strip() and l.offset == offset and l.level == 0]
    assert len(lines) == 1, f"no table {tag} at {offset:#x}"
    return lines[0]


def inside(listing, header, name):
    start = listing.lines.index(header)
    for line in listing.lines[start + 1:]:
        if line.level <= header.level:
            break
        if line.name == name:
            return line
    raise AssertionError(f"no {name} in {header.name} at {header.offset:#x}")


@pytest.mark.parametrize("name", NAMES)
def test_directory_matches_fonttools(made, name):
    if name not in made:
        pytest.skip(f"{name}: its font package is missing")
    path = made[name]
    data = path.read_bytes()
    listing = run("ttf", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    records = [l for l in listing.headers() if (l.name or "").startswith("TableRecord[")]
    at = 0
    for offset, font in fonts_of(path):
        entries = font.reader.tables
        mine = records[at:at + len(entries)]
        at += len(entries)
        assert [r.offset for r in mine] == [offset + 12 + 16 * i for i in range(len(entries))]
        tags = [data[offset + 12 + 16 * i:offset + 16 + 16 * i].decode("latin-1") for i in range(len(entries))]
        for record, tag in zip(mine, tags):
            entry = entries[tag]
            assert inside(listing, record, "Tag[4]").value == f'"{tag}"'
            assert inside(listing, record, "Offset").number_value() == entry.offset
            assert inside(listing, record, "Length").number_value() == entry.length
            stored = inside(listing, record, "CheckSum")
            assert stored.number_value() == entry.checkSum
            table = bytearray(data[entry.offset:entry.offset + entry.length])
            if tag == "head":
                table[8:12] = b"\0\0\0\0"
            expected = "OK" if calcChecksum(bytes(table)) == entry.checkSum else "mismatch"
            assert stored.comment.startswith(expected)
            table_at(listing, tag, entry.offset)
    assert at == len(records)


@pytest.mark.parametrize("name", NAMES)
def test_tables_match_fonttools(made, name):
    if name not in made:
        pytest.skip(f"{name}: its font package is missing")
    path = made[name]
    listing = run("ttf", path)
    for _, font in fonts_of(path):
        entries = font.reader.tables
        head = table_at(listing, "head", entries["head"].offset)
        assert inside(listing, head, "UnitsPerEm").number_value() == font["head"].unitsPerEm
        assert inside(listing, head, "UnitsPerEm").offset == entries["head"].offset + 18
        assert inside(listing, head, "Created").number_value() == font["head"].created
        assert inside(listing, head, "IndexToLocFormat").number_value() == font["head"].indexToLocFormat
        assert inside(listing, head, "MagicNumber").comment == "OK"

        hhea = table_at(listing, "hhea", entries["hhea"].offset)
        assert inside(listing, hhea, "Ascender").number_value() == font["hhea"].ascent
        assert inside(listing, hhea, "Descender").number_value() == font["hhea"].descent
        assert inside(listing, hhea, "NumberOfHMetrics").number_value() == font["hhea"].numberOfHMetrics

        maxp = table_at(listing, "maxp", entries["maxp"].offset)
        assert inside(listing, maxp, "NumGlyphs").number_value() == font["maxp"].numGlyphs

        os2 = table_at(listing, "OS/2", entries["OS/2"].offset)
        assert inside(listing, os2, "Version").number_value() == font["OS/2"].version
        assert inside(listing, os2, "UsWeightClass").number_value() == font["OS/2"].usWeightClass
        assert inside(listing, os2, "AchVendID[4]").value == f'"{font["OS/2"].achVendID}"'

        post = table_at(listing, "post", entries["post"].offset)
        assert inside(listing, post, "UnderlinePosition").number_value() == font["post"].underlinePosition
        assert inside(listing, post, "ItalicAngle").comment == f"{font['post'].italicAngle:.4f} degrees"

        name_table = table_at(listing, "name", entries["name"].offset)
        start = listing.lines.index(name_table)
        records = [l for l in listing.lines[start:] if (l.name or "").startswith("NameRecord[")
                   and l.level == 1][:len(font["name"].names)]
        assert len(records) == len(font["name"].names)
        for n, (line, record) in enumerate(zip(records, font["name"].names)):
            assert line.offset == entries["name"].offset + 6 + 12 * n
            assert inside(listing, line, "PlatformId").number_value() == record.platformID
            assert inside(listing, line, "NameId").number_value() == record.nameID
            assert inside(listing, line, "LanguageId").number_value() == record.langID
            text = record.toUnicode()
            if all(32 <= ord(c) < 127 for c in text):
                assert line.comment.split(": ", 1)[1] == f'"{text[:80]}"'

        cmap = table_at(listing, "cmap", entries["cmap"].offset)
        start = listing.lines.index(cmap)
        rest = listing.lines[start + 1:]
        inner = rest[:next((i for i, l in enumerate(rest) if l.level == 0), len(rest))]
        platforms = [l.number_value() for l in inner if l.name == "PlatformId"]
        encodings = [l.number_value() for l in inner if l.name == "EncodingId"]
        subtables = font["cmap"].tables
        assert list(zip(platforms, encodings)) == [(t.platformID, t.platEncID) for t in subtables]
        formats = {l.number_value() for l in inner if l.name == "Format"}
        assert formats == {t.format for t in subtables}


def test_collection_shares_tables(made):
    if "collection.ttc" not in made:
        pytest.skip("DejaVu fonts are missing")
    path = made["collection.ttc"]
    listing = run("ttf", path)
    with open(path, "rb") as f:
        header = readTTCHeader(f)
    assert listing.field("NumFonts").number_value() == header.numFonts
    for i, offset in enumerate(header.offsetTable):
        line = listing.field(f"OffsetTable[{i}]")
        assert line.number_value() == offset and line.offset == 12 + 4 * i
        assert [l for l in listing.headers() if l.name == f"Font[{i}]"][0].offset == offset
    # A table shared by several fonts is shown once.
    shown = [(l.name, l.offset) for l in listing.headers() if l.level == 0 and not l.name.startswith(("Font", "Ttc"))]
    assert len(shown) == len(set(shown))
    everything = {(t.strip(), e.offset) for _, font in fonts_of(path) for t, e in font.reader.tables.items()}
    assert set(shown) == everything


def test_damage_and_signature(made, tmp_path, full):
    assert made
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "ttf.lua", data), name
        if len(data) > 200_000 and not full:
            continue
        count = 200 if full else 8
        assert_survives_damage("ttf", data, tmp_path, cuts=count, flips=count)
