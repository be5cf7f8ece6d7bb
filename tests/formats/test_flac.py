"""The flac template against metaflac --list (every metadata block and its
fields) and the frame offsets of flac's own analysis (flac -a), on files
that flac makes with tags, a picture, seek points and a cue sheet, and with
uncommon block sizes and sample rates."""
import math
import re
import shutil
import struct
import wave

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures
from test_mp3 import tiny_png

pytestmark = pytest.mark.skipif(not shutil.which("flac") or not shutil.which("metaflac"),
                                reason="flac and metaflac (package flac) are missing")

DETAILED = 2
CUE = 'FILE "a.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n' \
      '    INDEX 00 00:01:00\n    INDEX 01 00:01:30\n'

# name: (rate, channels, sample width, seconds, flac options)
CASES = {
    "tagged": (44100, 2, 2, 4, ["--tag=TITLE=Flac Title", "--tag=ARTIST=Someone", "-S", "1s",
                                "--cuesheet={cue}", "--picture={png}"]),
    "hires-1152": (96000, 2, 3, 2, ["-b", "1152", "--no-padding"]),
    "odd-rate-mono": (11025, 1, 1, 3, ["-b", "1000", "--lax"]),
}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("flac")
    (folder / "cover.png").write_bytes(tiny_png())
    (folder / "a.cue").write_text(CUE)
    files = {}
    for name, (rate, channels, width, seconds, options) in CASES.items():
        wav = folder / f"{name}.wav"
        with wave.open(str(wav), "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(width)
            w.setframerate(rate)
            frames = bytearray()
            for i in range(rate * seconds):
                for c in range(channels):
                    v = math.sin(i * (0.01 + 0.003 * c)) * (0.3 + 0.2 * math.sin(i * 0.0007))
                    if width == 1:
                        frames.append(int(128 + 100 * v))
                    else:
                        frames += int(v * (2 ** (8 * width - 1) - 1)).to_bytes(width, "little", signed=True)
            w.writeframes(bytes(frames))
        out = folder / f"{name}.flac"
        tool("flac", "-s", "-f", *[o.replace("{cue}", str(folder / "a.cue")).replace("{png}", str(folder / "cover.png"))
                                   for o in options], wav, "-o", out)
        files[name] = out
    return files


def metaflac_blocks(path):
    out = tool("metaflac", "--list", path).stdout.decode("utf-8")
    blocks = []
    for chunk in re.split(r"^METADATA block #\d+\n", out, flags=re.M)[1:]:
        fields = {}
        for line in chunk.splitlines():
            key, _, value = line.strip().partition(":")
            fields.setdefault(key, []).append(value.strip())
        blocks.append(fields)
    return blocks


def analysis(path, tmp_path):
    ana = tmp_path / (path.stem + ".ana")
    tool("flac", "-s", "-a", "-f", path, "-o", ana)
    return [dict(kv.split("=", 1) for kv in line.split("\t"))
            for line in ana.read_text().splitlines() if line.startswith("frame=")]


@pytest.mark.parametrize("name", list(CASES))
def test_blocks_match_metaflac(made, name):
    path = made[name]
    listing = run("flac", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    blocks = metaflac_blocks(path)
    shown = [l for l in listing.headers() if (l.name or "").startswith("MetadataBlock[")]
    assert len(shown) == len(blocks)
    at = 4
    for nth, (line, block) in enumerate(zip(shown, blocks)):
        kind = int(block["type"][0].split()[0])
        length = int(block["length"][0])
        assert line.offset == at
        assert listing.field("BlockType", nth).number_value() == kind
        assert listing.field("Length", nth).number_value() == length
        assert listing.field("LastBlock", nth).number_value() == (block["is last"][0] == "true")
        at += 4 + length

    info = blocks[0]
    for field, key in [("MinBlockSize", "minimum blocksize"), ("MaxBlockSize", "maximum blocksize"),
                       ("MinFrameSize", "minimum framesize"), ("MaxFrameSize", "maximum framesize"),
                       ("SampleRate", "sample_rate"), ("TotalSamples", "total samples")]:
        assert listing.field(field).number_value() == int(info[key][0].split()[0]), field
    assert listing.field("Channels").number_value() + 1 == int(info["channels"][0])
    assert listing.field("BitsPerSample").number_value() + 1 == int(info["bits-per-sample"][0])
    assert listing.field("Md5[16]").value.replace(" ", "").lower() == info["MD5 signature"][0]
    assert listing.field("SampleRate").offset == 8 + 10


def test_tagged_blocks_fields(made):
    path = made["tagged"]
    data = path.read_bytes()
    listing = run("flac", path)
    blocks = {int(b["type"][0].split()[0]): b for b in metaflac_blocks(path)}

    points = [p for p in blocks[3]["point 0"]] if "point 0" in blocks[3] else []
    first = re.search(r"sample_number=(\d+), stream_offset=(\d+), frame_samples=(\d+)", points[0])
    assert listing.field("SampleNumber").number_value() == int(first.group(1))
    assert listing.field("Offset").number_value() == int(first.group(2))
    assert listing.field("Samples").number_value() == int(first.group(3))

    comments = [v for k, v in blocks[4].items() if k.startswith("comment[")]
    texts = [l.value.strip('"') for l in listing.lines if (l.name or "").startswith("Text[")]
    assert texts == [c[0] for c in comments]
    assert listing.field("Vendor[32]").value.strip('"') == blocks[4]["vendor string"][0]

    picture = blocks[6]
    assert listing.field("MimeType[9]").value == f'"{picture["MIME type"][0]}"'
    assert listing.field("Width").number_value() == int(picture["width"][0])
    assert listing.field("Height").number_value() == int(picture["height"][0])
    assert listing.field("ColourDepth").number_value() == int(picture["depth"][0])
    length = listing.field("DataLength")
    assert length.number_value() == int(picture["data length"][0])
    assert data[length.offset + 4:length.offset + 12] == b"\x89PNG\r\n\x1a\n"

    cue = blocks[5]
    assert listing.field("TrackCount").number_value() == int(cue["number of tracks"][0])
    assert listing.field("LeadInSamples").number_value() == int(cue["lead-in"][0])
    offsets = [int(v) for v in cue["offset"]]
    listed = [l.number_value() for l in listing.lines
              if l.name == "Offset" and l.level >= 2 and l.offset > listing.field("TrackCount").offset]
    assert listed == offsets


@pytest.mark.parametrize("name", list(CASES))
def test_frames_match_flac_analysis(made, name, tmp_path):
    path = made[name]
    listing = run("flac", path)
    frames = analysis(path, tmp_path)
    shown = [l for l in listing.headers() if (l.name or "").startswith("Frame[")]
    assert [l.offset for l in shown] == [int(f["offset"]) for f in frames[:DETAILED]]
    for nth, frame in enumerate(frames[:DETAILED]):
        size = listing.field("BlockSizeCode", nth)
        explicit = listing.named("BlockSizeMinus1")
        if "samples" in size.comment and size.comment.split()[0].isdigit():
            assert size.comment == f"{frame['blocksize']} samples"
        else:
            assert explicit[nth].number_value() + 1 == int(frame["blocksize"])
        assert listing.field("FrameNumber", nth).number_value() == int(frame["frame"])
        assert listing.field("Crc8", nth).comment == "OK"
    subframes = [l for l in listing.lines if (l.name or "").startswith("Subframes[")]
    assert [l.comment for l in subframes] == ["and the frame's CRC-16, OK"] * DETAILED
    assert not listing.warnings(), listing.text()
    rest = [l for l in listing.lines if (l.name or "").startswith("Frame[") and not l.header]
    assert len(rest) == 1
    assert rest[0].offset == int(frames[DETAILED]["offset"])
    assert rest[0].name == f"Frame[{DETAILED}..{len(frames) - 1}]"
    assert rest[0].comment == f"{len(frames) - DETAILED} more frames, " \
                              f"{path.stat().st_size - int(frames[DETAILED]['offset'])} bytes"


def test_cut_inside_or_between_frames(made, tmp_path):
    path = made["hires-1152"]
    data = path.read_bytes()
    frames = analysis(path, tmp_path)
    cut = tmp_path / "cut.flac"
    # Inside the last frames: the frame that runs to the end fails its CRC-16.
    cut.write_bytes(data[:int(frames[-2]["offset"]) + 100])
    listing = run("flac", cut)
    assert_clean(listing)
    assert any("fail their CRC-16" in l.text for l in listing.warnings()), listing.text()
    # Right before a frame: every frame checks, but samples are missing.
    kept = frames[:len(frames) // 2]
    cut.write_bytes(data[:int(frames[len(kept)]["offset"])])
    listing = run("flac", cut)
    assert_clean(listing)
    held = sum(int(f["blocksize"]) for f in kept)
    declared = int(tool("metaflac", "--show-total-samples", path).stdout)
    assert [l.text.strip() for l in listing.warnings()] == \
        [f"// the frames hold {held} samples per channel; STREAMINFO declares {declared}: the stream is cut short"]


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "flac.lua", data), name
        count = 200 if full else 8
        assert_survives_damage("flac", data, tmp_path, cuts=count, flips=count)
