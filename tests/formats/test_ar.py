"""ar: static libraries made by GNU ar over objects assembled by as (symbol
table, GNU long names), a thin archive, a BSD-style library made by llvm-ar
and BSD-style archives made here, and a .deb made by dpkg-deb, compared with `ar tvO` (names, sizes, data
offsets), `nm --print-armap` (symbols and their members) and `dpkg-deb -I`."""
import re
import shutil
import struct

import pytest

import signatures
from listing import ROOT, assert_clean, assert_survives_damage, run, tool

TEMPLATE = ROOT / "templates" / "ar.lua"

pytestmark = pytest.mark.skipif(not (shutil.which("ar") and shutil.which("as")), reason="binutils missing")

OBJECTS = {
    "short.o": ["f", "g"],
    "a_rather_long_object_file_name.o": ["a_function_with_a_long_name"],
    "odd.o": ["x" * 33],
}


def objects(tmp_path):
    paths = []
    for name, symbols in OBJECTS.items():
        source = tmp_path / (name[:-2] + ".s")
        source.write_text("".join(f".globl {s}\n{s}:\n.byte 0\n" for s in symbols))
        tool("as", "-o", tmp_path / name, source)
        paths.append(tmp_path / name)
    return paths


def bsd_archive(tmp_path):
    """BSD long names: "#1/LENGTH" and the name at the start of the data."""
    out = b"!<arch>\n"
    for name, data in [("a_long_name_in_bsd_style.txt", b"12345"), ("short", b"abcdef")]:
        raw = name.encode()
        field = f"#1/{len(raw)}" if len(raw) > 15 else name
        body = (raw if field.startswith("#1/") else b"") + data
        out += f"{field:<16}{0:<12}{0:<6}{0:<6}{644:<8}{len(body):<10}`\n".encode() + body
        if len(body) % 2:
            out += b"\n"
    return out


def bsd_library(tmp_path):
    """A BSD-style library: a __.SYMDEF symbol table, then the objects,
    long names as "#1/LENGTH" with the name before the data."""
    def header(name, size):
        return f"{name:<16}{0:<12}{0:<6}{0:<6}{644:<8}{size:<10}`\n".encode()

    def member(name, data):
        field = f"#1/{len(name)}" if len(name) > 15 else name
        body = (name.encode() if field.startswith("#1/") else b"") + data
        return header(field, len(body)) + body + (b"\n" if len(body) % 2 else b"")

    members = [(p.name, p.read_bytes()) for p in objects(tmp_path)]
    symbols = [(s, i) for i, (name, _) in enumerate(members) for s in OBJECTS[name]]
    names = b"".join(s.encode() + b"\0" for s, _ in symbols)
    table_size = 4 + 8 * len(symbols) + 4 + len(names)
    at = 8 + 60 + table_size + table_size % 2
    offsets = []
    for name, data in members:
        offsets.append(at)
        at += len(member(name, data))
    strx, pairs = 0, b""
    for symbol, index in symbols:
        pairs += struct.pack("<II", strx, offsets[index])
        strx += len(symbol) + 1
    table = struct.pack("<I", 8 * len(symbols)) + pairs + struct.pack("<I", len(names)) + names
    return b"!<arch>\n" + member("__.SYMDEF", table) + b"".join(member(n, d) for n, d in members)


