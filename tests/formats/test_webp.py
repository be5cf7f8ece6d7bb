"""The webp template against webpinfo (every chunk's id, offset and length,
canvas and frame sizes, flags, loop count, durations) and PIL, on images
made by cwebp (lossy, lossless, alpha, metadata) and img2webp (animation)."""
import re
import shutil

import pytest
from PIL import Image

import signatures
from folds import blocks
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool


def need(*names):
    for name in names:
        if not shutil.which(name):
            pytest.skip(f"{name} is not installed")


def source(tmp_path, name="in.png", colour="red-blue"):
    path = tmp_path / name
    need("convert")
    tool("convert", "-size", "64x48", f"gradient:{colour}", path)
    return path


def cwebp(*options):
    def make(tmp_path, out):
        need("cwebp")
        png = source(tmp_path)
        if "alpha" in options:
            tool("convert", png, "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", png)
            options_ = [o for o in options if o != "alpha"]
        else:
            options_ = list(options)
        tool("cwebp", "-quiet", *options_, png, "-o", out)
    return make


def with_metadata(tmp_path, out):
    cwebp("-metadata", "all")(tmp_path, out)
    need("exiftool")
    tool("exiftool", "-q", "-overwrite_original", "-Artist=Someone", "-Make=Maker", "-XMP-dc:Title=A title", out)


def animation(tmp_path, out):
    need("img2webp")
    first = source(tmp_path, "a.png")
    second = source(tmp_path, "b.png", "green-yellow")
    tool("img2webp", "-loop", "3", "-d", "100", first, "-lossy", "-d", "250", second, "-o", out)


MAKERS = {
    "lossy": cwebp(),
    "lossless": cwebp("-lossless"),
    "alpha": cwebp("alpha"),
    "metadata": with_metadata,
    "animation": animation,
}


def made(kind, tmp_path):
    out = tmp_path / f"{kind}.webp"
    MAKERS[kind](tmp_path, out)
    return out


def webpinfo(path):
    """[(id, offset, length with header, {field: value})] from webpinfo."""
    need("webpinfo")
    out = tool("webpinfo", path).stdout.decode("latin-1")
    found = []
    for line in out.splitlines():
        m = re.match(r"Chunk (\w{3,4})\s+at offset\s+(\d+), length\s+(\d+)", line)
        if m:
            found.append((m[1], int(m[2]), int(m[3]), {}))
        elif found and ":" in line and line.startswith("  "):
            key, _, value = line.strip().partition(":")
            found[-1][3][key.strip()] = value.strip()
    return found


@pytest.mark.parametrize("kind", MAKERS)
def test_chunks_match_webpinfo(kind, tmp_path):
    path = made(kind, tmp_path)
    expected = webpinfo(path)
    listing = run("webp", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    chunks = [b for b in blocks(listing, "'") if b.header.name != "'RIFF'"]
    # webpinfo counts the header and the pad byte of odd sizes.
    sizes = [b.field("ckSize").number_value() for b in chunks]
    assert [(b.header.name.strip("'").rstrip(), b.offset, n + 8 + n % 2) for b, n in zip(chunks, sizes)] == \
        [(i, o, n) for i, o, n, _ in expected]
    with Image.open(path) as im:
        size = im.size
        frames = getattr(im, "n_frames", 1)
    for block, (name, _, _, fields) in zip(chunks, expected):
        if name == "VP8X":
            flags = block.field("Flags").number_value()
            for key, bit in (("ICCP", 0x20), ("Alpha", 0x10), ("EXIF", 0x08), ("XMP", 0x04), ("Animation", 0x02)):
                assert bool(flags & bit) == (fields[key] == "1"), key
            width = block.field("CanvasWidthMinus1").number_value() + 1
            height = block.field("CanvasHeightMinus1").number_value() + 1
            assert f"Canvas size {width} x {height}" in [f"{k} {v}" for k, v in fields.items()] or \
                (width, height) == size
        if name == "ANIM":
            assert block.field("LoopCount").number_value() == int(fields["Loop count"])
        if name == "ANMF":
            assert block.field("Duration").number_value() == int(fields["Duration"])
            assert block.field("FrameWidthMinus1").number_value() + 1 == int(fields["Width"])
            assert block.field("FrameXHalf").number_value() * 2 == int(fields["Offset_X"])
            assert (block.field("Flags").number_value() >> 1) & 1 == int(fields["Blend"])
        if name == "VP8" and "Width" in fields and not block.header.level:
            width = block.field("Width").number_value() & 0x3FFF
            assert width == int(fields["Width"])
        if name == "VP8L":
            header = block.field("Header").number_value()
            assert (header & 0x3FFF) + 1 == int(fields["Width"])
            assert ((header >> 14) & 0x3FFF) + 1 == int(fields["Height"])
    assert len(blocks(listing, "'ANMF")) == (frames if kind == "animation" else 0)


def test_metadata_chunks(tmp_path):
    path = made("metadata", tmp_path)
    listing = run("webp", path)
    with Image.open(path) as im:
        exif = im.getexif()
    entries = {b.header.name: b.header.comment for b in blocks(listing, "") if b.header.type == "entry"}
    assert entries["Artist"] == f'"{exif[0x013B]}"' and entries["Make"] == f'"{exif[0x010F]}"'
    xmp = [l for l in listing.lines if l.name and l.name.startswith("XmpPacket[")]
    assert len(xmp) == 1 and "xpacket" in xmp[0].value


@pytest.mark.parametrize("kind", ["alpha", "metadata", "animation"])
def test_damaged_images(kind, tmp_path, full):
    data = made(kind, tmp_path).read_bytes()
    count = 96 if full else 12
    assert_survives_damage("webp", data, tmp_path, cuts=count, flips=count)


def test_signature_matches_and_wins_over_riff(tmp_path):
    data = made("lossy", tmp_path).read_bytes()
    webp = signatures.matches(TEMPLATES / "webp.lua", data)
    wav = signatures.matches(TEMPLATES / "wav.lua", data)
    assert webp and max(sum(b is not None for b in p) for _, p in webp) > \
        max(sum(b is not None for b in p) for _, p in wav)
    assert [d for d in run(None, tmp_path / "lossy.webp").dialogs if d["kind"] == "template"][0]["answer"] \
        .endswith("webp.lua")
