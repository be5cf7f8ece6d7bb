"""The png template against pngcheck -v (every chunk's type, offset and
length; palette and transparency counts) and PIL (header, text, animation,
EXIF), on images made by ImageMagick and PIL: palette, grey 16-bit,
alpha, interlaced, text chunks, APNG, EXIF."""
import io
import re
import shutil
import subprocess

import pytest
from PIL import Image, PngImagePlugin

import signatures
from folds import blocks
from listing import TEMPLATES, assert_clean, assert_survives_damage, listed, quoted, run, tool


def convert(*args):
    def make(path):
        if not shutil.which("convert"):
            pytest.skip("ImageMagick is not installed")
        tool("convert", *args, path)
    return make


def palette(path):
    im = Image.new("P", (20, 10))
    im.putpalette([i * 7 % 256 for i in range(3 * 200)])
    im.putdata([i % 200 for i in range(200)])
    im.save(path, transparency=bytes(range(0, 200, 4)))


def texts(path):
    info = PngImagePlugin.PngInfo()
    info.add_text("Title", "plain text")
    info.add_text("Comment", "squeezed " * 20, zip=True)
    info.add_itxt("Author", "\u00dcn\u00efcode", lang="de", tkey="Autor")
    info.add_itxt("Description", "compressed international text " * 30, lang="en", zip=True)
    exif = Image.Exif()
    exif[0x010F] = "Maker"
    exif[0x0110] = "Model X"
    exif[0x0112] = 6
    Image.new("RGB", (8, 8), (1, 2, 3)).save(path, pnginfo=info, exif=exif.tobytes(), dpi=(300, 300))


def lcms_profile(path):
    from PIL import ImageCms
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    Image.new("RGB", (8, 8), (9, 8, 7)).save(path, icc_profile=profile)


def animation(path):
    frames = [Image.new("RGBA", (16, 12), (i * 40, 0, 0, 255)) for i in range(4)]
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=[100, 200, 50, 400], loop=3)


MAKERS = {
    "palette": palette,
    "grey16": convert("-size", "16x16", "gradient:black-white", "-depth", "16", "-colorspace", "Gray"),
    "rgba": convert("-size", "16x16", "xc:rgba(10,20,30,0.5)"),
    "interlaced": convert("-size", "40x30", "gradient:red-blue", "-interlace", "PNG"),
    "magick-palette": convert("-size", "16x16", "gradient:red-blue", "-colors", "16", "-define", "png:format=png8"),
    "texts": texts,
    "animation": animation,
    # ICC profiles of version 4 (a description in UTF-16) and of version 2.
    "icc-lcms": lcms_profile,
    "icc-magick": convert("-size", "8x8", "xc:red", "-profile", "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc"),
    # More image data chunks than were once listed: the last ones, the
    # final short one among them, must show.
    "large": convert("-size", "512x512", "xc:", "+noise", "Random"),
}


def pngcheck(path):
    """[(type, offset of the type field, length)] and pngcheck's notes."""
    out = tool("pngcheck", "-v", path, check=False).stdout.decode("latin-1")
    chunks = [(m[1], int(m[2], 16), int(m[3]))
              for m in re.finditer(r"chunk (\w{4}) at offset 0x([0-9a-f]+), length (\d+)", out)]
    return chunks, out


def made(kind, tmp_path):
    if not shutil.which("pngcheck"):
        pytest.skip("pngcheck is not installed")
    path = tmp_path / f"{kind}.png"
    MAKERS[kind](path)
    return path


