"""The elf template against pyelftools on files made by gcc, as and ld:
header, segments, sections (extended numbering included), symbols,
relocations (REL, RELA, RELR), dynamic section, notes, symbol versions and
interpreter, with the offsets of their lines; damaged copies."""
import glob
import shutil
from pathlib import Path

import pytest

import signatures
from listing import ROOT, TEMPLATES, assert_clean, assert_survives_damage, run, tool
from readobj import Index

elftools = pytest.importorskip("elftools")
from elftools.elf.descriptions import describe_reloc_type  # noqa: E402
from elftools.elf.elffile import ELFFile  # noqa: E402

LIB_C = r"""
#include <stdio.h>
int counter = 3;
static int twice(int x) { return x * 2; }
int add(int a, int b) { return twice(a) + b + counter; }
int add_old(int a) { return a; }
void hello(void) { puts("hi"); }
int *pointers[] = {&counter, &counter, &counter, &counter};
"""
SCRIPT = "LIBV_1 { global: add_old; local: *; };\nLIBV_2 { global: add; hello; counter; pointers; } LIBV_1;\n"
MAIN_C = "#include <stdio.h>\nint main(int argc, char **argv) { printf(\"%d\\n\", argc); return 0; }\n"
SMALL_C = "int f(int x) { return x + 1; }\nint g = 5;\nint *p = &g;\n"


def build(kind, work):
    work = Path(work)
    if not shutil.which("gcc"):
        pytest.skip("gcc is not installed")
    (work / "lib.c").write_text(LIB_C)
    (work / "lib.map").write_text(SCRIPT)
    (work / "main.c").write_text(MAIN_C)
    (work / "small.c").write_text(SMALL_C)
    out = work / kind
    if kind == "exe":
        tool("gcc", "-O", "-o", out, work / "main.c")
    elif kind == "shared":
        tool("gcc", "-O", "-shared", "-fPIC", "-o", out, work / "lib.c", f"-Wl,--version-script={work / 'lib.map'}",
             "-Wl,-z,pack-relative-relocs", "-Wl,-soname,libsample.so.1")
    elif kind == "object":
        tool("gcc", "-O", "-c", "-o", out, work / "lib.c")
    elif kind == "object32":
        tool("gcc", "-m32", "-O", "-fPIC", "-c", "-o", out, work / "small.c")
    elif kind == "shared32":
        tool("gcc", "-m32", "-O", "-fPIC", "-c", "-o", work / "small32.o", work / "small.c")
        tool("ld", "-m", "elf_i386", "-shared", "-o", out, work / "small32.o")
    elif kind == "ppc32":
        return ROOT / "samples" / "sample-ppc32.o"
    elif kind in CLANG_TARGETS:
        # Other machines and the big-endian byte order, from clang's own assembler.
        if not shutil.which("clang"):
            pytest.skip("clang is not installed")
        tool("clang", "-target", CLANG_TARGETS[kind], "-O", "-fPIC", "-c", "-o", out, work / "small.c")
    elif kind in SHARED_TARGETS:
        # Shared libraries for other processors, with their own dynamic tags.
        if not (shutil.which("clang") and shutil.which("ld.lld")):
            pytest.skip("clang or lld is not installed")
        tool("clang", "-target", SHARED_TARGETS[kind], "-O", "-fPIC", "-c", "-o", work / f"{kind}.o", work / "small.c")
        tool("ld.lld", "-shared", "-o", out, work / f"{kind}.o")
    elif kind == "many":
        # More sections than the header's 16-bit fields hold.
        lines = [f'.section s{i},"a"\n.byte {i % 256}' for i in range(70000)]
        (work / "many.s").write_text("\n".join(lines) + "\n")
        tool("as", "-o", out, work / "many.s")
    else:
        raise ValueError(kind)
    return out


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    cache = {}
    work = tmp_path_factory.mktemp("elf")

    def get(kind):
        if kind not in cache:
            cache[kind] = build(kind, work)
        return cache[kind]
    return get


SHARED_TARGETS = {"mips-shared": "mips-linux-gnu", "ppc-shared": "powerpc-linux-gnu"}
CLANG_TARGETS = {"ppc32be": "powerpc-linux-gnu", "ppc64be": "powerpc64-linux-gnu", "aarch64": "aarch64-linux-gnu"}
# Section headers the template lists by default.
SECTION_LIMIT = 4096
KINDS = ["exe", "shared", "object", "object32", "shared32", "ppc32", *CLANG_TARGETS]

