"""The macho template against llvm-readobj and llvm-objdump on Mach-O files
made by clang and ld64.lld: header, load commands, sections, relocations,
symbols and dylibs, fat files slice by slice, a big-endian file, with the
offsets of their lines; damaged copies."""
import glob
import re
import shutil
import struct
from pathlib import Path

import pytest

import signatures
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool
from readobj import Index, every, get, number, tree

SOURCE = r"""
extern int other(int);
static int twice(int x) { return 2 * x; }
int a_function(int x) { return twice(x) + other(x); }
int values[4] = {1, 2, 3, 4};
int *ptr = &values[2];
const char *text = "some text";
"""
MAIN = "extern int a_function(int);\nint main(void) { return a_function(1); }\n"
TARGETS = {"x86_64": "x86_64-apple-darwin", "arm64": "arm64-apple-darwin", "i386": "i386-apple-darwin",
           "armv7": "armv7-apple-darwin"}


def lipo():
    found = shutil.which("llvm-lipo") or sorted(glob.glob("/usr/lib/llvm-*/bin/llvm-lipo"))
    if not found:
        pytest.skip("llvm-lipo is not installed")
    return found if isinstance(found, str) else found[-1]


def ld64():
    found = shutil.which("ld64.lld") or sorted(glob.glob("/usr/bin/ld64.lld-*")) \
        or sorted(glob.glob("/usr/lib/llvm-*/bin/ld64.lld"))
    if not found:
        pytest.skip("ld64.lld is not installed")
    return found if isinstance(found, str) else found[-1]


