"""The aiff template against Python's aifc reader (channels, frames, sample
width and rate, compression type, markers, where the sound data starts)
and soxi, on AIFF and AIFF-C files that sox, libsndfile and Python's aifc
writer make."""
import shutil
import subprocess
import warnings

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    aifc = pytest.importorskip("aifc")

pytestmark = pytest.mark.skipif(not shutil.which("sox"), reason="sox is missing")

MARKERS = [(1, 10, b"start"), (2, 333, b"odd"), (7, 800, b"")]


def aifc_file(path, compression, width, channels, rate, frames, markers=()):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        w = aifc.open(str(path), "wb")
        if compression is None:
            w.aiff()
        else:
            w.aifc()
            w.setcomptype(compression, b"")
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        for marker in markers:
            w.setmark(*marker)
        w.writeframes(bytes((i * 7) % 251 for i in range(frames * channels * width)))
        w.close()


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("aiff")
    files = {
        "sox-16-stereo.aiff": ["-r", "22050", "-c", "2", "-b", "16"],
        "sox-24-mono.aiff": ["-r", "96000", "-c", "1", "-b", "24"],
        "sox-float.aifc": ["-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32"],
        "sox-8-mono.aifc": ["-r", "11025", "-c", "1", "-b", "8"],
    }
    made = {}
    for name, options in files.items():
        tool("sox", "-n", *options, folder / name, "synth", "0.4", "sine", "440")
        made[name] = folder / name
    aifc_file(folder / "py-markers.aiff", None, 2, 2, 8000, 1000, MARKERS)
    aifc_file(folder / "py-sowt.aifc", b"sowt", 2, 1, 32000, 777, MARKERS[:1])
    made["py-markers.aiff"] = folder / "py-markers.aiff"
    made["py-sowt.aifc"] = folder / "py-sowt.aifc"
    if shutil.which("sndfile-convert"):
        tool("sndfile-convert", "-pcm24", made["sox-16-stereo.aiff"], folder / "sndfile-24.aiff")
        made["sndfile-24.aiff"] = folder / "sndfile-24.aiff"
    return made


def read_aifc(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        f = aifc.open(str(path), "rb")
    first = f.readframes(4)
    return f, first


@pytest.mark.parametrize("name", ["sox-16-stereo.aiff", "sox-24-mono.aiff", "sox-float.aifc", "sox-8-mono.aifc",
                                  "py-markers.aiff", "py-sowt.aifc", "sndfile-24.aiff"])
def test_matches_aifc(made, name):
    if name not in made:
        pytest.skip("sndfile-convert is missing")
    path = made[name]
    data = path.read_bytes()
    listing = run("aiff", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    soxi = {flag: tool("soxi", flag, path).stdout.decode().strip() for flag in ("-c", "-s", "-r", "-b")}
    assert listing.field("NumChannels").number_value() == int(soxi["-c"])
    assert listing.field("NumSampleFrames").number_value() == int(soxi["-s"])
    assert listing.field("SampleSize").number_value() == int(soxi["-b"])
    assert listing.field("SampleRate").comment == f"{soxi['-r']} Hz"
    if data[8:12] == b"AIFC" and b"fl32" in data[:100]:
        assert listing.field("CompressionType").value == '"fl32"'
        return      # Python's aifc reads no floating-point samples

    f, first = read_aifc(path)
    if data[8:12] == b"AIFC":
        assert listing.field("CompressionType").value == f'"{f.getcomptype().decode()}"'
    markers = f.getmarkers() or []
    ids = [l.number_value() for l in listing.named("Id")]
    positions = [l.number_value() for l in listing.named("Position")]
    names = [l.value.strip('"').encode() for l in listing.lines if (l.name or "").startswith("Name[")]
    assert list(zip(ids, positions, names)) == [tuple(m) for m in markers]

    sound = listing.field(f"SoundData[{f.getnframes() * f.getnchannels() * f.getsampwidth()}]")
    assert sound.comment == f"{f.getnframes()} sample frames"
    if f.getcomptype() == b"NONE":
        assert data[sound.offset:sound.offset + len(first)] == first


def test_short_sound_data_and_missing_comm(made, tmp_path):
    data = made["sox-16-stereo.aiff"].read_bytes()
    (tmp_path / "cut.aiff").write_bytes(data[:-1000])
    listing = run("aiff", tmp_path / "cut.aiff")
    assert listing.exit == 0
    assert "1000 bytes more than the file holds" in listing.field("ckSize").comment
    assert any("1000 bytes short of the" in l.text for l in listing.warnings())

    # A chunk id changed: COMM is gone, so the sound's format is unknown.
    at = data.index(b"COMM")
    (tmp_path / "nocomm.aiff").write_bytes(data[:at] + b"XXXX" + data[at + 4:])
    listing = run("aiff", tmp_path / "nocomm.aiff")
    assert listing.exit == 0
    assert any("no COMM chunk" in l.text for l in listing.warnings())


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "aiff", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "aiff.lua", data), name
        count = 120 if full else 8
        assert_survives_damage("aiff", data, tmp_path, cuts=count, flips=count)
