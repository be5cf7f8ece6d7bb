"""The bson template against pymongo's bson decoder (every element's name,
type and value, in order and nested) on documents that pymongo and Perl's
BSON module write, including a dump of many documents summed up past the
listing limit."""
import datetime
import shutil
import subprocess
import uuid

import pytest

from listing import assert_clean, assert_survives_damage, run, tool
import signatures

bson = pytest.importorskip("bson")
from bson.codec_options import CodecOptions  # noqa: E402
from bson.son import SON  # noqa: E402

OPTIONS = CodecOptions(document_class=SON, tz_aware=True)

PERL = r'''
use BSON; use BSON::Types ':all';
my $codec = BSON->new;
print $codec->encode_one([name => "perl", n => bson_int32(7), big => bson_int64(-5000000000),
    f => bson_double(-0.25), list => [1, "two", bson_bool(0)], sub => [k => bson_string("v")],
    when => bson_time(1500000000), id => bson_oid("5f1d7a06160245d40fdb5adc"), nothing => undef,
    bytes => bson_bytes("\x01\x02\x03\x04", 0x80)]);
print $codec->encode_one([second => bson_int32(2)]);
'''


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bson")
    files = {}
    every = SON([("_id", bson.ObjectId("6b1f7a06160245d40fdb5adc")), ("name", 'Ann\x01"q\xe9'), ("n", 42),
                 ("neg", -7), ("big", 2 ** 40), ("pi", 3.141592653589793), ("third", 1 / 3), ("ok", True),
                 ("no", False), ("none", None), ("when", datetime.datetime(2020, 5, 17, 12, 0, 0)),
                 ("tags", ["a", "b", SON([("x", 1)]), []]), ("bin", bson.Binary(b"\x00\x01\x02", 0)),
                 ("u", bson.Binary(uuid.UUID(int=5).bytes, 4)), ("re", bson.regex.Regex("^a.*", "i")),
                 ("ts", bson.Timestamp(1600000000, 7)), ("dec", bson.Decimal128("1.5")),
                 ("code", bson.Code("f()")), ("scoped", bson.Code("g()", {"a": 1})),
                 ("min", bson.MinKey()), ("max", bson.MaxKey()), ("", "empty name")])
    (folder / "every-type.bson").write_bytes(bson.encode(every))
    files["every-type"] = folder / "every-type.bson"
    (folder / "dump.bson").write_bytes(b"".join(bson.encode(SON([("i", i), ("s", "x" * (i % 7))]))
                                                for i in range(300)))
    files["dump"] = folder / "dump.bson"
    if shutil.which("perl") and subprocess.run(["perl", "-MBSON", "-e", "1"]).returncode == 0:
        (folder / "perl.bson").write_bytes(tool("perl", "-e", PERL).stdout)
        files["perl"] = folder / "perl.bson"
    return files


def flatten(document, depth=0):
    """(depth, name, BSON type, value text) of every element, as the listing shows them."""
    out = []
    for key, value in document.items():
        if isinstance(value, (dict, list)):
            kind = "array" if isinstance(value, list) else "document"
            out.append((depth, key, kind, None))
            items = enumerate(value) if isinstance(value, list) else value.items()
            out.extend(flatten(SON((str(k), v) for k, v in items), depth + 1))
            continue
        if isinstance(value, bool):
            kind, text = "bool", "true" if value else "false"
        elif isinstance(value, bson.Int64) or (isinstance(value, int) and not -2 ** 31 <= value < 2 ** 31):
            kind, text = "int64", str(value)
        elif isinstance(value, int):
            kind, text = "int32", str(value)
        elif isinstance(value, float):
            kind, text = "double", repr(value)
        elif isinstance(value, bson.Code):
            kind, text = ("codeWScope", None) if value.scope is not None else ("javascript", f'"{value}"')
        elif isinstance(value, str):
            kind, text = "string", None
        elif isinstance(value, bson.ObjectId):
            kind, text = "objectId", str(value)
        elif isinstance(value, datetime.datetime):
            kind, text = "datetime", str(int(value.timestamp() * 1000))
        elif isinstance(value, (bson.Binary, bytes, uuid.UUID)):
            raw = value.bytes if isinstance(value, uuid.UUID) else bytes(value)
            kind, text = "binary", " ".join(f"{b:02X}" for b in raw[:16])
        elif value is None:
            kind, text = "null", ""
        elif isinstance(value, bson.regex.Regex):
            kind, text = "regex", f'"{value.pattern}"'
        elif isinstance(value, bson.Timestamp):
            kind, text = "timestamp", f"{value.time}:{value.inc}"
        elif isinstance(value, bson.Decimal128):
            kind, text = "decimal128", None
        elif isinstance(value, bson.MinKey):
            kind, text = "minKey", ""
        elif isinstance(value, bson.MaxKey):
            kind, text = "maxKey", ""
        else:
            raise AssertionError(f"unexpected {value!r}")
        out.append((depth, key or '""', kind, text))
    return out


