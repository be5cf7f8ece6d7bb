"""The gif template against PIL's GIF reader (every frame's image data
offset, box, code size and interlacing, the loop count, the delays, the
comment) on images made by ImageMagick and PIL."""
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
        tool("convert", *args, path)
    return make


def pil_animation(path):
    frames = [Image.new("P", (20, 16), i) for i in range(3)]
    for i, frame in enumerate(frames):
        frame.putpalette([(i * 60 + k) % 256 for k in range(48)])
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=[70, 120, 300], loop=0,
                   comment=b"made by PIL", transparency=1, disposal=2)


MAKERS = {
    "still": convert("-size", "40x30", "gradient:red-blue"),
    "animation": convert("-delay", "20", "-loop", "5", "-size", "32x24", "gradient:red-blue",
                         "gradient:green-yellow", "xc:white"),
    "interlaced": convert("-size", "40x30", "gradient:red-blue", "-interlace", "GIF"),
    "pil-animation": pil_animation,
}


def made(kind, tmp_path):
    path = tmp_path / f"{kind}.gif"
    MAKERS[kind](path)
    return path


@pytest.mark.parametrize("kind", MAKERS)
def test_frames_match_pil(kind, tmp_path):
    path = made(kind, tmp_path)
    listing = run("gif", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    images = blocks(listing, "ImageDescriptor")
    controls = blocks(listing, "GraphicControlExtension")
    with Image.open(path) as im:
        assert len(images) == im.n_frames
        screen = blocks(listing, "LogicalScreenDescriptor")[0]
        assert (screen.field("Width").number_value(), screen.field("Height").number_value()) == im.size
        if "loop" in im.info:
            assert listing.field("LoopCount").number_value() == im.info["loop"]
        else:
            assert not listing.named("LoopCount")
        comments = blocks(listing, "CommentExtension")
        if "comment" in im.info:
            text = [l.value.strip('"') for l in comments[0].starting("Block[")]
            assert "".join(text).encode() == im.info["comment"]
        else:
            assert not comments
        for i, image in enumerate(images):
            im.seek(i)
            (_, box, offset, (bits, interlace, *_)) = im.tile[0]
            data = image.blocks("ImageData")[0]
            assert data.offset == offset
            assert image.field("LzwMinimumCodeSize").number_value() == bits
            assert image.field("InterlaceFlag").number_value() == int(bool(interlace))
            left, top = image.field("Left").number_value(), image.field("Top").number_value()
            width, height = image.field("Width").number_value(), image.field("Height").number_value()
            assert (left, top, left + width, top + height) == box
            if controls:
                assert controls[i].field("DelayTime").number_value() * 10 == im.info["duration"]


def test_missing_trailer(tmp_path):
    path = made("animation", tmp_path)
    path.write_bytes(path.read_bytes()[:-1])
    listing = run("gif", path)
    assert_clean(listing)
    assert [l.text.strip() for l in listing.warnings()] == ["// no trailer: the GIF is cut short"]
    assert len(blocks(listing, "ImageDescriptor")) == 3


@pytest.mark.parametrize("kind", ["animation", "pil-animation"])
def test_damaged_images(kind, tmp_path, full):
    data = made(kind, tmp_path).read_bytes()
    count = 96 if full else 12
    assert_survives_damage("gif", data, tmp_path, cuts=count, flips=count)


def test_signature_matches(tmp_path):
    assert signatures.matches(TEMPLATES / "gif.lua", made("still", tmp_path).read_bytes())
