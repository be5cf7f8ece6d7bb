"""The bplist template against Python's plistlib: the object graph read
back from the listing (each object's kind and value, references followed
from the top object) must equal what plistlib loads, on property lists
that plistlib and libplist's plistutil write; plus the offset table and
trailer checks."""
import codecs
import datetime
import shutil

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures
from folds import in_fold
import plistlib

VALUE = {"name": "Ann", "numbers": [0, 1, -1, 255, 256, 70000, 2 ** 40, -5, 2 ** 63 - 1], "f": 1.5,
         "third": 1 / 3, "ok": True, "no": False, "when": datetime.datetime(2020, 5, 17, 12, 0, 0),
         "data": b"\x00\x01\x02", "latin": "caf\u00e9", "euro": "\u20ac sign", "nested": {"a": [[], {}]},
         "uid": plistlib.UID(5), "long": "x" * 300, "many": list(range(40)), "shared": "Ann"}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bplist")
    files = {"plistlib": folder / "plistlib.plist"}
    files["plistlib"].write_bytes(plistlib.dumps(VALUE, fmt=plistlib.FMT_BINARY))
    big = {f"key{i}": [i, str(i)] for i in range(400)}
    files["plistlib-big"] = folder / "big.plist"
    files["plistlib-big"].write_bytes(plistlib.dumps(big, fmt=plistlib.FMT_BINARY))
    if shutil.which("plistutil"):
        xml = dict(VALUE)
        del xml["uid"]                      # XML property lists have no UIDs
        (folder / "in.xml").write_bytes(plistlib.dumps(xml, fmt=plistlib.FMT_XML))
        tool("plistutil", "-i", folder / "in.xml", "-o", folder / "plistutil.plist", "-f", "bin")
        files["plistutil"] = folder / "plistutil.plist"
    return files


def objects(listing):
    """Each object's fold or line by its index."""
    return {int(l.name[7:-1]): l for l in listing.lines if (l.name or "").startswith("Object[")}


def rebuild(listing, index, by_index, depth=0):
    """The value of object `index` as the listing shows it."""
    assert depth < 50
    line = by_index[index]
    kind = line.type
    if kind == "marker":
        return {"null": None, "false": False, "true": True}[line.comment]
    fields = in_fold(listing, line)
    named = lambda prefix: [f.number_value() for f in fields if (f.name or "").startswith(prefix)]
    if kind == "int":
        return next(f for f in fields if f.name == "Value").number_value()
    if kind == "real":
        return float(next(f for f in fields if f.name == "Value").comment)
    if kind == "date":
        seconds = float(next(f for f in fields if f.name == "Seconds").comment.split()[0])
        return datetime.datetime(2001, 1, 1) + datetime.timedelta(seconds=seconds)
    if kind in ("ascii", "utf16"):
        text = next(f for f in fields if (f.name or "").startswith("Text["))
        if kind == "utf16" and text.comment:
            return ("utf16", None)
        shown = text.value
        cut = shown.endswith(" ...")
        shown = codecs.decode(shown.removesuffix(" ...")[1:-1].encode("latin-1"), "unicode_escape")
        return ("prefix", shown) if cut else shown
    if kind == "data":
        return bytes.fromhex(next(f for f in fields if (f.name or "").startswith("Data[")).value.replace(" ...", ""))
    if kind == "uid":
        return plistlib.UID(int(next(f for f in fields if f.name == "Value").comment))
    if kind == "array":
        return [rebuild(listing, i, by_index, depth + 1) for i in named("Element[")]
    if kind == "dict":
        keys = [rebuild(listing, i, by_index, depth + 1) for i in named("Key[")]
        values = [rebuild(listing, i, by_index, depth + 1) for i in named("Value[")]
        return dict(zip(keys, values))
    raise AssertionError(f"unexpected object kind {kind!r}")


def comparable(value):
    """plistlib's value with what the listing shows only in part marked:
    text beyond Latin-1 (shown in hexadecimal) and text past 256 bytes."""
    if isinstance(value, dict):
        return {k: comparable(v) for k, v in value.items()}
    if isinstance(value, list):
        return [comparable(v) for v in value]
    if isinstance(value, str) and any(ord(c) > 255 for c in value):
        return ("utf16", None)
    if isinstance(value, str) and len(value) > 256:
        return ("prefix", value[:256])
    return value


@pytest.mark.parametrize("name", ["plistlib", "plistutil", "plistlib-big"])
def test_object_graph_matches_plistlib(made, name):
    if name not in made:
        pytest.skip("plistutil (libplist-utils) is missing")
    path = made[name]
    listing = run("bplist", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    by_index = objects(listing)
    top = listing.field("TopObject").number_value()
    rebuilt = rebuild(listing, top, by_index)
    expected = comparable(plistlib.loads(path.read_bytes()))
    assert rebuilt == expected
    offsets = [l.number_value() for l in listing.lines if (l.name or "").startswith("Offset[")]
    assert [by_index[i].offset for i in range(len(offsets))] == offsets


def test_bad_references_and_trailer(made, tmp_path):
    data = bytearray(made["plistlib"].read_bytes())
    listing = run("bplist", made["plistlib"])
    first_key = listing.field("Key[0]")
    data[first_key.offset] = 0xEE           # a reference to an object that does not exist
    (tmp_path / "ref.plist").write_bytes(bytes(data))
    listing = run("bplist", tmp_path / "ref.plist")
    assert listing.field("Key[0]").comment == "#238 (no such object)"
    data = bytearray(made["plistlib"].read_bytes())
    data[-8:] = (len(data) + 100).to_bytes(8, "big")   # the offset table outside the file
    (tmp_path / "trailer.plist").write_bytes(bytes(data))
    listing = run("bplist", tmp_path / "trailer.plist")
    assert listing.exit == 0
    assert "does not fit" in listing.field("OffsetTableOffset").comment


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "bplist", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "bplist.lua", data), name
        count = 120 if full else 8
        assert_survives_damage("bplist", data, tmp_path, cuts=count, flips=count)
