"""The matroska template against mkvinfo (every element's position and
size, laced frames, the main values), on Matroska and WebM files that
mkvmerge and GStreamer's muxers make, plus the CRC-32 and position checks
on small hand-made trees."""
import re
import shutil
import struct
import zlib

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not shutil.which("mkvinfo") or not shutil.which("mkvmerge"),
                                reason="mkvinfo and mkvmerge (package mkvtoolnix) are missing")

ELEMENT_TYPES = {"master", "uint", "int", "float", "string", "utf-8", "date", "binary", "block"}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("matroska")
    files = {}
    tool("sox", "-n", "-r", "48000", "-c", "2", "-b", "16", folder / "tone.wav", "synth", "2", "sine", "440")
    tool("mkvmerge", "-q", "-o", folder / "mkvmerge-pcm.mkv", "--title", "Fieldscope test", folder / "tone.wav")
    files["mkvmerge-pcm"] = folder / "mkvmerge-pcm.mkv"
    tool("sox", folder / "tone.wav", folder / "tone.flac")
    (folder / "chapters.txt").write_text("CHAPTER01=00:00:00.000\nCHAPTER01NAME=Intro\n"
                                         "CHAPTER02=00:00:01.000\nCHAPTER02NAME=Second\n")
    tool("mkvmerge", "-q", "-o", folder / "mkvmerge-flac.mka", "--chapters", folder / "chapters.txt",
         "--cluster-length", "200ms", folder / "tone.flac")
    files["mkvmerge-flac-chapters"] = folder / "mkvmerge-flac.mka"
    if shutil.which("gst-launch-1.0"):
        tool("gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=60", "!", "audioconvert", "!", "vorbisenc", "!",
             "webmmux", "!", "filesink", f"location={folder / 'gst-vorbis.webm'}")
        files["gst-vorbis-webm"] = folder / "gst-vorbis.webm"
        tool("gst-launch-1.0", "-q", "videotestsrc", "num-buffers=20", "!", "video/x-raw,width=64,height=48", "!",
             "jpegenc", "!", "matroskamux", "name=m", "!", "filesink", f"location={folder / 'gst-av.mkv'}",
             "audiotestsrc", "num-buffers=20", "!", "audioconvert", "!", "flacenc", "!", "m.")
        files["gst-jpeg-flac"] = folder / "gst-av.mkv"
    return files


LINE = re.compile(r"^[| ]*\+ (.*?) at (\d+) size (\d+)(?: data size (\d+))?$")


def mkvinfo(path):
    """(elements, frames): elements as [(label, position, data size)],
    frames as [(position, size)]."""
    out = tool("mkvinfo", "-a", "-P", "-z", path).stdout.decode("utf-8", "replace")
    elements, frames = [], []
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        label, position, size, data = m.groups()
        if label == "Frame":
            frames.append((int(position), int(size)))
        else:
            elements.append((label, int(position), int(data)))
    return elements, frames


VALUES = [("Track number", "TrackNumber"), ("Codec ID", "CodecID"), ("Timestamp scale", "TimestampScale"),
          ("Sampling frequency", "SamplingFrequency"), ("Channels", "Channels"), ("Pixel width", "PixelWidth"),
          ("Pixel height", "PixelHeight"), ("Document type", "DocType"), ("Bit depth", "BitDepth"),
          ("Chapter string", "ChapString"), ("Cue track", "CueTrack")]


