"""The jp2 template against opj_dump (the main header's markers with
their positions and lengths, image size, components, tiling and coding
style) on JP2 files and raw codestreams that OpenJPEG's opj_compress and
Grok's grk_compress make, with one tile-part per tile found."""
import re
import shutil

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not shutil.which("opj_compress") or not shutil.which("opj_dump"),
                                reason="opj_compress and opj_dump (package libopenjp2-tools) are missing")

CASES = {
    "opj-tiled.jp2": ("opj_compress", ["-t", "32,32", "-n", "3"]),
    "opj-layers-sop.j2k": ("opj_compress", ["-r", "20,10", "-SOP", "-EPH"]),
    "opj-irreversible.jp2": ("opj_compress", ["-I", "-p", "RPCL", "-n", "4"]),
    "grok-tiled.jp2": ("grk_compress", ["-t", "16,16"]),
    "grok.j2k": ("grk_compress", ["-n", "2"]),
}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("jp2")
    tool("convert", "-size", "64x48", "gradient:red-blue", "-depth", "8", folder / "g.ppm")
    tool("convert", "-size", "40x30", "gradient:", "-depth", "8", folder / "g.pgm")
    files = {}
    for name, (program, options) in CASES.items():
        if not shutil.which(program):
            continue
        source = folder / ("g.pgm" if "irreversible" in name else "g.ppm")
        tool(program, "-i", source, "-o", folder / name, *options)
        files[name] = folder / name
    return files


def opj_dump(path):
    out = tool("opj_dump", "-i", path).stdout.decode()
    values = lambda key: [int(v, 0) for v in re.findall(rf"\b{key}=(-?(?:0x[0-9a-f]+|\d+))", out)]
    markers = [(int(t, 16), int(p), int(n)) for t, p, n in re.findall(r"type=0x([0-9a-f]+), pos=(\d+), len=(\d+)", out)]
    return values, markers


@pytest.mark.parametrize("name", list(CASES))
def test_matches_opj_dump(made, name):
    if name not in made:
        pytest.skip("grk_compress (package grokj2k-tools) is missing")
    path = made[name]
    listing = run("jp2", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    values, markers = opj_dump(path)
    # The main header: SOC, then every marker segment up to the first tile-part.
    shown = []
    for line in listing.lines:
        if line.name == "SOC":
            shown.append((0xFF4F, line.offset, 2))
        elif line.name == "Marker":
            shown.append((line.number_value(), line.offset, listing.lines[listing.lines.index(line) + 1].number_value() + 2))
    first_tile = next(i for i, m in enumerate(shown) if m[0] == 0xFF90)
    assert shown[:first_tile] == markers[:first_tile] and len(markers) == first_tile
    assert listing.field("Xsiz").number_value() == values("x1")[0]
    assert listing.field("Ysiz").number_value() == values("y1")[0]
    assert listing.field("Csiz").number_value() == values("numcomps")[0]
    precisions = [int(l.comment.split()[0]) for l in listing.named("Ssiz")]
    assert precisions == values("prec")
    assert listing.field("XTsiz").number_value() == values("tdx")[0]
    assert listing.field("Layers").number_value() == values("numlayers")[0]
    assert listing.field("Progression").number_value() == values("prg")[0]
    resolutions = int(listing.field("Decompositions").comment.split()[0])
    assert resolutions == values("numresolutions")[0]
    assert listing.field("Transform").number_value() == values("qmfbid")[0]
    tiles = values("tw")[0] * values("th")[0]
    parts = listing.named("Isot")
    assert sorted(p.number_value() for p in parts) == list(range(tiles))
    assert listing.named("EOC") and listing.named("EOC")[0].offset + 2 == path.stat().st_size


def test_cut_and_wrong_lengths_are_shown(made, tmp_path):
    data = made["opj-tiled.jp2"].read_bytes()
    (tmp_path / "cut.jp2").write_bytes(data[:-30])
    listing = run("jp2", tmp_path / "cut.jp2")
    assert listing.exit == 0
    assert any("past" in l.text for l in listing.warnings())
    psot = run("jp2", made["opj-tiled.jp2"]).field("Psot")
    bad = bytearray(data)
    bad[psot.offset] = 0x7F
    (tmp_path / "psot.jp2").write_bytes(bytes(bad))
    listing = run("jp2", tmp_path / "psot.jp2")
    assert any("the tile-part runs" in l.text for l in listing.warnings())


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "jp2.lua", data), name
        assert signatures.picked(path) == "jp2", name
        count = 120 if full else 8
        assert_survives_damage("jp2", data, tmp_path, cuts=count, flips=count)