@pytest.mark.parametrize("kind", MAKERS)
def test_chunks_match_pngcheck(kind, tmp_path):
    path = made(kind, tmp_path)
    expected, report = pngcheck(path)
    listing = run("png", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    chunks = [(b.header.name, b.offset + 4, b.field("Length").number_value()) for b in blocks(listing, "")
              if b.header.type == "chunk"]
    assert chunks == expected
    assert all(l.comment == "OK" for l in listing.named("Crc"))

    with Image.open(path) as im:
        header = blocks(listing, "IHDR")[0]
        assert (header.field("Width").number_value(), header.field("Height").number_value()) == im.size
        assert header.field("Interlace").number_value() == (1 if im.info.get("interlace") else 0)
        if "PLTE" in [c[0] for c in chunks]:
            entries = int(re.search(r"(\d+) palette entries", report)[1])
            plte = blocks(listing, "PLTE")[0]
            assert len(plte.starting("Entry[")) == entries
            first = int(plte.field("Entry[0]").value, 16)
            assert first == int.from_bytes(path.read_bytes()[plte.offset + 8:plte.offset + 11], "big")
        if "tRNS" in [c[0] for c in chunks] and im.mode == "P":
            count = int(re.search(r"(\d+) transparency entr", report)[1])
            assert len(blocks(listing, "tRNS")[0].starting("Alpha[")) == count
        if kind == "texts":
            keywords = [l.value.strip('"') for l in listing.named("Keyword[]")]
            assert keywords == ["Title", "Comment", "Author", "Description"] and set(im.text) == set(keywords)
            # Compressed texts are shown inflated, at their deflate block's offset.
            for kind, keyword in (("zTXt", "Comment"), ("iTXt", "Description")):
                chunk = next(b for b in blocks(listing, kind) if b.field("Keyword[]").value == f'"{keyword}"')
                text, expected = chunk.starting("Text[")[0], im.text[keyword].encode("latin-1")
                assert text.value == quoted(expected) and text.name == f"Text[{len(expected)}]"
                assert text.offset == chunk.starting("CompressedText[")[0].offset + 2
            assert blocks(listing, "iTXt")[0].field("LanguageTag[]").value == '"de"'
            exif = im.getexif()
            entries = {b.header.name: b for b in blocks(listing, "Make") + blocks(listing, "Model")
                       + blocks(listing, "Orientation")}
            assert entries["Make"].header.comment == f'"{exif[0x010F]}"'
            assert entries["Model"].header.comment == f'"{exif[0x0110]}"'
            assert entries["Orientation"].header.comment.startswith(str(exif[0x0112]))
            phys = blocks(listing, "pHYs")[0]
            assert round(phys.field("PixelsPerUnitX").number_value() * 0.0254) == 300
        if kind.startswith("icc"):
            from PIL import ImageCms
            data = im.info["icc_profile"]
            description = ImageCms.getProfileDescription(ImageCms.ImageCmsProfile(io.BytesIO(data))).strip()
            profile = blocks(listing, "Profile")[0]
            assert profile.field("ProfileSize").number_value() == len(data)
            assert profile.field("Description").value == f'"{description}"'
            assert profile.field("DeviceClass[4]").value == f'"{data[12:16].decode()}"'
            assert profile.field("FileSignature[4]").comment == "ICC profile"
        if kind == "animation":
            actl = blocks(listing, "acTL")[0]
            assert actl.field("NumFrames").number_value() == im.n_frames
            assert actl.field("NumPlays").number_value() == im.info["loop"]
            frames = blocks(listing, "fcTL")
            assert len(frames) == im.n_frames
            for i, frame in enumerate(frames):
                im.seek(i)
                delay = frame.field("DelayNumerator").number_value() / frame.field("DelayDenominator").number_value()
                assert round(delay * 1000) == im.info["duration"]
                assert (frame.field("Width").number_value(), frame.field("Height").number_value()) == im.size
            numbers = [b.field("SequenceNumber").number_value() for b in blocks(listing, "")
                       if b.header.name in ("fcTL", "fdAT")]
            assert numbers == list(range(len(numbers)))


@pytest.mark.parametrize("kind", MAKERS)
def test_damaged_images(kind, tmp_path, full):
    if not full and kind not in ("palette", "texts", "animation", "icc-lcms"):
        pytest.skip("damage runs on every kind of image under --full")
    data = made(kind, tmp_path).read_bytes()
    count = 96 if full else 12
    assert_survives_damage("png", data, tmp_path, cuts=count, flips=count)


def test_missing_iend_and_bad_crc_are_reported(tmp_path):
    path = made("palette", tmp_path)
    data = path.read_bytes()
    expected, _ = pngcheck(path)
    cut = tmp_path / "cut.png"
    cut.write_bytes(data[:-12])                      # without IEND
    listing = run("png", cut)
    assert_clean(listing)
    assert [l.text.strip() for l in listing.warnings()] == ["// no IEND chunk: the image is cut short"]
    changed = bytearray(data)
    plte = next(offset for kind, offset, _ in expected if kind == "PLTE")
    changed[plte + 10] ^= 0xFF
    cut.write_bytes(bytes(changed))
    listing = run("png", cut)
    bad = [l for l in listing.warnings() if l.name == "Crc"]
    assert len(bad) == 1 and bad[0].offset == plte + 4 + 3 * 200


def test_image_in_a_file_of_3_gib(tmp_path):
    """Remainders above 2 GiB: the chunks are listed and the rest is counted."""
    path = made("texts", tmp_path)
    expected, _ = pngcheck(path)
    size = len(path.read_bytes())
    subprocess.run(["truncate", "-s", "3G", str(path)], check=True)
    listing = run("png", path)
    assert_clean(listing)
    assert [(b.header.name, b.offset + 4) for b in blocks(listing, "") if b.header.type == "chunk"] == \
        [(kind, offset) for kind, offset, _ in expected]
    assert [l.text.strip() for l in listing.warnings()] == [f"// {(3 << 30) - size} bytes follow the IEND chunk"]


@pytest.mark.parametrize("kind", ["palette", "animation"])
def test_signature_matches(kind, tmp_path):
    assert signatures.matches(TEMPLATES / "png.lua", made(kind, tmp_path).read_bytes())


def test_long_runs_are_summed_up_in_the_middle(tmp_path, monkeypatch):
    from PIL import ImageFile
    monkeypatch.setattr(ImageFile, "MAXBLOCK", 64)      # PIL then writes many small IDAT chunks
    path = tmp_path / "many.png"
    Image.effect_noise((64, 64), 50).convert("RGB").save(path)
    if not shutil.which("pngcheck"):
        pytest.skip("pngcheck is not installed")
    expected, _ = pngcheck(path)
    idat = [c for c in expected if c[0] == "IDAT"]
    assert len(idat) > 20
    listing = run("png", path, "-D", "limit=20")
    assert_clean(listing)
    # The first 4 and the last 16, the short final one among them.
    shown = blocks(listing, "IDAT")
    assert [b.offset + 4 for b in shown] == [idat[i][1] for i in listed(len(idat), 20)]
    assert [b.field("Length").number_value() for b in shown[-16:]] == [c[2] for c in idat[-16:]]
    middle = idat[4:-16]
    note = [l for l in listing.lines if "more IDAT chunks" in l.text]
    assert len(note) == 1
    assert note[0].text.strip() == f"// {len(middle)} more IDAT chunks with {sum(c[2] for c in middle)} bytes " \
        "of data not listed (-D limit=all lists them)"
    assert note[0].offset == middle[0][1] - 4
    assert blocks(listing, "IEND")[0].offset == expected[-1][1] - 4
    # Without a limit every chunk is listed.
    everything = run("png", path, "-D", "limit=all")
    assert [b.offset + 4 for b in blocks(everything, "IDAT")] == [c[1] for c in idat]