def make(kind, tmp_path):
    archive = tmp_path / f"{kind}.a"
    if kind == "library":
        tool("ar", "rcs", archive, *objects(tmp_path))
    elif kind == "nosymbols":
        tool("ar", "rcS", archive, *objects(tmp_path))
    elif kind == "thin":
        tool("ar", "rcsT", archive, *objects(tmp_path))
    elif kind == "bsd":
        archive.write_bytes(bsd_archive(tmp_path))
    elif kind == "bsd-library":
        archive.write_bytes(bsd_library(tmp_path))
    elif kind == "llvm-bsd":
        # Long names as "#1/LENGTH", the last member of odd length: the data
        # runs to the padding byte at the very end.
        llvm_ar = shutil.which("llvm-ar")
        if not llvm_ar:
            pytest.skip("llvm-ar is not installed")
        last = tmp_path / "z_last_member_with_a_long_name.txt"
        last.write_bytes(b"odd")
        tool(llvm_ar, "rcs", "--format=bsd", archive, *objects(tmp_path), last)
    elif kind == "deb":
        root = tmp_path / "pkg"
        (root / "DEBIAN").mkdir(parents=True)
        (root / "usr" / "share" / "doc" / "fs-test").mkdir(parents=True)
        (root / "DEBIAN" / "control").write_text(
            "Package: fs-test\nVersion: 1.0\nArchitecture: all\n"
            "Maintainer: Nobody <nobody@example.org>\nDescription: a test package\n")
        (root / "usr" / "share" / "doc" / "fs-test" / "README").write_text("hello\n" * 50)
        archive = tmp_path / "fs-test.deb"
        tool("dpkg-deb", "--root-owner-group", "--build", root, archive)
    return archive


def ar_members(archive):
    """(name, size, data offset) per member from `ar tvO`."""
    rows = []
    for line in tool("ar", "tvO", archive).stdout.decode().splitlines():
        m = re.match(r"\S+ \d+/\d+\s+(\d+) \w+ +\d+ [\d:]+ \d+ (.+) 0x([0-9a-f]+)$", line)
        assert m, line
        rows.append((m.group(2), int(m.group(1)), int(m.group(3), 16)))
    return rows


KINDS = ["library", "nosymbols", "thin", "bsd", "bsd-library", "llvm-bsd", "deb"]


@pytest.mark.parametrize("kind", KINDS)
def test_members_match_ar(kind, tmp_path):
    archive = make(kind, tmp_path)
    listing = run("ar", archive)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    heads = [l for l in listing.headers() if l.name.startswith("Member[")]
    tables = ("GNU symbol table", "GNU long name table", "__.SYMDEF")
    members = [h for h in heads if h.comment not in tables]
    if kind == "thin":
        names = tool("ar", "t", archive).stdout.decode().split()
        assert [h.comment.rsplit("/", 1)[-1] for h in members] == [n.rsplit("/", 1)[-1] for n in names]
        assert len(listing.containing("stays in its own file")) == len(members)
        return
    # GNU ar lists a BSD symbol table as a member when it does not read it as one.
    expected = [m for m in ar_members(archive) if not m[0].startswith("__.SYMDEF")]
    assert [h.comment for h in members] == [name for name, _, _ in expected]
    lines = listing.lines
    for head, (name, size, offset) in zip(members, expected):
        body = []
        for line in lines[lines.index(head) + 1:]:
            if line.level <= head.level:
                break
            body.append(line)
        named = {l.name: l for l in body}
        magic = named["Magic[2]"]
        # A BSD name field holds the name, padded by some writers.
        bsd = next((int(l.name[9:-1]) for l in body if l.name.startswith("LongName[")), 0)
        assert bsd == 0 or bsd >= len(name)
        # The data starts right after the header (after a BSD name).
        assert magic.offset + 2 + bsd == offset
        assert named["Size[10]"].number_value() == size + bsd
        data = [l for l in body if l.name.startswith(("Data[", "Version["))]
        assert data and data[0].offset == offset
    if kind in ("library", "bsd-library"):
        # Each symbol points at its member's header.
        armap = tool("nm", "--print-armap", archive).stdout.decode()
        pairs = re.findall(r"^(\S+) in (\S+)$", armap, re.M)
        by_offset = {h.offset: h.comment for h in members}
        ours = [(l.comment, by_offset[l.number_value()]) for l in listing.lines
                if l.name and l.name.startswith("Symbol[")]
        assert ours == pairs
        assert pairs and len(ours) == len(pairs)
        if kind == "library":
            assert listing.field("SymbolCount").number_value() == len(pairs)
            assert any(h.comment == "GNU long name table" for h in heads)
    if kind == "deb":
        info = tool("dpkg-deb", "-I", archive).stdout.decode()
        version = re.search(r"new Debian package, version (\S+)\.", info).group(1)
        assert listing.field("Version[4]").value == f'"{version}\\n"'
        control = int(re.search(r"control archive=(\d+) bytes", info).group(1))
        assert [h.comment for h in members] == ["debian-binary", "control.tar.xz", "data.tar.xz"]
        assert expected[1][1] == control


