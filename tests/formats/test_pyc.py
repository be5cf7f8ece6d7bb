"""Python .pyc files made by py_compile (time stamp and both hash-based
modes), read back by the template and compared with Python's own view:
importlib's magic number and source hash, and marshal for the code
objects. Every scalar object's line is loaded again with marshal from the
line's offset, so each offset is checked against the value shown.

Python 2 files (interned strings referred back to by index) come from the
eggs that Debian's pyutilib ships for its tests, compiled by CPython 2.6
and 2.7; PyPy's pure-Python marshal reader, which still reads that format,
is the independent view of them."""
import importlib.util
import marshal
import os
import re
import subprocess
import sys
import types
import zipfile
from pathlib import Path

import pytest

import signatures
from listing import TEMPLATES, assert_clean, assert_survives_damage, run

PYTHON = "/usr/bin/python3"

SOURCES = {
    "mixed": '''
"""Docstring."""
import os
def f(a, b=2, /, *c, d, e=-7, **g):
    return [a, b, c, d, e, 1.5, 10**30, None, True, b"x\\0y", (1, 2), {1: 2}, frozenset([3]), 2j, ...]
class K:
    def m(self, v=-2**40): return lambda: (self, v)
async def co():
    yield "h\\u00e9llo"
x = "caf\\u00e9", 'it\\'s', "a\\"b"
''',
    # A tuple constant longer than the listing shows, then more objects.
    "long": "t = (" + "".join(f"'s{i}', {i}, " for i in range(700)) + ")\ny = 'after'\n",
    # Nested deeper than the template follows.
    "deep": "t = " + "(" * 120 + "1" + ",)" * 120 + "\n",
}

MODES = ["timestamp", "checked-hash", "unchecked-hash"]


def make(tmp_path, name, mode="timestamp"):
    source = tmp_path / f"{name}.py"
    source.write_text(SOURCES[name], encoding="utf-8")
    out = tmp_path / f"{name}-{mode}.pyc"
    subprocess.run([PYTHON, "-c", "import py_compile, sys; py_compile.compile(sys.argv[1], cfile=sys.argv[2], "
                    "doraise=True, invalidation_mode=py_compile.PycInvalidationMode[sys.argv[3]])",
                    source, out, mode.upper().replace("-", "_")], check=True)
    return source, out


def code_objects(code):
    """Code objects in the order marshal writes them: each before its constants."""
    yield code
    for const in code.co_consts:
        if isinstance(const, types.CodeType):
            yield from code_objects(const)


def unescape(text):
    """The bytes of a string as the listing quotes it (\\xHH and C escapes)."""
    simple = dict(zip("abtnvfr\"'", b"\a\b\t\n\v\f\r\"'"))
    out = bytearray()
    for m in re.finditer(r"\\x([0-9a-fA-F]{2})|\\([abtnvfr\"'])|(.)", text, re.S):
        number, other, plain = m.groups()
        out += bytes([int(number, 16)]) if number else bytes([simple[other]]) if other else plain.encode("latin-1")
    return bytes(out)


def check_scalars(listing, data):
    """Loads every scalar object again from its line's offset; returns how many."""
    checked = 0
    start = next(l.offset for l in listing.lines if l.name == "Module")
    for line in listing.lines:
        if line.header or line.offset < start or line.type not in ("int", "float", "str", "ascii", "bytes", "long"):
            continue
        if line.name.startswith("co_") and line.type == "int":
            continue          # a code object's own count fields, not objects
        value = marshal.loads(data[line.offset:])
        if line.type in ("int", "long"):
            assert value == line.number_value(), line.text
        elif line.type == "float":
            assert float(line.value) == pytest.approx(value, rel=1e-13), line.text
        elif line.type == "bytes":
            assert line.comment.startswith(f"{len(value)} bytes"), line.text
            assert line.value.split(" ...")[0] == " ".join(f"{b:02X}" for b in value[:16]), line.text
        else:
            assert unescape(line.value[1:-1]) == value.encode("utf-8"), line.text
        checked += 1
    return checked


def code_lines(listing):
    """For each code object of the listing: its count fields and name."""
    found, stack = [], []
    for line in listing.lines:
        while stack and line.level <= stack[-1][0]:
            stack.pop()
        if line.header and line.type == "code":
            found.append({})
            stack.append((line.level, found[-1]))
        elif stack and line.level == stack[-1][0] + 1 and line.name and line.name.startswith("co_"):
            stack[-1][1].setdefault(line.name, line)
    return found


