"""The coff template against llvm-readobj on object files made by mingw-w64:
file header, sections, relocations, symbols with their auxiliary records
and the string table, with the offsets of their lines; damaged copies."""
import re
import shutil

import pytest

import signatures
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool
from readobj import Index, get, number, tree

SOURCE = r"""
extern int counter;
extern int other(int);
static int twice(int x) { return 2 * x; }
int a_rather_long_function_name(int x) { return twice(x) + counter + other(x); }
int values[4] = {1, 2, 3, 4};
int *ptr = &values[2];
__attribute__((weak)) int weak_one(void) { return 1; }
const char *text = "some text";
"""

# (compiler, options): plain, with debug data and one section per function.
CASES = {
    "x64": ("x86_64-w64-mingw32-gcc", ["-O"]),
    "x86": ("i686-w64-mingw32-gcc", ["-O"]),
    "x64-debug": ("x86_64-w64-mingw32-gcc", ["-O", "-g", "-ffunction-sections", "-fdata-sections"]),
    "x64-bigobj": ("x86_64-w64-mingw32-gcc", ["-O", "-Wa,-mbig-obj"]),
}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    work = tmp_path_factory.mktemp("coff")
    (work / "c.c").write_text(SOURCE)
    cache = {}

    def get_file(case):
        if case not in cache:
            cc, options = CASES[case]
            if not shutil.which(cc):
                pytest.skip(f"{cc} is not installed")
            out = work / f"{case}.o"
            tool(cc, *options, "-c", "-o", out, work / "c.c")
            cache[case] = out
        return cache[case]
    return get_file


