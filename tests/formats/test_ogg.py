"""The ogg template against mutagen's Ogg page reader and stream info and
against ogginfo, on Vorbis (oggenc), Opus (opusenc), FLAC (flac --ogg) and
Theora + Vorbis (GStreamer) files."""
import math
import shutil
import struct
import wave

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytest.importorskip("mutagen")
import mutagen.ogg  # noqa: E402
from mutagen.oggvorbis import OggVorbis  # noqa: E402
from mutagen.oggopus import OggOpus  # noqa: E402
from mutagen.oggflac import OggFLAC  # noqa: E402

DETAILED = 6
PACKET_LIMIT = 12

CASES = {
    "vorbis.ogg": ["oggenc", "-Q", "-q", "2", "-t", "Ogg Title", "-a", "Ogg Artist", "{wav}", "-o", "{out}"],
    "opus.opus": ["opusenc", "--quiet", "--title", "Opus Title", "{wav}", "{out}"],
    "flac.oga": ["flac", "-s", "--ogg", "-T", "TITLE=Ogg FLAC", "-f", "{wav}", "-o", "{out}"],
    "theora-vorbis.ogv": ["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=40", "!",
                          "video/x-raw,width=64,height=48", "!", "theoraenc", "!", "oggmux", "name=m", "!",
                          "filesink", "location={out}", "audiotestsrc", "num-buffers=40", "!", "audioconvert",
                          "!", "vorbisenc", "!", "m."],
}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("ogg")
    wav = folder / "tone.wav"
    with wave.open(str(wav), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(b"".join(struct.pack("<hh", int(9000 * math.sin(i * 0.05)), int(7000 * math.sin(i * 0.03)))
                               for i in range(48000 * 10)))
    files = {}
    for name, command in CASES.items():
        if not shutil.which(command[0]):
            continue
        out = folder / name
        tool(*[c.replace("{wav}", str(wav)).replace("{out}", str(out)) for c in command])
        files[name] = out
    return files


def pages(path):
    found = []
    with open(path, "rb") as f:
        while True:
            try:
                found.append(mutagen.ogg.OggPage(f))
            except EOFError:
                break
    return found


@pytest.mark.parametrize("name", list(CASES))
def test_pages_match_mutagen(made, name):
    if name not in made:
        pytest.skip(f"{CASES[name][0]} is missing")
    path = made[name]
    data = path.read_bytes()
    listing = run("ogg", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    found = pages(path)
    assert len(found) > DETAILED + 1, "the file should have pages to sum up"

    shown = [l for l in listing.headers() if l.level == 0]
    expected = found[:DETAILED] + [found[-1]]
    assert [l.offset for l in shown] == [p.offset for p in expected]
    for nth, page in enumerate(expected):
        assert listing.field("SerialNumber", nth).number_value() == page.serial
        assert listing.field("SequenceNumber", nth).number_value() == page.sequence
        assert listing.field("GranulePosition", nth).number_value() == page.position
        assert listing.field("GranulePosition", nth).offset == page.offset + 6
        flags = listing.field("HeaderType", nth).number_value()
        assert (bool(flags & 1), bool(flags & 2), bool(flags & 4)) == (page.continued, page.first, page.last)
        assert listing.field("Crc", nth).comment == "OK"
        segments = data[page.offset + 26]
        # Packet pieces: their lines start where mutagen's packets start on the page.
        at = page.offset + 27 + segments
        starts = [at]
        for packet in page.packets[:-1]:
            at += len(packet)
            starts.append(at)
        lines = [l for l in listing.lines
                 if (l.name or "").startswith("Packet[") and shown[nth].offset < l.offset <= starts[-1]
                 and (nth + 1 == len(shown) or l.offset < shown[nth + 1].offset)]
        listed = min(len(starts), PACKET_LIMIT + (1 if len(starts) > PACKET_LIMIT else 0))
        assert [l.offset for l in lines][:listed] == starts[:listed]

    summary = [l for l in listing.lines if l.name and l.name.startswith("Page[") and not l.header]
    middle = found[DETAILED:-1]
    assert len(summary) == 1 and summary[0].offset == middle[0].offset
    assert summary[0].comment.startswith(
        f"{len(middle)} more pages, {sum(p.size for p in middle)} bytes, granule up to {middle[-1].position}")


@pytest.mark.parametrize("name", list(CASES))
def test_headers_match_stream_info(made, name):
    if name not in made:
        pytest.skip(f"{CASES[name][0]} is missing")
    path = made[name]
    listing = run("ogg", path)
    if name in ("vorbis.ogg", "theora-vorbis.ogv"):
        info = OggVorbis(str(path))
        assert listing.field("Channels").number_value() == info.info.channels
        assert listing.field("SampleRate").number_value() == info.info.sample_rate
        assert listing.field("BitrateNominal").number_value() == info.info.bitrate
        texts = [l.value.strip('"') for l in listing.lines if (l.name or "").startswith("Text[")]
        for key, values in info.tags.items():
            assert f"{key}={values[0]}" in texts or f"{key.upper()}={values[0]}" in texts
    if name == "opus.opus":
        info = OggOpus(str(path))
        assert listing.field("Channels").number_value() == info.info.channels
        texts = [l.value.strip('"') for l in listing.lines if (l.name or "").startswith("Text[")]
        assert any(t.lower() == "title=opus title" for t in texts), texts
    if name == "flac.oga":
        info = OggFLAC(str(path)).info
        assert listing.field("SampleRate").number_value() == info.sample_rate
        assert listing.field("Channels").number_value() + 1 == info.channels
        assert listing.field("TotalSamples").number_value() == info.total_samples
    if name == "theora-vorbis.ogv":
        serials = {p.serial for p in pages(path)}
        assert {l.number_value() for l in listing.named("SerialNumber")} <= serials
        assert listing.field("FrameWidthMacroblocks").number_value() * 16 >= 64
        assert listing.field("PictureWidth").number_value() == 64
        assert listing.field("PictureHeight").number_value() == 48


@pytest.mark.skipif(not shutil.which("ogginfo"), reason="ogginfo (vorbis-tools) is missing")
def test_ogginfo_agrees(made):
    """ogginfo finds the same logical streams and no page errors."""
    for name, path in made.items():
        out = tool("ogginfo", path, check=False).stdout.decode("utf-8", "replace")
        serials = {int(s, 16) for s in __import__("re").findall(r"serial: ([0-9a-f]+)\)", out)}
        listing = run("ogg", path)
        assert serials == {l.number_value() for l in listing.named("SerialNumber")}, name
        assert "CRC" not in out


def test_damage_and_signature(made, tmp_path, full):
    assert made
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "ogg.lua", data), name
        count = 200 if full else 8
        assert_survives_damage("ogg", data, tmp_path, cuts=count, flips=count)


def test_missing_end_of_stream_page(made, tmp_path):
    """A file cut at a page boundary: each stream whose last page was cut
    off is named."""
    for name, path in made.items():
        found = pages(path)
        cut = found[-1].offset
        ended = {p.serial for p in found[:-1] if p.last}
        (tmp_path / name).write_bytes(path.read_bytes()[:cut])
        listing = run("ogg", tmp_path / name)
        assert_clean(listing)
        assert [l.text.strip() for l in listing.warnings()] == [
            f"// stream 0x{serial:08x} has no end-of-stream page: the file may be cut short"
            for serial in dict.fromkeys(p.serial for p in found) if serial not in ended], name


def test_flac_metadata_packets_decoded(made):
    """Every header packet after the mapping header is a metadata block:
    its type and length as the packet's bytes give them, the comments as
    mutagen reads them."""
    if "flac.oga" not in made:
        pytest.skip("flac is missing")
    path = made["flac.oga"]
    listing = run("ogg", path)
    assert_clean(listing)
    packets = [packet for page in pages(path) for packet in page.packets][1:]
    headers = [p for p in packets if p[0] != 0xFF]
    assert len(headers) >= 2                   # VORBIS_COMMENT and PADDING at least
    names = {0: "STREAMINFO", 1: "PADDING", 2: "APPLICATION", 3: "SEEKTABLE", 4: "VORBIS_COMMENT"}
    folds = [l for l in listing.headers() if l.type == "packet" and l.comment.startswith("FLAC metadata block")]
    assert [f.comment for f in folds] == [f"FLAC metadata block, {names[p[0] & 0x7F]}, {len(p)} bytes" for p in headers]
    assert [l.number_value() for l in listing.named("BlockType")][1:] == [p[0] & 0x7F for p in headers]
    assert [l.number_value() for l in listing.named("Length")][1:] == [int.from_bytes(p[1:4], "big") for p in headers]
    texts = [l.value.strip('"') for l in listing.lines if (l.name or "").startswith("Text[")]
    tags = OggFLAC(str(path)).tags
    assert texts == [f"{k}={v}" for k, v in tags] and texts
    frames = [l for l in listing.lines if l.comment and l.comment.startswith("FLAC frame")]
    assert frames and all(l.value.startswith("FF F8") for l in frames)
