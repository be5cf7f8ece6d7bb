"""The wav template (any RIFF) against mutagen's RIFF reader (every chunk's
id, offset and size), soxi (channels, rate, encoding) and soundfile, on
files made by sox (PCM, float, A-law, mu-law, GSM 6.10, IMA and MS ADPCM),
sndfile-metadata-set (bext) and soundfile (RF64 with ds64)."""
import shutil
import struct
import wave

import pytest

import signatures
from folds import blocks
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool


def sox(*encoding, rate=8000, channels=1):
    def make(path):
        if not shutil.which("sox"):
            pytest.skip("sox is not installed")
        tool("sox", "-n", "-r", rate, "-c", channels, *encoding, path, "synth", "0.3", "sine", "440")
    return make


def bext(path):
    sox("-b", "16")(path.with_suffix(".in.wav"))
    if not shutil.which("sndfile-metadata-set"):
        pytest.skip("sndfile-programs is not installed")
    tool("sndfile-metadata-set", "--bext-description", "A description", "--bext-originator", "Fieldscope tests",
         "--bext-orig-date", "2024-01-02", "--bext-coding-hist", "A=PCM,F=8000,W=16,M=mono",
         path.with_suffix(".in.wav"), path)


def rf64(path):
    soundfile = pytest.importorskip("soundfile")
    numpy = pytest.importorskip("numpy")
    soundfile.write(path, numpy.zeros((1000, 2), dtype="int16"), 8000, format="RF64", subtype="PCM_16")


MAKERS = {
    "pcm16": sox("-b", "16"),
    "pcm24-stereo": sox("-b", "24", channels=2, rate=44100),
    "float": sox("-e", "floating-point", "-b", "32"),
    "alaw": sox("-e", "a-law"),
    "ulaw": sox("-e", "u-law"),
    "gsm": sox("-e", "gsm-full-rate"),
    "ima-adpcm": sox("-e", "ima-adpcm", channels=2, rate=22050),
    "ms-adpcm": sox("-e", "ms-adpcm", channels=2, rate=22050),
    "bext": bext,
    "rf64": rf64,
}

TAGS = {"Signed Integer PCM": "WAVE_FORMAT_PCM", "Floating Point PCM": "WAVE_FORMAT_IEEE_FLOAT",
        "A-law": "WAVE_FORMAT_ALAW", "u-law": "WAVE_FORMAT_MULAW", "GSM": "WAVE_FORMAT_GSM610",
        "IMA ADPCM": "WAVE_FORMAT_IMA_ADPCM", "MS ADPCM": "WAVE_FORMAT_ADPCM"}


def made(kind, tmp_path):
    path = tmp_path / f"{kind}.wav"
    MAKERS[kind](path)
    return path


def mutagen_chunks(path):
    """[(id, offset, size)] of every chunk, depth first, by mutagen."""
    riff = pytest.importorskip("mutagen._riff")
    found = []
    with open(path, "rb") as f:
        def walk(chunk):
            found.append((chunk.id, chunk.offset, chunk.data_size))
            if hasattr(chunk, "subchunks"):
                for sub in chunk.subchunks():
                    walk(sub)
        walk(riff.RiffFile(f).root)
    return found


def chunks(listing):
    return [(b.header.name.strip("'").rstrip(), b.offset, b.field("ckSize").number_value())
            for b in blocks(listing, "'")]


