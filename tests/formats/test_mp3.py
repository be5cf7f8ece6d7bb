"""The mp3 template against mutagen: ID3v2 frames, the MPEG frame walk
(mutagen's own frame reader from its first frame on), the Xing header and
the ID3v1 tag, on files that lame and mid3v2 make."""
import math
import shutil
import struct
import wave
import zlib

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

mutagen = pytest.importorskip("mutagen")
from mutagen.id3 import ID3  # noqa: E402
from mutagen.mp3 import MP3, MPEGFrame, HeaderNotFoundError  # noqa: E402
from mutagen.mp3._util import XingHeader, XingHeaderError  # noqa: E402

pytestmark = pytest.mark.skipif(not shutil.which("lame") or not shutil.which("mid3v2"),
                                reason="lame and mid3v2 (packages lame, python3-mutagen) are missing")

DETAILED = 4


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + b"\x80\x40\x20" * 4 for _ in range(4))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_wav(path, rate, channels, seconds):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(rate * seconds)):
            for c in range(channels):
                frames += struct.pack("<h", int(9000 * math.sin(i * (0.05 + 0.02 * c))))
        w.writeframes(bytes(frames))


# name: (lame options, mid3v2 options or None, seconds)
CASES = {
    # VBR with a Xing/LAME header, ID3v2.4 UTF-8 frames and a picture from mid3v2.
    "vbr-id3v24": (["-V", "4"], ["-t", "T\u00eftle", "-a", "Artist", "-A", "Album", "-T", "3/9",
                                 "-c", "hello", "--picture", "{png}:cover:3:image/png"], 2),
    # CBR MPEG-2 mono with lame's own ID3v2.3 (UTF-16 text) and ID3v1.1 tags.
    "cbr-mpeg2-v23-v1": (["-b", "64", "-m", "m", "--resample", "22.05", "--add-id3v2",
                          "--tt", "Song", "--ta", "Band", "--tl", "Record", "--tn", "7", "--tg", "Jazz",
                          "--tc", "note"], None, 2),
    # Frames protected by a CRC-16 after their header.
    "crc-protected": (["-b", "96", "-p"], None, 2),
    # MPEG-2.5 at 8 kHz, no tags at all.
    "mpeg25-plain": (["-b", "16", "-m", "m", "--resample", "8"], None, 3),
}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("mp3")
    (folder / "cover.png").write_bytes(tiny_png())
    files = {}
    for name, (lame, tags, seconds) in CASES.items():
        wav = folder / f"{name}.wav"
        make_wav(wav, 44100, 2, seconds)
        mp3 = folder / f"{name}.mp3"
        tool("lame", "--quiet", *lame, wav, mp3)
        if tags:
            tool("mid3v2", *[t.replace("{png}", str(folder / "cover.png")) for t in tags], mp3)
        files[name] = mp3
    return files


def mutagen_frames(path):
    """Every MPEG frame mutagen's frame reader finds from the first one on."""
    info = MP3(str(path)).info
    frames = []
    with open(path, "rb") as f:
        f.seek(info.frame_offset)
        end = f.seek(0, 2)
        f.seek(info.frame_offset)
        while f.tell() < end:
            try:
                frames.append(MPEGFrame(f))
            except HeaderNotFoundError:
                break
    return info, frames