HEADER64 = {"e_type": 16, "e_machine": 18, "e_entry": 24, "e_phoff": 32, "e_shoff": 40, "e_flags": 48,
            "e_phnum": 56, "e_shnum": 60, "e_shstrndx": 62}
HEADER32 = {"e_type": 16, "e_machine": 18, "e_entry": 24, "e_phoff": 28, "e_shoff": 32, "e_flags": 36,
            "e_phnum": 44, "e_shnum": 48, "e_shstrndx": 50}
PHDR64 = {"p_type": 0, "p_flags": 4, "p_offset": 8, "p_vaddr": 16, "p_filesz": 32, "p_memsz": 40}
PHDR32 = {"p_type": 0, "p_offset": 4, "p_vaddr": 8, "p_filesz": 16, "p_memsz": 20, "p_flags": 24}
SHDR64 = {"sh_type": 4, "sh_flags": 8, "sh_addr": 16, "sh_offset": 24, "sh_size": 32, "sh_link": 40, "sh_info": 44}
SHDR32 = {"sh_type": 4, "sh_flags": 8, "sh_addr": 12, "sh_offset": 16, "sh_size": 20, "sh_link": 24, "sh_info": 28}
SYM64 = {"st_name": 0, "st_info": 4, "st_shndx": 6, "st_value": 8, "st_size": 16}
SYM32 = {"st_name": 0, "st_value": 4, "st_size": 8, "st_info": 12, "st_shndx": 14}


def raw_info(symbol):
    binds = {"STB_LOCAL": 0, "STB_GLOBAL": 1, "STB_WEAK": 2, "STB_GNU_UNIQUE": 10}
    types = {"STT_NOTYPE": 0, "STT_OBJECT": 1, "STT_FUNC": 2, "STT_SECTION": 3, "STT_FILE": 4, "STT_COMMON": 5,
             "STT_TLS": 6, "STT_GNU_IFUNC": 10}
    return binds[symbol["st_info"]["bind"]] * 16 + types[symbol["st_info"]["type"]]


def raw_shndx(value):
    special = {"SHN_UNDEF": 0, "SHN_ABS": 0xFFF1, "SHN_COMMON": 0xFFF2, "SHN_XINDEX": 0xFFFF}
    return special[value] if isinstance(value, str) else value


def readelf_types(path, section):
    """The relocation type names readelf gives for one section, in order."""
    out = tool("readelf", "-rW", path, text=True).stdout
    names, inside = [], False
    for line in out.splitlines():
        if line.startswith("Relocation section"):
            inside = f"'{section}'" in line
        elif inside and line.strip() and not line.lstrip().startswith("Offset"):
            names.append(line.split()[2])
    return names


def compare_headers(path, listing, section_limit=None):
    at = Index(listing)
    with open(path, "rb") as f:
        elf = ELFFile(f)
        wide = elf.elfclass == 64
        header = elf.header
        for name, offset in (HEADER64 if wide else HEADER32).items():
            value = header[name]
            if name in ("e_type", "e_machine"):
                value = int.from_bytes(Path(path).read_bytes()[offset:offset + 2], "big" if elf.little_endian is False else "little")
            at.check(name, offset, value)
        for i, segment in enumerate(elf.iter_segments()):
            base = header["e_phoff"] + i * header["e_phentsize"]
            for name, offset in (PHDR64 if wide else PHDR32).items():
                if name == "p_type":
                    continue
                at.check(name, base + offset, segment[name])
            if segment["p_type"] == "PT_INTERP":
                assert f'interpreter "{segment.get_interp_name()}"' in at("p_offset", base + (8 if wide else 4)).comment
        count = elf.num_sections()
        for i in range(min(count, section_limit or count)):
            section = elf.get_section(i)
            base = header["e_shoff"] + i * header["e_shentsize"]
            line = at.check("sh_name", base, section["sh_name"])
            if section.name:
                assert line.comment == f'"{section.name}"'
            for name, offset in (SHDR64 if wide else SHDR32).items():
                if name == "sh_type":
                    continue
                at.check(name, base + offset, section[name])
        return elf.num_sections()