def test_damaged_header_magic(tmp_path):
    data = bytearray(make("nosymbols", tmp_path).read_bytes())
    data[8 + 58] = ord("x")
    path = tmp_path / "bad.a"
    path.write_bytes(bytes(data))
    listing = run("ar", path)
    assert_clean(listing)
    assert listing.field("Magic[2]").comment.startswith("not")


@pytest.mark.parametrize("kind", KINDS)
def test_signature_and_damage(kind, tmp_path, full):
    data = make(kind, tmp_path).read_bytes()
    assert signatures.matches(TEMPLATE, data)
    if not full and kind not in ("library", "deb"):
        return
    count = 120 if full else 16
    assert_survives_damage("ar", data, tmp_path, cuts=count, flips=count)


def test_member_past_2_gib(tmp_path):
    """A member of 2.5 GiB (sparse here): the next member's header lies
    above 2^31, where ar finds it too."""
    size = 5 << 29
    path = tmp_path / "huge.a"
    with open(path, "wb") as f:
        f.write(b"!<arch>\n" + f"{'big/':<16}{0:<12}{0:<6}{0:<6}{644:<8}{size:<10}`\n".encode())
        f.seek(8 + 60 + size)
        f.write(f"{'small/':<16}{0:<12}{0:<6}{0:<6}{644:<8}{2:<10}`\n".encode() + b"ok")
    listing = run("ar", path)
    assert_clean(listing)
    expected = ar_members(path)
    heads = [h for h in listing.headers() if h.name.startswith("Member[")]
    assert [h.comment for h in heads] == [n for n, _, _ in expected] == ["big", "small"]
    data = [l for l in listing.lines if l.name and l.name.startswith("Data[")]
    assert [(l.offset, l.name) for l in data] == [(o, f"Data[{s}]") for _, s, o in expected]
    assert data[1].offset > 1 << 31


def sym64_copy(data):
    """The library with its symbol table rewritten as GNU's 64-bit one
    (/SYM64/): 8-byte count and offsets, the other members moved."""
    members, at = [], 8
    while at < len(data):
        name, size = data[at:at + 16].decode().strip(), int(data[at + 48:at + 58])
        members.append((name, data[at:at + 60], data[at + 60:at + 60 + size]))
        at += 60 + size + (size & 1)
    symtab = members[0][2]
    count = int.from_bytes(symtab[:4], "big")
    names = symtab[4 + 4 * count:]
    old_offsets = [int.from_bytes(symtab[4 + 4 * i:8 + 4 * i], "big") for i in range(count)]
    new_size = 8 + 8 * count + len(names)
    shift = (60 + new_size + (new_size & 1)) - (60 + len(symtab) + (len(symtab) & 1))
    table = count.to_bytes(8, "big") + b"".join((o + shift).to_bytes(8, "big") for o in old_offsets) + names
    header = f"{'/SYM64/':<16}{0:<12}{0:<6}{0:<6}{0:<8}{len(table):<10}`\n".encode()
    out = b"!<arch>\n" + header + table + (b"\n" if len(table) & 1 else b"")
    for name, head, body in members[1:]:
        out += head + body + (b"\n" if len(body) & 1 else b"")
    return out


def test_sym64_symbol_table(tmp_path):
    path = tmp_path / "sym64.a"
    path.write_bytes(sym64_copy(make("library", tmp_path).read_bytes()))
    listing = run("ar", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    assert listing.headers()[0].comment == "GNU 64-bit symbol table"
    armap = tool("nm", "--print-armap", path).stdout.decode()
    pairs = re.findall(r"^(\S+) in (\S+)$", armap, re.M)
    by_offset = {h.offset: h.comment for h in listing.headers()}
    symbols = [l for l in listing.lines if l.name and l.name.startswith("Symbol[")]
    assert [l.type for l in symbols] == ["QWORD"] * len(pairs)
    assert [(l.comment, by_offset[l.number_value()]) for l in symbols] == pairs