@pytest.mark.parametrize("case", list(CASES))
def test_against_llvm_readobj(case, made):
    path = made(case)
    dump = tree(path, "--file-headers", "--sections", "--relocations", "--symbols")
    listing = run("coff", path)
    assert_clean(listing)
    assert not listing.warnings(), "\n".join(l.text for l in listing.warnings())
    at = Index(listing)

    header = get(dump, "ImageFileHeader")
    big = case.endswith("bigobj")
    # A big object has a 56-byte header, 32-bit section numbers and 20-byte symbols.
    fields = {"Machine": 6, "NumberOfSections": 44, "PointerToSymbolTable": 48, "NumberOfSymbols": 52} if big \
        else {"Machine": 0, "NumberOfSections": 2, "PointerToSymbolTable": 8, "NumberOfSymbols": 12}
    record, number_size = (20, 4) if big else (18, 2)
    at.check("Machine", fields["Machine"], number(get(header, "Machine")))
    at.check("NumberOfSections", fields["NumberOfSections"], int(get(header, "SectionCount")))
    symbols_at = int(get(header, "PointerToSymbolTable"), 16)
    at.check("PointerToSymbolTable", fields["PointerToSymbolTable"], symbols_at)
    symbol_count = int(get(header, "SymbolCount"))
    at.check("NumberOfSymbols", fields["NumberOfSymbols"], symbol_count)
    optional = int(get(header, "OptionalHeaderSize"))
    if big:
        assert listing.field("Sig2").number_value() == 0xFFFF and listing.field("ClassID").comment == "big object"
    else:
        at.check("SizeOfOptionalHeader", 16, optional)
        at.check("Characteristics", 18, get(header, "Characteristics"))
    first_section = 56 if big else 20 + optional

    sections = [v for k, v in get(dump, "Sections") if k == "Section"]
    names = {}
    for section in sections:
        n = int(get(section, "Number"))
        base = first_section + (n - 1) * 40
        name = get(section, "Name").split(" (")[0]
        names[n] = name
        (head,) = [l for l in listing.headers() if l.name == f"Section[{n - 1}]"]
        assert head.offset == base and head.comment == name
        at.check("SizeOfRawData", base + 16, int(get(section, "RawDataSize")))
        at.check("PointerToRawData", base + 20, int(get(section, "PointerToRawData"), 16))
        at.check("PointerToRelocations", base + 24, int(get(section, "PointerToRelocations"), 16))
        at.check("NumberOfRelocations", base + 32, int(get(section, "RelocationCount")))
        at.check("Characteristics", base + 36, get(section, "Characteristics"))

    relocations = 0
    for key, entries in get(dump, "Relocations"):
        n = int(re.match(r"Section \((\d+)\)", key).group(1))
        start = int(get(sections[n - 1], "PointerToRelocations"), 16)
        for i, (text, _) in enumerate(entries):
            address, kind, symbol, index = re.match(r"(0x[0-9A-F]+) (\S+) (.*) \((\d+)\)$", text).groups()
            base = start + 10 * i
            at.check("VirtualAddress", base, int(address, 16))
            line = at.check("SymbolTableIndex", base + 4, int(index))
            assert line.comment == symbol
            assert kind.endswith("_" + at("Type", base + 8).comment)
            relocations += 1
    assert relocations > 3

    index = 0
    for key, symbol in get(dump, "Symbols"):
        base = symbols_at + record * index
        (head,) = [l for l in listing.headers() if l.name == f"Symbol[{index}]"]
        assert head.offset == base and head.comment == get(symbol, "Name")
        at.check("Value", base + 8, int(get(symbol, "Value")))
        at.check("SectionNumber", base + 12, number(get(symbol, "Section")))
        at.check("StorageClass", base + 14 + number_size, number(get(symbol, "StorageClass")))
        aux = int(get(symbol, "AuxSymbolCount"))
        at.check("NumberOfAuxSymbols", base + 15 + number_size, aux)
        kinds = dict(symbol)
        if "AuxSectionDef" in kinds:
            aux_section = kinds["AuxSectionDef"]
            at.check("Length", base + record, int(get(aux_section, "Length")))
            at.check("NumberOfRelocations", base + record + 4, int(get(aux_section, "RelocationCount")))
            at.check("Selection", base + record + 14, number(get(aux_section, "Selection")))
        if "AuxFileRecord" in kinds:
            line = at(f"FileName[{record * aux}]", base + record)
            assert line.value.startswith('"' + get(kinds["AuxFileRecord"], "FileName"))
        if "AuxFunctionDef" in kinds:
            at.check("TotalSize", base + record + 4, int(get(kinds["AuxFunctionDef"], "TotalSize")))
        if "AuxWeakExternal" in kinds:
            linked = int(get(kinds["AuxWeakExternal"], "Linked").split("(")[-1].rstrip(")"))
            at.check("TagIndex", base + record, linked)
        index += 1 + aux
    assert index == symbol_count

    size = int(get(header, "StringTableSize"))
    at.check("Size", symbols_at + record * symbol_count, size)


def test_cut_file_names_what_is_missing(made, tmp_path):
    data = made("x64").read_bytes()
    path = tmp_path / "cut.o"
    # Inside the data of the first sections, after the section table.
    cut = 20 + 40 * int.from_bytes(data[2:4], "little") + 20
    path.write_bytes(data[:cut])
    listing = run("coff", path)
    assert_clean(listing)
    texts = [l.text for l in listing.warnings()]
    assert any("cut short" in t for t in texts), listing.text()
    assert any("symbol table lies past the end" in t for t in texts)


def test_not_an_object(tmp_path):
    path = tmp_path / "text.o"
    path.write_bytes(b"hello, this is not an object file at all\n")
    listing = run("coff", path)
    assert_clean(listing)
    assert any("not a COFF object" in l.text for l in listing.warnings())


@pytest.mark.parametrize("case", list(CASES))
def test_signature_matches(case, made):
    assert signatures.matches(TEMPLATES / "coff.lua", made(case).read_bytes())


@pytest.mark.parametrize("case", list(CASES))
def test_survives_damage(case, made, tmp_path, full):
    count = 120 if full else 12
    assert_survives_damage("coff", made(case).read_bytes(), tmp_path, cuts=count, flips=count)