@pytest.mark.parametrize("kind", KINDS)
def test_headers_segments_sections(kind, made):
    path = made(kind)
    listing = run("elf", path)
    assert_clean(listing)
    assert not listing.warnings(), "\n".join(l.text for l in listing.warnings())
    count = compare_headers(path, listing)
    assert len(listing.named("sh_name")) == count


@pytest.mark.parametrize("kind", [k for k in KINDS if k != "ppc32"])
def test_symbols_and_relocations(kind, made):
    path = made(kind)
    listing = run("elf", path)
    assert_clean(listing)
    at = Index(listing)
    checked = 0
    with open(path, "rb") as f:
        elf = ELFFile(f)
        wide = elf.elfclass == 64
        for section in elf.iter_sections():
            if section["sh_type"] in ("SHT_SYMTAB", "SHT_DYNSYM"):
                size = section["sh_entsize"]
                for i, symbol in enumerate(section.iter_symbols()):
                    base = section["sh_offset"] + i * size
                    fields = SYM64 if wide else SYM32
                    line = at.check("st_name", base + fields["st_name"], symbol["st_name"])
                    if symbol.name:
                        assert line.comment == f'"{symbol.name}"'
                    at.check("st_value", base + fields["st_value"], symbol["st_value"])
                    at.check("st_size", base + fields["st_size"], symbol["st_size"])
                    at.check("st_info", base + fields["st_info"], raw_info(symbol))
                    at.check("st_shndx", base + fields["st_shndx"], raw_shndx(symbol["st_shndx"]))
                    checked += 1
            elif section["sh_type"] in ("SHT_REL", "SHT_RELA"):
                word = 8 if wide else 4
                names = readelf_types(path, section.name)
                for i, reloc in enumerate(section.iter_relocations()):
                    base = section["sh_offset"] + i * section["sh_entsize"]
                    at.check("r_offset", base, reloc["r_offset"])
                    info = at.check("r_info", base + word, reloc["r_info"])
                    described = describe_reloc_type(reloc["r_info_type"], elf)
                    if described.startswith("unrecognized"):
                        described = names[i]
                    assert info.comment.split()[0] == described
                    if reloc["r_info_sym"]:
                        symbol = elf.get_section(section["sh_link"]).get_symbol(reloc["r_info_sym"])
                        if symbol.name:
                            assert info.comment.split()[1] == symbol.name
                    if reloc.is_RELA():
                        addend = at("r_addend", base + 2 * word)
                        assert addend.number_value() == reloc["r_addend"] % (1 << (8 * word))
                    checked += 1
            elif section["sh_type"] == "SHT_RELR":
                count = section["sh_size"] // section["sh_entsize"]
                relocations = list(section.iter_relocations())
                header = [l for l in listing.headers() if l.name == f"Relocations[{count}]"
                          and l.offset == section["sh_offset"]]
                assert header and f": {len(relocations)} relative relocations" in header[0].comment
                data = section.data()
                for i in range(count):
                    value = int.from_bytes(data[i * section["sh_entsize"]:(i + 1) * section["sh_entsize"]], "little")
                    at.check(f"Entry[{i}]", section["sh_offset"] + i * section["sh_entsize"], value)
                first = at("Entry[0]", section["sh_offset"])
                assert first.comment == f"address {relocations[0]['r_offset']:#x}"
                checked += count
    assert checked > 5