@pytest.mark.parametrize("kind", MAKERS)
def test_chunks_and_format_match(kind, tmp_path):
    path = made(kind, tmp_path)
    listing = run("wav", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    soxi = {key: tool("soxi", f"-{key}", path).stdout.decode().strip() for key in "cre"}
    fmt = [b for b in blocks(listing, "'fmt")][0]
    assert fmt.field("nChannels").number_value() == int(soxi["c"])
    assert fmt.field("nSamplesPerSec").number_value() == int(soxi["r"])
    tag = fmt.field("wFormatTag")
    expected = next(name for key, name in TAGS.items() if key in soxi["e"])
    subformat = fmt.named("SubFormat")
    assert expected in (subformat[0].comment if subformat else tag.comment)
    if kind != "rf64":
        assert chunks(listing) == [(i.strip(), o, s) for i, o, s in mutagen_chunks(path)]
    if kind == "gsm":
        assert fmt.field("wSamplesPerBlock").number_value() == 320     # two 160-sample GSM frames per block
    if kind == "bext":
        ext = [b for b in blocks(listing, "'bext")][0]
        assert ext.field("Description[256]").value == '"A description"'
        assert ext.field("Originator[32]").value == '"Fieldscope tests"'
        assert ext.field("OriginationDate[10]").value == '"2024-01-02"'
        history = [l for l in ext.lines if l.name and l.name.startswith("CodingHistory[")]
        assert history and "A=PCM,F=8000,W=16,M=mono" in history[0].value


def test_rf64_sizes_come_from_ds64(tmp_path):
    path = made("rf64", tmp_path)
    soundfile = pytest.importorskip("soundfile")
    info = soundfile.info(path)
    data_size = info.frames * info.channels * 2
    listing = run("wav", path)
    assert_clean(listing)
    ds64 = [b for b in blocks(listing, "'ds64")][0]
    assert ds64.field("dataSize").number_value() == data_size
    assert ds64.field("riffSize").number_value() == len(path.read_bytes()) - 8
    assert ds64.field("sampleCount").number_value() == info.frames
    data = [b for b in blocks(listing, "'data")][0]
    assert data.field(f"Data[{data_size}]").offset == data.offset + 8
    top = blocks(listing, "'RF64")[0]
    assert top.field("ckSize").comment == "size in the ds64 chunk"


@pytest.mark.parametrize("kind", ["gsm", "ms-adpcm", "bext", "rf64"])
def test_damaged_files(kind, tmp_path, full):
    data = made(kind, tmp_path).read_bytes()
    count = 96 if full else 12
    assert_survives_damage("wav", data, tmp_path, cuts=count, flips=count)


@pytest.mark.parametrize("kind", ["pcm16", "rf64"])
def test_signature_matches(kind, tmp_path):
    assert signatures.matches(TEMPLATES / "wav.lua", made(kind, tmp_path).read_bytes())


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def riff(form, *chunks):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def sampler_wave(path):
    """A WAVE file from Python's wave module, with the sampler, instrument,
    cue and label chunks that no Debian tool writes appended by hand."""
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\0\1" * 1000)
    data = path.read_bytes()[12:]
    smpl = struct.pack("<9I", 0, 0, 125000, 60, 0, 0, 0, 2, 0) + \
        struct.pack("<6I", 1, 0, 100, 900, 0, 0) + struct.pack("<6I", 2, 1, 200, 400, 0, 3)
    inst = struct.pack("<BbbBBBB", 60, -5, 3, 0, 127, 1, 127)
    cue = struct.pack("<I", 2) + struct.pack("<II4sIII", 1, 100, b"data", 0, 0, 100) + \
        struct.pack("<II4sIII", 2, 500, b"data", 0, 0, 500)
    adtl = b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"start\0") + \
        chunk(b"ltxt", struct.pack("<II4sHHHH", 2, 300, b"rgn ", 0, 0, 0, 0) + b"region\0")
    path.write_bytes(riff(b"WAVE", data, chunk(b"smpl", smpl), chunk(b"inst", inst), chunk(b"cue ", cue),
                          chunk(b"LIST", adtl)))


