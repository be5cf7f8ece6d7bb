"""The bmp template against PIL's BMP reader (size, bit depth, compression
and where the pixels start) on images made by ImageMagick and PIL:
BITMAPINFOHEADER and V5 headers, 24-bit, palette, RLE8, 1-bit."""
import shutil

import pytest
from PIL import Image

import signatures
from folds import blocks
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool


def convert(*args):
    def make(path):
        if not shutil.which("convert"):
            pytest.skip("ImageMagick is not installed")
        *options, prefix = args
        tool("convert", "-size", "20x10", "gradient:red-blue", *options, f"{prefix}:{path}")
    return make


def pil(mode):
    def make(path):
        Image.new("RGB", (13, 7), (10, 200, 30)).convert(mode).save(path)
    return make


MAKERS = {
    "bmp3-24": convert("BMP3"),
    "bmp5-24": convert("BMP"),
    "palette-rle8": convert("-type", "palette", "-colors", "16", "-compress", "RLE", "BMP3"),
    "palette": convert("-type", "palette", "-colors", "16", "BMP3"),
    "pil-1bit": pil("1"),
    "pil-grey": pil("L"),
}


def made(kind, tmp_path):
    path = tmp_path / f"{kind}.bmp"
    MAKERS[kind](path)
    return path


@pytest.mark.parametrize("kind", MAKERS)
def test_headers_match_pil(kind, tmp_path):
    path = made(kind, tmp_path)
    listing = run("bmp", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    with Image.open(path) as im:
        assert (listing.field("biWidth").number_value(), abs(listing.field("biHeight").number_value())) == im.size
        assert listing.field("biCompression").number_value() == im.info["compression"]
        offset = im.tile[0][2]
    assert listing.field("bfOffBits").number_value() == offset
    pixels = [l for l in listing.lines if l.name and l.name.startswith("Pixels[")]
    assert pixels[0].offset == offset
    assert listing.field("bfSize").number_value() == len(path.read_bytes())
    table = blocks(listing, "ColourTable[")
    if listing.field("biBitCount").number_value() <= 8:
        assert table and table[0].offset == 14 + listing.field("biSize").number_value()
        count = int(table[0].header.name.split("[")[1].rstrip("]"))
        assert count * 4 == offset - table[0].offset
    else:
        assert not table


@pytest.mark.parametrize("kind", ["bmp5-24", "palette-rle8", "pil-1bit"])
def test_damaged_images(kind, tmp_path, full):
    data = made(kind, tmp_path).read_bytes()
    count = 96 if full else 12
    assert_survives_damage("bmp", data, tmp_path, cuts=count, flips=count)


@pytest.mark.parametrize("kind", ["bmp3-24", "bmp5-24"])
def test_signature_matches(kind, tmp_path):
    assert signatures.matches(TEMPLATES / "bmp.lua", made(kind, tmp_path).read_bytes())
