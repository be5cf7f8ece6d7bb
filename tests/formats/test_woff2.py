"""The woff2 template against woff2_info (header, table directory with each
entry's offset, flags and lengths, the collection directory) and Brotli
(the stream holds the tables the directory sums up), on fonts that
fontTools and woff2_compress make from Debian's TrueType and CFF fonts,
a collection among them."""
import re
import shutil
from pathlib import Path

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures
from folds import in_fold

pytest.importorskip("fontTools")
brotli = pytest.importorskip("brotli")
from fontTools import subset  # noqa: E402
from fontTools.ttLib import TTCollection, TTFont  # noqa: E402

pytestmark = pytest.mark.skipif(not shutil.which("woff2_info"), reason="woff2_info (package woff2) is missing")

DEJAVU = Path("/usr/share/fonts/truetype/dejavu")
FREESANS = Path("/usr/share/fonts/opentype/freefont/FreeSans.otf")


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    if not (DEJAVU / "DejaVuSans.ttf").exists() or not FREESANS.exists():
        pytest.skip("fonts-dejavu-core or fonts-freefont-otf is missing")
    folder = tmp_path_factory.mktemp("woff2")
    files = {}
    font = TTFont(str(DEJAVU / "DejaVuSans.ttf"))
    font.flavor = "woff2"
    font.save(str(folder / "dejavu-fonttools.woff2"))
    files["dejavu-fonttools"] = folder / "dejavu-fonttools.woff2"
    subset.main([str(FREESANS), "--text=Fieldscope", "--flavor=woff2", f"--output-file={folder / 'cff-subset.woff2'}"])
    files["cff-subset"] = folder / "cff-subset.woff2"
    shutil.copy(DEJAVU / "DejaVuSansMono.ttf", folder / "mono.ttf")
    tool("woff2_compress", folder / "mono.ttf")
    files["mono-woff2_compress"] = folder / "mono.woff2"
    parts = []
    for name in ("DejaVuSans.ttf", "DejaVuSans-Bold.ttf"):
        subset.main([str(DEJAVU / name), "--text=Fieldscope", f"--output-file={folder / name}"])
        parts.append(TTFont(str(folder / name)))
    collection = TTCollection()
    collection.fonts = parts
    collection.save(str(folder / "pair.ttc"), shareTables=True)
    tool("woff2_compress", folder / "pair.ttc")
    files["collection"] = folder / "pair.woff2"
    return files


def woff2_info(path):
    """Header fields, the directory's entries and the collection's fonts."""
    out = tool("woff2_info", path).stdout.decode()
    header = {k: int(v, 0) for k, v in re.findall(r"^(\w+)\s+(0x[0-9a-f]+|\d+)$", out, re.M)}
    entries = [(int(off), int(flags, 16), tag, int(orig), int(tx) if tx else None)
               for off, flags, tag, orig, tx in
               re.findall(r"^\s+\d+\s+(\d+)\s+(0x[0-9a-f]+) (.{4})\s+(\d+)(?:\s+(\d+))?$", out, re.M)]
    fonts = [(int(flavor, 16), [int(i) for i in re.findall(r"\(idx (\d+)\)", body)])
             for flavor, body in re.findall(r"CollectionFontEntry \d+ flavor (0x[0-9a-f]+) \d+ tables\n((?:  .*\n?)*)", out)]
    return header, entries, fonts


@pytest.mark.parametrize("name", ["dejavu-fonttools", "cff-subset", "mono-woff2_compress", "collection"])
def test_matches_woff2_info(made, name):
    path = made[name]
    data = path.read_bytes()
    listing = run("woff2", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    header, entries, fonts = woff2_info(path)
    for field, key in [("Flavor", "flavor"), ("Length", "length"), ("NumTables", "numTables"),
                       ("TotalSfntSize", "totalSfntSize"), ("TotalCompressedSize", "totalCompressedSize"),
                       ("MetaOffset", "metaOffset"), ("PrivLength", "privLength")]:
        assert listing.field(field).number_value() == header[key], field

    shown = [l for l in listing.headers() if (l.name or "").startswith("Table[")]
    assert len(shown) == len(entries)
    for line, (offset, flags, tag, orig, tx) in zip(shown, entries):
        fields = {l.name: l for l in in_fold(listing, line)}
        assert line.offset == offset
        assert line.comment == f"'{tag}'"
        assert fields["Flags"].number_value() == flags
        assert fields["OrigLength"].number_value() == orig
        assert ("TransformLength" in fields) == (tx is not None)
        if tx is not None:
            assert fields["TransformLength"].number_value() == tx

    indexes = [l.number_value() for l in listing.lines if (l.name or "").startswith("Index[")]
    assert indexes == [i for _, idx in fonts for i in idx]
    assert [l.number_value() for l in listing.named("Flavor")[1:]] == [f for f, _ in fonts]

    # The Brotli stream inflates to the tables the directory lists, one after the other.
    stream = listing.field("CompressedData")
    data_line = listing.lines[listing.lines.index(stream) + 1]
    tables = brotli.decompress(data[data_line.offset:data_line.offset + header["totalCompressedSize"]])
    total = sum(tx if tx is not None else orig for _, _, _, orig, tx in entries)
    assert len(tables) == total and stream.comment.endswith(f"{total} bytes")


def test_cut_and_bad_numbers_are_shown(made, tmp_path):
    data = made["dejavu-fonttools"].read_bytes()
    (tmp_path / "cut.woff2").write_bytes(data[:len(data) // 2])
    listing = run("woff2", tmp_path / "cut.woff2")
    assert listing.exit == 0
    assert listing.field("Length").comment == f"the file has {len(data) // 2} bytes"
    assert any("TotalCompressedSize is" in l.text for l in listing.warnings())

    # An OrigLength written with a leading zero byte (0x80) is invalid.
    at = run("woff2", made["dejavu-fonttools"]).field("OrigLength").offset
    bad = bytearray(data)
    bad[at] = 0x80
    (tmp_path / "bad.woff2").write_bytes(bytes(bad))
    listing = run("woff2", tmp_path / "bad.woff2")
    assert listing.field("OrigLength").comment == "a leading zero byte"


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "woff2", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "woff2.lua", data), name
        count = 120 if full else 10
        assert_survives_damage("woff2", data, tmp_path, cuts=count, flips=count)
