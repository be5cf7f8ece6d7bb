"""The au template against Python's sunau reader and soxi (encoding,
channels, rate, frames, where the samples start), on files that sox,
libsndfile and Python's sunau writer make."""
import shutil
import warnings

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    sunau = pytest.importorskip("sunau")

pytestmark = pytest.mark.skipif(not shutil.which("sox"), reason="sox is missing")

SOX = {
    "sox-ulaw.au": ["-r", "8000", "-c", "1", "-e", "u-law"],
    "sox-alaw.au": ["-r", "8000", "-c", "2", "-e", "a-law"],
    "sox-16-stereo.au": ["-r", "44100", "-c", "2", "-b", "16"],
    "sox-float.au": ["-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32"],
}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("au")
    made = {}
    for name, options in SOX.items():
        tool("sox", "-n", *options, folder / name, "synth", "0.25", "sine", "300")
        made[name] = folder / name
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        w = sunau.open(str(folder / "py-16.au"), "wb")
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(11025)
        w.writeframes(bytes((i * 13) % 256 for i in range(4 * 999)))
        w.close()
    made["py-16.au"] = folder / "py-16.au"
    if shutil.which("sndfile-convert"):
        tool("sndfile-convert", "-pcm24", made["sox-16-stereo.au"], folder / "sndfile-24.au")
        made["sndfile-24.au"] = folder / "sndfile-24.au"
    return made


ENCODINGS = {"u-law": 1, "a-law": 27, "signed integer pcm": None, "floating point pcm": 6}


@pytest.mark.parametrize("name", list(SOX) + ["py-16.au", "sndfile-24.au"])
def test_matches_sunau_and_soxi(made, name):
    if name not in made:
        pytest.skip("sndfile-convert is missing")
    path = made[name]
    data = path.read_bytes()
    listing = run("au", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    soxi = {flag: tool("soxi", flag, path).stdout.decode().strip() for flag in ("-c", "-s", "-r", "-b", "-e")}
    assert listing.field("Channels").number_value() == int(soxi["-c"])
    assert listing.field("SampleRate").number_value() == int(soxi["-r"])
    encoding = listing.field("Encoding").number_value()
    expected = ENCODINGS[soxi["-e"].lower()] or {8: 2, 16: 3, 24: 4, 32: 5}[int(soxi["-b"])]
    assert encoding == expected
    samples = listing.field("SoundData")
    assert samples.comment == f"{soxi['-s']} sample frames"
    if encoding in (1, 2, 3, 4, 5, 27):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            f = sunau.open(str(path), "rb")
        assert f.getnframes() == int(soxi["-s"])
        if encoding not in (1, 27):     # sunau hands companded samples over decoded
            first = data[samples.offset:samples.offset + 4 * f.getsampwidth() * f.getnchannels()]
            assert first == f.readframes(4)
        assert listing.field("DataOffset").number_value() == samples.offset == f._hdr_size


def test_annotation_and_bad_sizes(made, tmp_path):
    data = made["sox-ulaw.au"].read_bytes()
    listing = run("au", made["sox-ulaw.au"])
    assert listing.field("Text[16]").value == '"Processed by SoX"'

    (tmp_path / "cut.au").write_bytes(data[:-101])
    listing = run("au", tmp_path / "cut.au")
    assert listing.exit == 0
    assert any("ends 101 bytes short" in l.text for l in listing.warnings())

    stereo = made["sox-16-stereo.au"].read_bytes()
    odd = stereo[:8] + (int.from_bytes(stereo[8:12], "big") - 1).to_bytes(4, "big") + stereo[12:-1]
    (tmp_path / "odd.au").write_bytes(odd)
    listing = run("au", tmp_path / "odd.au")
    assert any("3 bytes past the last whole sample frame" in l.text for l in listing.warnings())


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "au", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "au.lua", data), name
        count = 120 if full else 8
        assert_survives_damage("au", data, tmp_path, cuts=count, flips=count)