@pytest.mark.parametrize("mode", MODES)
def test_header_matches_importlib(mode, tmp_path):
    source, path = make(tmp_path, "mixed", mode)
    data = path.read_bytes()
    listing = run("pyc", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    magic = listing.field("Magic")
    assert magic.number_value().to_bytes(2, "little") + b"\r\n" == importlib.util.MAGIC_NUMBER
    assert magic.comment == "Python %d.%d" % sys.version_info[:2]
    flags = listing.field("Flags")
    assert (flags.offset, flags.number_value()) == (4, {"timestamp": 0, "checked-hash": 3, "unchecked-hash": 1}[mode])
    if mode == "timestamp":
        stat = os.stat(source)
        assert listing.field("Timestamp").number_value() == int(stat.st_mtime) & 0xFFFFFFFF
        assert (listing.field("SourceSize").offset, listing.field("SourceSize").number_value()) == (12, stat.st_size)
    else:
        hashed = listing.field("SourceHash[8]")
        assert hashed.offset == 8
        assert bytes.fromhex(hashed.value) == importlib.util.source_hash(source.read_bytes()) == data[8:16]


@pytest.mark.parametrize("name", ["mixed", "long"])
def test_code_objects_match_marshal(name, tmp_path):
    _, path = make(tmp_path, name)
    data = path.read_bytes()
    listing = run("pyc", path, *(["-D", "limit=500"] if name == "long" else []))
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    expected = list(code_objects(marshal.loads(data[16:])))
    got = code_lines(listing)
    assert len(got) == len(expected)
    for fields, code in zip(got, expected):
        for attr in ("co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_stacksize", "co_flags",
                     "co_firstlineno"):
            assert fields[attr].number_value() == getattr(code, attr), (attr, code)
        if fields["co_name"].type != "ref":
            assert unescape(fields["co_name"].value[1:-1]).decode() == code.co_name
    assert check_scalars(listing, data) > (500 if name == "long" else 30)
    if name == "long":
        assert listing.containing("900 more items not listed")
        assert listing.containing('"after"')


@pytest.mark.parametrize("params, listed, note", [
    ([], 1400, None),
    (["-D", "limit=all"], 1400, None),
    (["-D", "objects=300"], None, re.compile(r"\d+ more objects not listed \(-D objects=all lists them\)")),
])
def test_limits(params, listed, note, tmp_path):
    _, path = make(tmp_path, "long")
    listing = run("pyc", path, *params)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    items = children(listing, listing.named("[0]")[0]) if listed else []
    notes = [l.text for l in listing.lines if "not listed" in l.text]
    if listed is not None:
        assert len(items) == listed and not notes
    else:
        # Listing stops at the cap, the rest is still read to the end of the file.
        assert len([l for l in listing.lines if l.decl]) < 330
        assert len(notes) == 1 and note.search(notes[0]), notes
        assert not listing.containing('"after"')


def test_depth_limit(tmp_path):
    _, path = make(tmp_path, "deep")
    listing = run("pyc", path)
    assert_clean(listing)
    assert any("nested deeper" in l.text for l in listing.warnings())


def test_signature_and_damage(tmp_path, full):
    for mode in (MODES if full else MODES[:2]):
        data = make(tmp_path, "mixed", mode)[1].read_bytes()
        assert signatures.matches(TEMPLATES / "pyc.lua", data)
        count = 150 if full else 24
        assert_survives_damage("pyc", data, tmp_path, cuts=count, flips=count)


EGGS = Path("/usr/lib/python3/dist-packages/pyutilib/component/loader/tests")
PYPY_MARSHAL = Path("/usr/lib/pypy3.9/_marshal.py")


def python2_files(tmp_path):
    """Every .pyc inside pyutilib's eggs for Python 2.6 and 2.7."""
    found = []
    for egg in sorted(EGGS.glob("eggs*/*-py2.[67].egg")):
        with zipfile.ZipFile(egg) as z:
            for member in z.namelist():
                if member.endswith(".pyc"):
                    out = tmp_path / f"{egg.stem}-{member.replace('/', '-')}"
                    out.write_bytes(z.read(member))
                    found.append(out)
    if not found or not PYPY_MARSHAL.exists():
        pytest.skip("python3-pyutilib's eggs or pypy3-lib's marshal reader are missing")
    return found


def python2_loads(data):
    """The module's code object as PyPy's marshal reader sees it, code
    objects as namespaces (CPython 3 cannot build Python 2 code)."""
    module = importlib.util.spec_from_file_location("pypy_marshal", PYPY_MARSHAL)
    reader = importlib.util.module_from_spec(module)
    module.loader.exec_module(reader)

    def load_code(self):
        counts = [reader._r_long(self) for _ in range(4)]
        code, consts, names, varnames, freevars, cellvars, filename, name = (self.load() for _ in range(8))
        return types.SimpleNamespace(co_argcount=counts[0], co_nlocals=counts[1], co_stacksize=counts[2],
                                     co_flags=counts[3], co_consts=consts, co_names=names, co_name=name,
                                     co_varnames=varnames, co_firstlineno=reader._r_long(self), lnotab=self.load())
    reader._load_dispatch["c"] = load_code
    # The reader takes Python 2 strings: one character per byte.
    return reader._FastUnmarshaller(data[8:].decode("latin-1")).load()


def python2_code_objects(code):
    yield code
    for const in code.co_consts:
        if isinstance(const, types.SimpleNamespace):
            yield from python2_code_objects(const)


def children(listing, header):
    """The lines one level inside a fold's header, up to its end."""
    found = []
    for line in listing.lines[header.number:]:
        if line.level <= header.level:
            break
        if line.level == header.level + 1:
            found.append(line)
    return found


def string_value(line):
    """The text of an interned string's line, or of a reference to one."""
    if line.type == "stringref":
        return re.fullmatch(r'interned string #\d+: "(.*)"', line.comment)[1]
    return unescape(line.value[1:-1]).decode("latin-1")


def test_python2_interned_strings_referred_back(tmp_path):
    files = python2_files(tmp_path)
    for path in files:
        data = path.read_bytes()
        listing = run("pyc", path)
        assert_clean(listing)
        assert not listing.warnings(), f"{path.name}:\n{listing.text()}"
        assert listing.field("Magic").comment in ("Python 2.6", "Python 2.7")
        expected = list(python2_code_objects(python2_loads(data)))
        got = code_lines(listing)
        assert len(got) == len(expected), path.name
        for fields, code in zip(got, expected):
            for attr in ("co_argcount", "co_nlocals", "co_stacksize", "co_flags", "co_firstlineno"):
                assert fields[attr].number_value() == getattr(code, attr), (path.name, attr)
            assert string_value(fields["co_name"]) == code.co_name, path.name
            # Each name, interned or referred back, is the string the reader resolved.
            assert [string_value(l) for l in children(listing, fields["co_names"])] == list(code.co_names)
    assert any(listing.named("co_name")[0].type == "stringref" for listing in [run("pyc", p) for p in files])