def swap_to_big_endian(data):
    """A 32-bit little-endian Mach-O object rewritten in big-endian order,
    as a PowerPC-era file would be: header, load commands, sections,
    relocations and symbols (the section bytes stay as they are)."""
    out = bytearray(data)

    def swap(offset, count):
        for i in range(count):
            at = offset + 4 * i
            out[at:at + 4] = out[at:at + 4][::-1]

    ncmds, = struct.unpack_from("<I", data, 16)
    swap(0, 7)
    at = 28
    sections = []
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        swap(at, 2)
        if cmd == 1:  # LC_SEGMENT: 16-byte name, then 8 words; sections of 68 bytes
            swap(at + 24, 8)
            nsects, = struct.unpack_from("<I", data, at + 48)
            for k in range(nsects):
                s = at + 56 + 68 * k
                swap(s + 32, 9)
                sections.append(struct.unpack_from("<II", data, s + 48))
        elif cmd == 2:  # LC_SYMTAB
            swap(at + 8, 4)
            symoff, nsyms = struct.unpack_from("<II", data, at + 8)
        else:
            swap(at + 8, (size - 8) // 4)
        at += size
    for reloff, nreloc in sections:
        for k in range(nreloc):
            r = reloff + 8 * k
            address, word = struct.unpack_from("<II", data, r)
            if address & 0x80000000:
                # Scattered: the same bit fields in either byte order.
                struct.pack_into(">II", out, r, address, word)
                continue
            symbol, pcrel, length, extern, kind = (word & 0xFFFFFF, (word >> 24) & 1, (word >> 25) & 3,
                                                   (word >> 27) & 1, word >> 28)
            packed = symbol << 8 | pcrel << 7 | length << 5 | extern << 4 | kind
            struct.pack_into(">II", out, r, address, packed)
    for k in range(nsyms):
        n = symoff + 12 * k
        strx, kind, sect, desc, value = struct.unpack_from("<IBBHI", data, n)
        struct.pack_into(">IBBHI", out, n, strx, kind, sect, desc, value)
    return bytes(out)


def build(kind, work):
    work = Path(work)
    if not shutil.which("clang"):
        pytest.skip("clang is not installed")
    (work / "m.c").write_text(SOURCE)
    (work / "main.c").write_text(MAIN)
    if kind in TARGETS:
        out = work / f"{kind}.o"
        tool("clang", "-target", TARGETS[kind], "-O", "-c", "-o", out, work / "m.c")
        return out
    if kind == "fat":
        out = work / "fat.o"
        tool(lipo(), "-create", build("x86_64", work), build("arm64", work), build("i386", work), "-output", out)
        return out
    if kind == "big":
        out = work / "big.o"
        out.write_bytes(swap_to_big_endian(build("i386", work).read_bytes()))
        return out
    if kind in ("dylib", "exe"):
        dylib = work / "libsample.dylib"
        tool(ld64(), "-arch", "x86_64", "-platform_version", "macos", "11.0", "11.0", "-dylib", "-o", dylib,
             build("x86_64", work), "-undefined", "dynamic_lookup", "-install_name", "/usr/lib/libsample.dylib")
        if kind == "dylib":
            return dylib
        tool("clang", "-target", TARGETS["x86_64"], "-c", "-o", work / "main.o", work / "main.c")
        out = work / "main"
        tool(ld64(), "-arch", "x86_64", "-platform_version", "macos", "11.0", "11.0", "-o", out, work / "main.o",
             dylib, "-rpath", "/opt/sample/lib", "-undefined", "dynamic_lookup")
        return out
    raise ValueError(kind)


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    work = tmp_path_factory.mktemp("macho")
    cache = {}

    def get_file(kind):
        if kind not in cache:
            cache[kind] = build(kind, work)
        return cache[kind]
    return get_file


def load_commands(path, arch=None):
    """(cmd, cmdsize, name) of each load command, from llvm-objdump."""
    options = ["--macho", "--private-headers"]
    if arch:
        options.append(f"--arch={arch}")
    out = tool("llvm-objdump", *options, path, text=True).stdout
    found = []
    for line in out.splitlines():
        words = line.split()
        if words[:1] == ["cmd"]:
            found.append([words[1], None, None])
        elif words[:1] == ["cmdsize"] and found:
            found[-1][1] = int(words[1])
        elif words[:1] in (["name"], ["path"]) and found and found[-1][2] is None:
            found[-1][2] = re.sub(r" \(offset \d+\)$", "", line.split(None, 1)[1])
    return found


def check_slice(path, listing, base, end, dump, arch=None):
    """One Mach-O image of the listing at `base` against readobj's dump."""
    at = Index(listing)
    header = get(dump, "MachHeader")
    wide = get(header, "Magic").endswith("(0xFEEDFACF)")
    at.check("cputype", base + 4, number(get(header, "CpuType")))
    at.check("filetype", base + 12, number(get(header, "FileType")))
    ncmds = int(get(header, "NumOfLoadCommands"))
    at.check("ncmds", base + 16, ncmds)
    at.check("sizeofcmds", base + 20, int(get(header, "SizeOfLoadCommands")))
    at.check("flags", base + 24, get(header, "Flags"))

    commands = load_commands(path, arch)
    assert len(commands) == ncmds
    offset = base + (32 if wide else 28)
    heads = {l.offset: l for l in listing.headers() if l.name.startswith("Command[")}
    symtab = None
    for i, (cmd, size, name) in enumerate(commands):
        head = heads[offset]
        assert head.name == f"Command[{i}]" and head.comment.split()[0] == cmd
        at.check("cmdsize", offset + 4, size)
        if name:
            assert head.comment == f"{cmd} {name}"
            assert at("name", next(l.offset for l in listing.named("name") if l.offset > offset)).value == f'"{name}"'
        if cmd == "LC_SYMTAB":
            symtab = offset
        offset += size

    data = Path(path).read_bytes()
    sections = every(get(dump, "Sections"), "Section")
    word = 8 if wide else 4
    for section in sections:
        index = int(get(section, "Index"))
        (head,) = [l for l in listing.headers() if l.name == f"Section[{index}]" and base <= l.offset < end]
        raw = bytes(int(b, 16) for b in re.search(r"\(([0-9A-F ]+)\)$", get(section, "Name")).group(1).split())
        assert data[head.offset:head.offset + 16] == raw
        h = head.offset
        at.check("addr", h + 32, int(get(section, "Address"), 16))
        at.check("size", h + 32 + word, int(get(section, "Size"), 16))
        at.check("offset", h + 32 + 2 * word, int(get(section, "Offset")))
        at.check("reloff", h + 40 + 2 * word, int(get(section, "RelocationOffset"), 16))
        nreloc = at.check("nreloc", h + 44 + 2 * word, int(get(section, "RelocationCount")))
        assert nreloc

    by_name = {get(s, "Name").split(" (")[0]: s for s in sections}
    relocations = 0
    for key, entries in get(dump, "Relocations"):
        section = by_name[key.split()[1]]
        start = base + int(get(section, "RelocationOffset"), 16)
        for i, (text, _) in enumerate(entries):
            fields = text.split()
            address, kind, target = int(fields[0], 16), fields[4], fields[-1]
            if fields[5] == "1":
                line = at("r_scattered", start + 8 * i)
                assert line.comment.startswith(f"scattered {kind} (address {address:#x},")
                relocations += 1
                continue
            at.check("r_address", start + 8 * i, address)
            info = at("r_info", start + 8 * i + 4)
            shown_kind, shown_target = info.comment.split(" (")[0].split()
            assert shown_kind == kind
            if fields[3] == "1":
                assert shown_target == target
            relocations += 1

    symbols = every(get(dump, "Symbols"), "Symbol")
    symoff = at("symoff", symtab + 8).number_value()
    entry = 16 if wide else 12
    for i, symbol in enumerate(symbols):
        n = base + symoff + entry * i
        name, strx = re.match(r"(.*) \((\d+)\)$", get(symbol, "Name")).groups()
        line = at.check("n_strx", n, int(strx))
        assert line.comment == f'"{name}"'
        section = get(symbol, "Section")
        at.check("n_sect", n + 5, 0 if section.startswith("(none)") else number(section))
        at.check("n_value", n + 8, int(get(symbol, "Value"), 16))
    return relocations, len(symbols)


@pytest.mark.parametrize("kind", [*TARGETS, "big", "dylib", "exe"])
def test_thin_files(kind, made):
    path = made(kind)
    dump = tree(path, "--file-headers", "--sections", "--relocations", "--symbols")
    listing = run("macho", path)
    assert_clean(listing)
    assert not listing.warnings(), "\n".join(l.text for l in listing.warnings())
    relocations, symbols = check_slice(path, listing, 0, path.stat().st_size, dump)
    assert symbols >= 2
    if kind in TARGETS or kind == "big":
        assert relocations >= 2
    if kind == "exe":
        needed = tool("llvm-readobj", "--needed-libs", path, text=True).stdout
        assert "/usr/lib/libsample.dylib" in needed
        assert any(l.comment == "LC_LOAD_DYLIB /usr/lib/libsample.dylib" for l in listing.headers())
        assert any(l.comment == "LC_RPATH /opt/sample/lib" for l in listing.headers())


def test_fat_file_lists_each_slice(made):
    path = made("fat")
    listing = run("macho", path)
    assert_clean(listing)
    assert not listing.warnings()
    out = tool("llvm-objdump", "--macho", "--universal-headers", path, text=True).stdout
    arches = re.findall(r"architecture (\S+)\n(?:.*\n)*?\s+offset (\d+)\n\s+size (\d+)", out)
    assert sorted(a for a, _, _ in arches) == ["arm64", "i386", "x86_64"]
    at = Index(listing)
    # readobj dumps every slice in turn, each after a "File:" line.
    dumps = []
    for key, value in tree(path, "--file-headers", "--sections", "--relocations", "--symbols"):
        if key == "File":
            dumps.append([])
        else:
            dumps[-1].append((key, value))
    assert len(dumps) == len(arches)
    for i, (arch, offset, size) in enumerate(arches):
        entry = 8 + 20 * i
        at.check("offset", entry + 8, int(offset))
        at.check("size", entry + 12, int(size))
        (head,) = [l for l in listing.headers() if l.name == f"Slice[{i}]"]
        assert head.offset == int(offset)
        check_slice(path, listing, int(offset), int(offset) + int(size), dumps[i], arch)


def test_cut_file_warns(made, tmp_path):
    data = made("exe").read_bytes()
    path = tmp_path / "cut"
    path.write_bytes(data[:0x400])
    listing = run("macho", path)
    assert_clean(listing)
    texts = " ".join(l.text for l in listing.warnings())
    assert "past the end of the file" in texts or "the file ends" in texts


@pytest.mark.parametrize("kind", [*TARGETS, "fat", "big", "dylib", "exe"])
def test_signature_matches(kind, made):
    assert signatures.matches(TEMPLATES / "macho.lua", made(kind).read_bytes())


@pytest.mark.parametrize("kind", [*TARGETS, "fat", "big", "dylib", "exe"])
def test_survives_damage(kind, made, tmp_path, full):
    count = 120 if full else 12
    assert_survives_damage("macho", made(kind).read_bytes(), tmp_path, cuts=count, flips=count)
