"""The cbor template against python3-cbor2's decoder (where each item
starts, every value, key, tag and nesting) on data that cbor2 and Perl's
CBOR::XS write, indefinite-length items among them, and a long sequence
summed up past the listing limit."""
import shutil
import subprocess

import pytest

from listing import assert_clean, assert_survives_damage, run, tool
import signatures
from values import flatten, shown_text

cbor2 = pytest.importorskip("cbor2")

PERL = r'''
use CBOR::XS;
my $c = CBOR::XS->new;
print $c->encode({name => "perl", list => [1, -1, 300, -70000, 4294967296, 0.5, undef,
    Types::Serialiser::true, Types::Serialiser::false],
    nested => {deep => [[1], {k => "v"}]}, empty => "", tagged => CBOR::XS::tag(32, "http://x/")});
print $c->encode([1, 2, 3]);
'''

# An indefinite byte string in two chunks, an indefinite array, an
# indefinite map and a half-precision 1.5, written by hand (cbor2 writes
# none of them).
INDEFINITE = bytes.fromhex("5f42010243030405ff" "9f0102ff" "bf616101ff" "f93e00")


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cbor")
    files = {}
    value = {"name": "Ann", "ints": [0, 23, 24, 255, 256, 65536, 2 ** 32, 2 ** 64 - 1, -1, -24, -25, -2 ** 64,
                                     2 ** 70, -2 ** 70],
             "f": 1.5, "third": 1 / 3, "bytes": b"\x00\x01\x02", "big": b"\xaa" * 300, "none": None,
             "yes": True, "no": False, "undef": cbor2.undefined, "simple": cbor2.CBORSimpleValue(99),
             "tag": cbor2.CBORTag(1234, [1, "x"]), "nested": {"a": [[], {}, [[[1]]]]}, 7: "int key",
             -3: "negative key", "": "empty key", "s": "x" * 300, "s16": "z" * 70000}
    (folder / "every-type.cbor").write_bytes(b"\xd9\xd9\xf7" + cbor2.dumps(value) + cbor2.dumps(3.25)
                                             + INDEFINITE)
    files["every-type"] = folder / "every-type.cbor"
    (folder / "sequence.cbor").write_bytes(b"".join(cbor2.dumps({"i": i, "s": "v" * (i % 5)}) for i in range(300)))
    files["sequence"] = folder / "sequence.cbor"
    if shutil.which("perl") and subprocess.run(["perl", "-MCBOR::XS", "-e", "1"]).returncode == 0:
        (folder / "perl.cbor").write_bytes(tool("perl", "-e", PERL).stdout)
        files["perl"] = folder / "perl.cbor"
    return files


def items(data, path):
    """(offset, item) of each top-level item, as cbor2 decodes them."""
    out = []
    with open(path, "rb") as f:
        decoder = cbor2.CBORDecoder(f, tag_hook=lambda d, tag: tag)
        while f.tell() < len(data):
            at = f.tell()
            out.append((at, decoder.decode()))
    return out


def own_kinds(value, name, depth):
    """The lines of a tag, and of an integer beyond 64 bits, which cbor2
    writes as a bignum: tag 2 or 3 around its bytes."""
    if isinstance(value, int) and not isinstance(value, bool) and not -2 ** 64 <= value < 2 ** 64:
        magnitude = value if value >= 0 else -1 - value
        value = cbor2.CBORTag(2 if value >= 0 else 3, magnitude.to_bytes((magnitude.bit_length() + 7) // 8, "big"))
    if isinstance(value, cbor2.CBORTag):
        return [(depth, name, "tag")] + flatten(value.value, "Content", depth + 1, own_kinds)
    return None


def cbor_text(value):
    if value is None:
        return "null"
    if value is cbor2.undefined:
        return "undefined"
    if isinstance(value, cbor2.CBORSimpleValue):
        return str(value.value)
    return shown_text(value)


@pytest.mark.parametrize("name", ["every-type", "perl"])
def test_items_match_cbor2(made, name):
    if name not in made:
        pytest.skip("Perl's CBOR::XS (libcbor-xs-perl) is missing")
    path = made[name]
    data = path.read_bytes()
    listing = run("cbor", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    found = items(data, path)
    tops = [l for l in listing.lines if l.level == 0 and l.name and l.name.startswith("Item[")]
    assert [l.offset for l in tops] == [at for at, _ in found]
    expected = []
    for i, (at, item) in enumerate(found):
        if data[at:at + 3] == b"\xd9\xd9\xf7":
            # cbor2 hands over what the self-describing tag holds, without the tag.
            item = cbor2.CBORTag(55799, item)
        expected += flatten(item, f"Item[{i}]", own=own_kinds)
    shown = [l for l in listing.lines if l.type and l.type != "break"
             and not (l.name or "").startswith("Chunk[")]
    assert [(l.level, l.name) for l in shown] == [(d, n) for d, n, _ in expected]
    for line, (_, _, value) in zip(shown, expected):
        if value in ("array", "map", "tag"):
            assert line.type == value
            continue
        if line.header:
            # An indefinite string: its chunks make the value.
            chunks = [l for l in listing.lines[listing.lines.index(line) + 1:]
                      if (l.name or "").startswith("Chunk[") and l.level == line.level + 1]
            assert b"".join(bytes.fromhex(c.value) for c in chunks) == value
            continue
        text = cbor_text(value)
        if isinstance(text, float):
            assert float(line.value) == text
        elif text is not None:
            assert line.value == text, line.text


def test_indefinite_items_by_chunk_and_break(made):
    listing = run("cbor", made["every-type"])
    chunks = [l for l in listing.lines if (l.name or "").startswith("Chunk[")]
    assert [l.value for l in chunks] == ["01 02", "03 04 05"]
    data = made["every-type"].read_bytes()
    breaks = [l.offset for l in listing.lines if l.type == "break"]
    assert [data[b] for b in breaks] == [0xFF] * 3
    assert listing.field("Item[5]").type == "float16" and listing.field("Item[5]").value == "1.5"


def test_sequence_past_the_limit_keeps_the_last_item(made):
    listing = run("cbor", made["sequence"], "-D", "limit=90")
    assert_clean(listing)
    tops = [l for l in listing.lines if l.level == 0 and l.header]
    summary = listing.containing("items not listed")
    assert len(summary) == 1
    assert len(tops) + int(summary[0].comment.split()[0]) == 300
    last = items(made["sequence"].read_bytes(), made["sequence"])[-1][0]
    assert tops[-1].name == "Item[299]" and tops[-1].offset == last


@pytest.mark.parametrize("change,warning", [
    (lambda d: d[:-1], "the file ends"),
    (lambda d: b"\x1c" + d, "additional information 28 is reserved"),
    (lambda d: b"\xff" + d, "a break outside"),
    (lambda d: b"\x7a\xff\xff\xff\xff" + d, "runs past the end of the file"),
])
def test_damage_is_named(made, tmp_path, change, warning):
    path = tmp_path / "bad.cbor"
    path.write_bytes(change(made["every-type"].read_bytes()))
    listing = run("cbor", path)
    assert listing.exit == 0
    assert any(warning in l.text for l in listing.warnings()), listing.text()


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "cbor", name
        count = 120 if full else 10
        assert_survives_damage("cbor", path.read_bytes(), tmp_path, cuts=count, flips=count)