@pytest.mark.parametrize("name", ["mkvmerge-pcm", "mkvmerge-flac-chapters", "gst-vorbis-webm", "gst-jpeg-flac"])
def test_tree_matches_mkvinfo(made, name):
    if name not in made:
        pytest.skip("gst-launch-1.0 is missing")
    path = made[name]
    listing = run("matroska", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    elements, frames = mkvinfo(path)
    shown = [l for l in listing.lines if l.type in ELEMENT_TYPES]
    assert [l.offset for l in shown] == [p for _, p, _ in elements]
    for line, (label, position, size) in zip(shown, elements):
        if line.type == "master":
            assert line.comment == f"{size} bytes", label
    listed_frames = [(l.offset, int(l.comment.split()[0])) for l in listing.lines if (l.name or "").startswith("Frame[")]
    assert listed_frames == frames

    out = tool("mkvinfo", "-a", path).stdout.decode("utf-8", "replace")
    for label, field in VALUES:
        expected = re.findall(rf"\+ {label}: ([^ \n]+)", out)
        if not expected:
            continue
        values = [l.value.strip('"') for l in listing.named(field)]
        assert values == expected, field
    note = listing.containing("seek and cue positions point at the elements they name")
    seeks = len(re.findall(r"Seek position|Cue cluster position", out))
    assert (note[0].text.split("// ")[1].split()[0] if note else "0") == str(seeks)


def ebml(id_bytes, payload):
    """An element with an 8-byte size, as some muxers write them."""
    return id_bytes + bytes([0x01]) + len(payload).to_bytes(7, "big") + payload


HEADER = ebml(b"\x1a\x45\xdf\xa3", ebml(b"\x42\x82", b"webm"))


@pytest.mark.parametrize("corrupt,expected", [(False, "matches the parent's data"), (True, "does not match")])
def test_crc32_element_is_checked(tmp_path, corrupt, expected):
    body = ebml(b"\x2a\xd7\xb1", (1000000).to_bytes(3, "big")) + ebml(b"\x7b\xa9", b"Title")
    crc = zlib.crc32(body)
    if corrupt:
        body = body.replace(b"Title", b"Tjtle")
    info = ebml(b"\x15\x49\xa9\x66", ebml(b"\xbf", struct.pack("<I", crc)) + body)
    path = tmp_path / "crc.webm"
    path.write_bytes(HEADER + ebml(b"\x18\x53\x80\x67", info))
    listing = run("matroska", path)
    assert_clean(listing)
    assert expected in listing.field("CRC-32").comment
    assert listing.field("Title").value == ('"Tjtle"' if corrupt else '"Title"')


def test_wrong_seek_position_and_overrun_are_shown(made, tmp_path):
    data = bytearray(made["mkvmerge-pcm"].read_bytes())
    listing = run("matroska", made["mkvmerge-pcm"])
    seek = listing.field("SeekPosition")
    data[seek.offset + 4] ^= 0x01          # the position's low byte
    (tmp_path / "seek.mkv").write_bytes(bytes(data))
    listing = run("matroska", tmp_path / "seek.mkv")
    assert listing.exit == 0
    assert any("points at" in l.text and "where no Info starts" in l.text for l in listing.warnings())

    cut = made["mkvmerge-pcm"].read_bytes()[:100000]
    (tmp_path / "cut.mkv").write_bytes(cut)
    listing = run("matroska", tmp_path / "cut.mkv")
    assert listing.exit == 0
    assert any("Segment at 0x00000028 runs" in l.text and "past its file" in l.text for l in listing.warnings())


def test_limit_counts_clusters_and_keeps_the_last(made):
    path = made["mkvmerge-flac-chapters"]
    full = run("matroska", path)
    clusters = [l for l in full.lines if l.name == "Cluster" and l.header]
    assert len(clusters) > 5
    short = run("matroska", path, "-D", "limit=40")
    assert_clean(short)
    summary = [l for l in short.lines if l.type == "clusters"]
    assert len(summary) == 1 and "clusters not listed (-D limit=all lists them)" in summary[0].comment
    listed = [l for l in short.lines if l.name == "Cluster" and l.header]
    assert listed[-1].offset == clusters[-1].offset
    # What follows the clusters (cues, tags, chapters) is still listed.
    assert [l.offset for l in short.lines if l.name in ("Cues", "Chapters", "Tags")] == \
           [l.offset for l in full.lines if l.name in ("Cues", "Chapters", "Tags")]


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "matroska", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "matroska.lua", data), name
        count = 120 if full else 8
        assert_survives_damage("matroska", data, tmp_path, cuts=count, flips=count)