def avi(path):
    """A small AVI built by hand (no Debian tool here writes one): header
    list, one video stream, three frames and the old index."""
    avih = struct.pack("<10I", 40000, 0, 0, 0x10, 3, 0, 1, 64, 16, 8) + b"\0" * 16
    strh = b"vids" + b"DIB " + struct.pack("<IHHIIIIIIiI", 0, 0, 0, 0, 1, 25, 0, 3, 64, -1, 0) + \
        struct.pack("<hhhh", 0, 0, 16, 8)
    strf = struct.pack("<IiiHH4sIiiII", 40, 16, 8, 1, 8, b"\0\0\0\0", 128, 0, 0, 0, 0)
    hdrl = b"hdrl" + chunk(b"avih", avih) + chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf))
    frames = [chunk(b"00db", bytes([i]) * 128) for i in range(3)]
    movi = b"movi" + b"".join(frames)
    index, at = b"", 4
    for frame in frames:
        index += b"00db" + struct.pack("<III", 0x10, at, 128)
        at += len(frame)
    path.write_bytes(riff(b"AVI ", chunk(b"LIST", hdrl), chunk(b"LIST", movi), chunk(b"idx1", index)))


@pytest.mark.parametrize("maker", [sampler_wave, avi])
def test_hand_built_chunks(maker, tmp_path):
    path = tmp_path / "f.riff"
    maker(path)
    listing = run("wav", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    assert chunks(listing) == [(i.strip(), o, s) for i, o, s in mutagen_chunks(path)]
    if maker is sampler_wave:
        loops = blocks(listing, "SampleLoop[")
        assert [(b.field("dwStart").number_value(), b.field("dwEnd").number_value()) for b in loops] == \
            [(100, 900), (200, 400)]
        assert loops[1].field("dwType").comment == "alternating"
        assert listing.field("dwMIDIUnityNote").number_value() == 60
        assert listing.field("FineTune").number_value() == -5 and listing.field("Gain").number_value() == 3
        assert [b.field("dwPosition").number_value() for b in blocks(listing, "CuePoint[")] == [100, 500]
        assert [l.value for l in listing.named("Text[6]") + listing.named("Text[7]")] == ['"start\\x00"', '"region\\x00"']
        assert listing.field("dwPurpose").value == '"rgn "'
    else:
        assert listing.field("dwMicroSecPerFrame").comment == "25.000 frames per second"
        assert listing.field("dwTotalFrames").number_value() == 3
        assert listing.field("fccType").value == '"AVI "'
        assert listing.field("biWidth").number_value() == 16 and listing.field("biBitCount").number_value() == 8
        assert listing.field("dwRate").comment == "25.000 per second"
        offsets = [b.field("dwChunkOffset").number_value() for b in blocks(listing, "IndexEntry[")]
        movi = [o for i, o, _ in mutagen_chunks(path) if i == "00db"]
        list_start = [b.offset for b in blocks(listing, "'LIST") if b.field("fccType").value == '"movi"'][0]
        assert [list_start + 8 + o for o in offsets] == movi


@pytest.mark.parametrize("limit", [0, 1])
def test_long_lists_keep_their_last_chunk(limit, tmp_path):
    """Past the limit a list's middle is summed up; its last chunk is listed."""
    riff = pytest.importorskip("mutagen._riff")
    path = tmp_path / "f.avi"
    avi(path)

    summed = []

    def kept(chunk):
        out = [(chunk.id.strip(), chunk.offset, chunk.data_size)]
        subs = list(chunk.subchunks()) if hasattr(chunk, "subchunks") else []
        if len(subs) > limit + 1:
            summed.append(len(subs) - limit - 1)
            subs = subs[:limit] + subs[-1:]
        for sub in subs:
            out += kept(sub)
        return out
    with open(path, "rb") as f:
        expected = kept(riff.RiffFile(f).root)
    listing = run("wav", path, "-D", f"limit={limit}")
    assert_clean(listing)
    assert chunks(listing) == expected
    notes = [l.text.strip() for l in listing.containing("more chunks")]
    assert summed and notes == [f"// {n} more chunks, not listed (-D limit=all lists them)" for n in summed]