def elements(lines):
    """(depth, name, type, value) of the element lines of one document's
    fold, leaving out sizes, terminators and what code with scope holds."""
    out, inside_code = [], None
    for line in lines:
        if inside_code is not None:
            if line.level > inside_code:
                continue
            inside_code = None
        if line.name in ("Size", "Terminator") or not line.type:
            continue
        out.append((line.level - 1, line.name, line.type, None if line.header else line.value))
        if line.header and line.type == "codeWScope":
            inside_code = line.level
    return out


@pytest.mark.parametrize("name", ["every-type", "perl"])
def test_elements_match_pymongo(made, name):
    if name not in made:
        pytest.skip("Perl's BSON module (libbson-perl) is missing")
    data = made[name].read_bytes()
    listing = run("bson", made[name])
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    documents = bson.decode_all(data, OPTIONS)
    tops = [l for l in listing.lines if l.header and l.level == 0]
    assert [t.name for t in tops] == [f"Document[{i}]" for i in range(len(documents))]
    at = 0
    for top, document in zip(tops, documents):
        assert top.offset == at
        at += int.from_bytes(data[at:at + 4], "little")
        inside = listing.lines[listing.lines.index(top) + 1:]
        end = next((i for i, l in enumerate(inside) if l.level == 0), len(inside))
        got, expected = elements(inside[:end]), flatten(document)
        assert len(got) == len(expected)
        for g, e in zip(got, expected):
            assert g[:3] == (e[0], e[1], e[2]), (g, e)
            if e[3] is not None:
                assert g[3] == e[3] or (e[2] == "binary" and g[3].startswith(e[3])), (g, e)


def test_dump_past_the_limit_keeps_the_last_document(made):
    path = made["dump"]
    listing = run("bson", path, "-D", "limit=100")
    assert_clean(listing)
    tops = [l for l in listing.lines if l.header and l.level == 0]
    summary = listing.containing("documents not listed")
    assert len(summary) == 1
    skipped = int(summary[0].comment.split()[0])
    assert len(tops) + skipped == 300
    assert tops[-1].name == "Document[299]"
    assert listing.field("i", len(tops) - 1).value == "299"


@pytest.mark.parametrize("change,warning", [
    (lambda d: d[:-1], "past the file"),                                  # cut: the size overruns
    (lambda d: d[:-1] + b"\x07", "should be 0"),                          # a wrong terminator
    (lambda d: d[:4] + b"\x42" + d[5:], "unknown type 0x42"),             # an unknown type code
])
def test_damage_is_named(made, tmp_path, change, warning):
    path = tmp_path / "bad.bson"
    path.write_bytes(change(made["every-type"].read_bytes()))
    listing = run("bson", path)
    assert listing.exit == 0
    assert any(warning in l.text for l in listing.warnings()), listing.text()


def test_damage(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "bson", name
        count = 120 if full else 10
        assert_survives_damage("bson", path.read_bytes(), tmp_path, cuts=count, flips=count)