@pytest.mark.parametrize("kind", SHARED_TARGETS)
def test_processor_specific_dynamic_tags(made, kind):
    path = made(kind)
    listing = run("elf", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    with open(path, "rb") as f:
        elf = ELFFile(f)
        dynamic = elf.get_section_by_name(".dynamic")
        tags = [t.entry.d_tag for t in dynamic.iter_tags()]
        size = dynamic["d_tag_size"] if "d_tag_size" in dynamic.header else 8
    ours = [h.comment for h in listing.headers() if h.name.startswith("Dyn[")]
    assert len(ours) == len(tags)
    special = [(o, t) for o, t in zip(ours, tags) if o.startswith(("DT_MIPS_", "DT_PPC_", "DT_LOPROC"))]
    assert special, ours
    for o, t in special:
        # pyelftools names the MIPS tags and calls PowerPC's DT_LOPROC.
        assert o == t or (t == "DT_LOPROC" and o == "DT_PPC_GOT"), (o, t)


def test_dynamic_notes_versions_interpreter(made):
    for kind in ("exe", "shared"):
        path = made(kind)
        listing = run("elf", path)
        assert_clean(listing)
        at = Index(listing)
        with open(path, "rb") as f:
            elf = ELFFile(f)
            dynamic = elf.get_section_by_name(".dynamic")
            needed = []
            for i, tag in enumerate(dynamic.iter_tags()):
                base = dynamic["sh_offset"] + i * 16
                at.check("d_tag", base, tag.entry.d_tag if isinstance(tag.entry.d_tag, int)
                         else int.from_bytes(Path(path).read_bytes()[base:base + 8], "little"))
                value = at.check("d_val", base + 8, tag.entry.d_val)
                if tag.entry.d_tag == "DT_NEEDED":
                    assert value.comment == f'"{tag.needed}"'
                    needed.append(tag.needed)
                if tag.entry.d_tag == "DT_SONAME":
                    assert value.comment == '"libsample.so.1"'
                if tag.entry.d_tag == "DT_NULL":
                    break
            assert "libc.so.6" in needed

            notes = 0
            for section in elf.iter_sections():
                if section["sh_type"] != "SHT_NOTE":
                    continue
                for note in section.iter_notes():
                    base = note["n_offset"]
                    at.check("n_type", base + 8, int.from_bytes(Path(path).read_bytes()[base + 8:base + 12], "little"))
                    at.check("n_descsz", base + 4, note["n_descsz"])
                    if note["n_type"] == "NT_GNU_BUILD_ID":
                        (line,) = [l for l in listing.lines if l.name == f"BuildId[{note['n_descsz']}]"]
                        assert line.value.replace(" ", "").lower() == note["n_desc"]
                    if note["n_type"] == "NT_GNU_ABI_TAG":
                        desc = note["n_desc"]
                        assert listing.field("Major").number_value() == desc["abi_major"]
                        assert listing.field("Minor").number_value() == desc["abi_minor"]
                    notes += 1
            assert notes >= 1

            verneed = elf.get_section_by_name(".gnu.version_r")
            versions = {}
            for entry, auxes in verneed.iter_versions():
                heads = [l for l in listing.headers() if l.comment == entry.name and l.name.startswith("Verneed[")]
                assert heads, entry.name
                for aux in auxes:
                    assert any(l.comment == f'"{aux.name}"' for l in listing.named("vna_name"))
                    versions[aux["vna_other"]] = aux.name
            verdef = elf.get_section_by_name(".gnu.version_d")
            if verdef:
                for entry, auxes in verdef.iter_versions():
                    names = [aux.name for aux in auxes]
                    versions[entry["vd_ndx"]] = names[0]
                    assert any(l.comment == f'"{names[0]}"' for l in listing.named("vda_name"))
                assert {"LIBV_1", "LIBV_2"} <= set(versions.values())
            versym = elf.get_section_by_name(".gnu.version")
            dynsym = elf.get_section_by_name(".dynsym")
            for i in range(versym.num_symbols()):
                index = versym.get_symbol(i)["ndx"]
                index = {"VER_NDX_LOCAL": 0, "VER_NDX_GLOBAL": 1}.get(index, index)
                line = at.check(f"Versym[{i}]", versym["sh_offset"] + 2 * i, index)
                if isinstance(index, int) and index > 1:
                    assert line.comment.split()[-1] == "@" + versions[index & 0x7FFF]
                    assert line.comment.split()[0] == dynsym.get_symbol(i).name

            if kind == "exe":
                interp = next(s for s in elf.iter_segments() if s["p_type"] == "PT_INTERP")
                line = at("Interpreter", interp["p_offset"])
                assert line.value == f'"{interp.get_interp_name()}"'


def test_segments_without_section_headers(made, tmp_path):
    """With the section headers gone (as in some packed or stripped files)
    the interpreter, dynamic entries and notes are found through the segments."""
    data = bytearray(made("exe").read_bytes())
    data[40:48] = bytes(8)     # e_shoff
    data[60:64] = bytes(4)     # e_shnum, e_shstrndx
    path = tmp_path / "no-sections"
    path.write_bytes(data)
    listing = run("elf", path)
    assert_clean(listing)
    at = Index(listing)
    with open(made("exe"), "rb") as f:
        elf = ELFFile(f)
        dynamic = elf.get_section_by_name(".dynamic")
        needed = [t.needed for t in dynamic.iter_tags() if t.entry.d_tag == "DT_NEEDED"]
        for segment in elf.iter_segments():
            if segment["p_type"] == "PT_INTERP":
                assert at("Interpreter", segment["p_offset"]).value == f'"{segment.get_interp_name()}"'
            elif segment["p_type"] == "PT_DYNAMIC":
                shown = [at("d_val", segment["p_offset"] + 16 * i + 8).comment
                         for i, t in enumerate(dynamic.iter_tags()) if t.entry.d_tag == "DT_NEEDED"]
                assert shown == [f'"{n}"' for n in needed] and needed
            elif segment["p_type"] == "PT_NOTE":
                for note in segment.iter_notes():
                    at.check("n_descsz", note["n_offset"] + 4, note["n_descsz"])


def test_limit_parameter(made):
    listing = run("elf", made("shared"), "-D", "limit=5")
    assert_clean(listing)
    assert len([h for h in listing.headers() if h.name.startswith("Section[")]) == 5
    assert listing.containing("more section headers not listed (-D limit=all lists them)")
    assert listing.containing("more symbols not listed (-D limit=all lists them)")
    everything = run("elf", made("shared"), "-D", "limit=all")
    assert not everything.containing("not listed")


def test_extended_section_numbering(made, tmp_path, full):
    path = made("many")
    listing = run("elf", path, timeout=120)
    assert_clean(listing)
    with open(path, "rb") as f:
        elf = ELFFile(f)
        assert elf.header["e_shnum"] == 0 and elf.num_sections() > 0xFF00
        count = compare_headers(path, listing, section_limit=SECTION_LIMIT)
    notes = [l.text for l in listing.lines if "section 0's sh_size" in l.text or "section 0's sh_link" in l.text]
    assert len(notes) == 2 and f"{count} sections" in notes[0]
    (more,) = [l for l in listing.lines if "more section headers not listed" in l.text]
    assert f"{count - SECTION_LIMIT} more" in more.text
    assert any(l.name == f"SectionHeaders[{count}]" for l in listing.headers())

    # Cut inside the section header table: the count read from section 0
    # must be checked against what the file holds.
    data = path.read_bytes()
    shoff = int.from_bytes(data[40:48], "little")
    cut = tmp_path / "cut.o"
    cut.write_bytes(data[:shoff + 100 * 64 + 10])
    listing = run("elf", cut, timeout=120)
    assert_clean(listing)
    assert any(f"the file ends after 100 of {count} section headers" in l.text for l in listing.warnings())
    if full:
        assert_survives_damage("elf", data, tmp_path, cuts=6, flips=6)


def test_debian_libc_relr_is_known():
    paths = [p for p in glob.glob("/usr/lib/x86_64-linux-gnu/libc.so.6")]
    if not paths:
        pytest.skip("no x86-64 libc here")
    with open(paths[0], "rb") as f:
        elf = ELFFile(f)
        relr = [s for s in elf.iter_sections() if s["sh_type"] == "SHT_RELR"]
        if not relr:
            pytest.skip("this libc has no SHT_RELR section")
        listing = run("elf", paths[0])
        assert_clean(listing)
        assert not listing.warnings()
        at = Index(listing)
        for section in relr:
            lines = [l for l in listing.named("sh_type") if l.number_value() == 19]
            assert lines and all(l.comment == "SHT_RELR" for l in lines)
            total = len(list(section.iter_relocations()))
            assert any(f": {total} relative relocations" in (l.comment or "") for l in listing.headers())
            assert at("Entry[0]", section["sh_offset"])


@pytest.mark.parametrize("kind", KINDS + ["many"])
def test_signature_matches(kind, made):
    assert signatures.matches(TEMPLATES / "elf.lua", made(kind).read_bytes())


@pytest.mark.parametrize("kind", KINDS)
def test_survives_damage(kind, made, tmp_path, full):
    count = 120 if full else 12
    assert_survives_damage("elf", made(kind).read_bytes(), tmp_path, cuts=count, flips=count)


def test_real_files(full):
    if not full:
        pytest.skip("system files only under --full")
    paths = sorted(glob.glob("/usr/bin/*"))[:150] + sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*"))[:150]
    compared = 0
    for path in paths:
        if not Path(path).is_file() or Path(path).read_bytes()[:4] != b"\x7fELF":
            continue
        listing = run("elf", path, timeout=120)
        assert_clean(listing)
        compare_headers(path, listing, section_limit=SECTION_LIMIT)
        compared += 1
    assert compared > 10