@pytest.mark.parametrize("name", list(CASES))
def test_frames_match_mutagen(made, name):
    path = made[name]
    listing = run("mp3", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    info, frames = mutagen_frames(path)
    assert len(frames) > DETAILED

    shown = [l for l in listing.headers() if l.name and l.name.startswith("Frame[")]
    assert [l.offset for l in shown] == [f.frame_offset for f in frames[:DETAILED]]
    versions = {1: "MPEG-1", 2: "MPEG-2", 2.5: "MPEG-2.5"}
    for nth, frame in enumerate(frames[:DETAILED]):
        assert shown[nth].comment.startswith(
            f"{versions[frame.version]} Layer {'I' * frame.layer}, "), shown[nth].comment
        if frame.sketchy:
            # (mutagen replaces the bitrate of a frame holding a VBR header by the stream's mean)
            assert listing.field("BitrateIndex", nth).comment == f"{frame.bitrate // 1000} kbit/s"
        assert listing.field("SampleRateIndex", nth).comment == f"{frame.sample_rate} Hz"
        assert listing.field("Padding", nth).number_value() == int(frame.padding)
        assert listing.field("ChannelMode", nth).number_value() == frame.mode
        assert listing.field("FrameSync", nth).offset == frame.frame_offset
        crc = [l for l in listing.named("Crc16") if l.offset == frame.frame_offset + 4]
        assert len(crc) == (1 if frame.protected else 0)

    # The rest are summed up on one line: count and bytes from mutagen's walk.
    run_line = [l for l in listing.lines if l.name and l.name.startswith("Frame[") and not l.header]
    assert len(run_line) == 1
    assert run_line[0].offset == frames[DETAILED].frame_offset
    rest = frames[DETAILED:]
    end = path.stat().st_size - (128 if path.read_bytes()[-128:-125] == b"TAG" else 0)
    assert run_line[0].name == f"Frame[{DETAILED}..{len(frames) - 1}]"
    assert run_line[0].comment == f"{len(rest)} more frames, {end - rest[0].frame_offset} bytes"

    # The Xing header of the first frame.
    with open(path, "rb") as f:
        f.seek(info.frame_offset + XingHeader.get_offset(info))
        try:
            xing = XingHeader(f)
        except XingHeaderError:
            xing = None
    if xing:
        at = info.frame_offset + XingHeader.get_offset(info)
        assert listing.field("Id[4]").offset == at
        assert listing.field("Frames").number_value() == xing.frames
        assert listing.field("Frames").offset == at + 8
        assert listing.field("Bytes").number_value() == xing.bytes
        assert len(frames) == xing.frames + 1


@pytest.mark.parametrize("name", list(CASES))
def test_tags_match_mutagen(made, name):
    path = made[name]
    data = path.read_bytes()
    listing = run("mp3", path)
    tags = None
    try:
        tags = ID3(str(path), load_v1=False)
    except Exception:
        pass
    if data[:3] == b"ID3":
        assert tags is not None
        tag = listing.headers()[0]
        assert (tag.offset, tag.name) == (0, "ID3v2[0]")
        assert listing.field("MajorVersion").number_value() == tags.version[1]
        assert listing.field("Size").number_value() + 10 == tags.size
        ids = [l.name for l in listing.headers() if l.level == 1 and l.offset < tags.size]
        assert sorted(ids) == sorted(frame.FrameID for frame in tags.values())
        for line in listing.headers():
            if line.level == 1 and line.offset < tags.size:
                assert data[line.offset:line.offset + 4] == line.name.encode()
        for frame in tags.values():
            if frame.FrameID in ("TIT2", "TALB") and frame.encoding == 3:
                at = [l for l in listing.headers() if l.name == frame.FrameID][0]
                text = [l for l in listing.lines if l.offset > at.offset and (l.name or "").startswith("Text[")][0]
                assert text.value.startswith('"') and text.offset == at.offset + 11
                assert data[text.offset:text.offset + len(str(frame).encode())] == str(frame).encode()
            if frame.FrameID == "TIT2" and frame.encoding == 1:
                at = [l for l in listing.headers() if l.name == "TIT2"][0]
                text = [l for l in listing.lines if l.offset > at.offset and l.type == "WCHAR"][0]
                assert text.comment == f'"{frame}"' and text.offset == at.offset + 11
            if frame.FrameID == "APIC":
                assert listing.field("MimeType[10]").value == '"image/png\\x00"'
                assert listing.field("PictureType").number_value() == frame.type
                picture = [l for l in listing.lines if (l.name or "").startswith("PictureData[")][0]
                assert picture.name == f"PictureData[{len(frame.data)}]"
                assert data[picture.offset:picture.offset + len(frame.data)] == frame.data
    else:
        assert not any(l.name.startswith("ID3v2") for l in listing.headers())

    if data[-128:-125] == b"TAG":
        v1 = [l for l in listing.headers() if l.name == "ID3v1"]
        assert len(v1) == 1 and v1[0].offset == len(data) - 128
        title = data[-125:-95].rstrip(b"\0").decode("latin-1")
        assert listing.field("Title[30]").value == f'"{title}"'
        assert listing.field("Title[30]").offset == len(data) - 125
        assert listing.field("Track").number_value() == data[-2]
        # mutagen reads the same tag as frames when no ID3v2 tag hides it.
        from mutagen.id3 import ParseID3v1
        v1tags = ParseID3v1(data[-128:])
        assert str(v1tags["TIT2"]) == title
        assert str(v1tags["TRCK"]) == str(data[-2])


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "mp3.lua", data), name
        count = 200 if full else 10
        assert_survives_damage("mp3", data, tmp_path, cuts=count, flips=count)
