"""The psd template against Pillow (size, mode, each layer's name and
bounds, where the merged image's channels start) and ImageMagick's
identify (layers, compression), on documents ImageMagick writes: one
layer and several, greyscale, with alpha, raw and RLE."""
import shutil

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

Image = pytest.importorskip("PIL.Image")

pytestmark = pytest.mark.skipif(not shutil.which("convert"), reason="ImageMagick is missing")

MAGICK = {
    "rgb.psd": ["-size", "32x16", "gradient:red-blue", "-depth", "8"],
    "layers.psd": ["-size", "32x16", "gradient:red-blue", "-depth", "8",
                   "(", "-size", "10x5", "xc:green", "-set", "label", "Layer A", ")",
                   "(", "-size", "8x8", "xc:yellow", "-set", "label", "Top", "-repage", "+5+3", ")"],
    "grey-raw.psd": ["-size", "20x10", "gradient:", "-depth", "8", "-compress", "none"],
    "alpha.psd": ["-size", "20x10", "gradient:red-blue", "-depth", "8", "-alpha", "on", "-channel", "A",
                  "-evaluate", "set", "50%"],
    "rgb-rle.psd": ["-size", "32x16", "gradient:red-blue", "-depth", "8", "-compress", "RLE"],
    "layers-rle.psd": ["-size", "24x12", "xc:white", "-depth", "8", "(", "-size", "6x4", "xc:red", "-set", "label",
                       "Red", "-repage", "+2+1", ")", "-compress", "RLE"],
}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("psd")
    files = {}
    for name, args in MAGICK.items():
        tool("convert", *args, folder / name)
        files[name] = folder / name
    return files


@pytest.mark.parametrize("name", list(MAGICK))
def test_matches_pillow(made, name):
    path = made[name]
    listing = run("psd", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    image = Image.open(path)
    assert (listing.field("Width").number_value(), listing.field("Height").number_value()) == image.size
    assert listing.field("Channels").number_value() == len(image.getbands())
    records = [l for l in listing.headers() if (l.name or "").startswith("Layer[") and l.level == 2]
    assert len(records) == len(image.layers)
    for record, (layer_name, _, (left, top, right, bottom), *_) in zip(records, image.layers):
        assert record.comment == f"{right - left} x {bottom - top} at {left},{top}"
        names = [l for l in listing.lines[listing.lines.index(record):] if (l.name or "").startswith("Name[")]
        assert names[0].value == f'"{layer_name}"'
    merged = listing.field("ImageData")
    rows = [l for l in listing.lines[listing.lines.index(merged):] if (l.name or "").startswith(("Rows[", "RowCounts["))]
    compression = listing.lines[listing.lines.index(merged) + 2]
    assert compression.name == "Compression"
    if compression.number_value() == 0:
        assert rows[0].offset == image.tile[0][2]
    else:
        assert rows[0].name == f"RowCounts[{image.size[1] * len(image.getbands())}]"
        assert rows[1].offset == image.tile[0][2]
    identify = tool("identify", "-format", "%C\n", path).stdout.decode().split()
    assert (identify[0] == "RLE") == (compression.number_value() == 1)


def test_wrong_row_counts_and_cut_sections(made, tmp_path):
    data = bytearray(made["rgb-rle.psd"].read_bytes())
    listing = run("psd", made["rgb-rle.psd"])
    counts = [l for l in listing.lines if (l.name or "").startswith("RowCounts[")][-1]
    data[counts.offset + 1] += 1
    (tmp_path / "counts.psd").write_bytes(bytes(data))
    listing = run("psd", tmp_path / "counts.psd")
    assert any("the row counts add up to" in l.text for l in listing.warnings())

    data = made["layers.psd"].read_bytes()
    (tmp_path / "cut.psd").write_bytes(data[:300])
    listing = run("psd", tmp_path / "cut.psd")
    assert listing.exit == 0 and listing.warnings()


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "psd", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "psd.lua", data), name
        count = 120 if full else 8
        assert_survives_damage("psd", data, tmp_path, cuts=count, flips=count)
