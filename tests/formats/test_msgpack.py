"""The msgpack template against python3-msgpack's unpacker (where each
object starts, every value, key and nesting) on data that python3-msgpack
and Perl's Data::MessagePack write, including a long stream summed up past
the listing limit."""
import datetime
import shutil
import subprocess

import pytest

from listing import assert_clean, assert_survives_damage, run, tool
import signatures
from values import flatten, shown_text

msgpack = pytest.importorskip("msgpack")

PERL = r'''
use Data::MessagePack;
my $mp = Data::MessagePack->new->canonical;
print $mp->pack({name => "perl", list => [1, -1, 300, -70000, 4294967296, 0.5, undef],
    nested => {deep => [[1], {k => "v"}]}, empty => "", long => "y" x 70000});
print $mp->pack([1, 2, 3]);
'''


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("msgpack")
    files = {}
    value = {"name": "Ann", "ints": [0, 127, 128, -1, -32, -33, 255, 256, -129, 65536, -40000, 2 ** 32, -2 ** 40,
                                     2 ** 64 - 1, -2 ** 63],
             "f": 1.5, "third": 1 / 3, "bin": b"\x00\x01\x02", "big": b"\xaa" * 300, "none": None, "yes": True,
             "no": False, "ext": msgpack.ExtType(5, b"abc"), "fix4": msgpack.ExtType(9, b"1234"),
             "when": msgpack.Timestamp(1600000000, 123), "wide": msgpack.Timestamp(2 ** 35, 1),
             "nested": {"a": [[], {}, [[[1]]]]}, 7: "int key", "": "empty key", "s": "x" * 300,
             "s16": "z" * 70000}
    (folder / "every-format.msgpack").write_bytes(
        msgpack.packb(value, use_bin_type=True) + msgpack.packb(0.25, use_single_float=True)
        + msgpack.packb([1, [2, [3]]]))
    files["every-format"] = folder / "every-format.msgpack"
    (folder / "stream.msgpack").write_bytes(b"".join(msgpack.packb({"i": i, "s": "v" * (i % 5)}) for i in range(300)))
    files["stream"] = folder / "stream.msgpack"
    if shutil.which("perl") and subprocess.run(["perl", "-MData::MessagePack", "-e", "1"]).returncode == 0:
        (folder / "perl.msgpack").write_bytes(tool("perl", "-e", PERL).stdout)
        files["perl"] = folder / "perl.msgpack"
    return files


def objects(data):
    """(offset, object) of each top-level object, as the unpacker reads them."""
    unpacker = msgpack.Unpacker(raw=False, strict_map_key=False, timestamp=0, max_buffer_size=len(data) + 1)
    unpacker.feed(data)
    out, at = [], 0
    for obj in unpacker:
        out.append((at, obj))
        at = unpacker.tell()
    return out


def msgpack_text(value):
    if value is None:
        return "nil"
    if isinstance(value, msgpack.ExtType):
        return " ".join(f"{b:02X}" for b in value.data[:16])
    return shown_text(value)


def fixint_key(key):
    """Integer keys the template names entries by: those of one byte."""
    return -32 <= key <= 127


@pytest.mark.parametrize("name", ["every-format", "perl"])
def test_values_match_the_unpacker(made, name):
    if name not in made:
        pytest.skip("Perl's Data::MessagePack (libdata-messagepack-perl) is missing")
    data = made[name].read_bytes()
    listing = run("msgpack", made[name])
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    expected = []
    tops = [l for l in listing.lines if l.level == 0 and l.name and l.name.startswith("Object[")]
    found = objects(data)
    assert [l.offset for l in tops] == [at for at, _ in found]
    for i, (_, obj) in enumerate(found):
        expected += flatten(obj, f"Object[{i}]", int_key=fixint_key)
    shown = [l for l in listing.lines if l.type]
    assert [(l.level, l.name) for l in shown] == [(d, n) for d, n, _ in expected]
    for line, (_, _, value) in zip(shown, expected):
        if value in ("array", "map"):
            assert line.type == value
            continue
        text = msgpack_text(value)
        if isinstance(value, msgpack.Timestamp):
            when = datetime.datetime.fromtimestamp(value.seconds, datetime.timezone.utc)
            assert line.comment == f"{when:%Y-%m-%d %H:%M:%S}.{value.nanoseconds:09d} UTC"
        elif isinstance(text, float):
            assert float(line.value) == text
        elif text is not None:
            assert line.value == text, line.text


def test_stream_past_the_limit_keeps_the_last_object(made):
    listing = run("msgpack", made["stream"], "-D", "limit=90")
    assert_clean(listing)
    tops = [l for l in listing.lines if l.level == 0 and l.header]
    summary = listing.containing("objects not listed")
    assert len(summary) == 1
    assert len(tops) + int(summary[0].comment.split()[0]) == 300
    assert tops[-1].name == "Object[299]" and listing.named("i")[-1].value == "299"
    last = objects(made["stream"].read_bytes())[-1][0]
    assert tops[-1].offset == last


@pytest.mark.parametrize("change,warning", [
    (lambda d: d[:-3], "the file ends"),                # cut inside the last array
    (lambda d: b"\xc1" + d, "never used"),              # the one reserved format byte
    (lambda d: b"\xdb\xff\xff\xff\xff" + d, "runs past the end of the file"),
])
def test_damage_is_named(made, tmp_path, change, warning):
    path = tmp_path / "bad.msgpack"
    path.write_bytes(change(made["every-format"].read_bytes()))
    listing = run("msgpack", path)
    assert listing.exit == 0
    assert any(warning in l.text for l in listing.warnings()), listing.text()


def test_damage(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "msgpack", name
        count = 120 if full else 10
        assert_survives_damage("msgpack", path.read_bytes(), tmp_path, cuts=count, flips=count)
