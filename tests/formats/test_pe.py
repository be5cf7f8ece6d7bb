"""The pe template against pefile on PE32 and PE32+ images made by mingw-w64:
headers, sections, imports, exports, resources, base relocations, debug,
TLS, delay imports and overlay, with the offsets of their lines; files cut
before the PE header and inside the sections; damaged copies."""
import glob
import shutil
import struct
from pathlib import Path

import pytest

import signatures
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool

pefile = pytest.importorskip("pefile")

CC = {"x64": "x86_64-w64-mingw32-gcc", "x86": "i686-w64-mingw32-gcc"}
PREFIX = {"x64": "x86_64-w64-mingw32-", "x86": "i686-w64-mingw32-"}

DLL_C = r"""
__declspec(dllexport) int add(int a, int b) { return a + b; }
__declspec(dllexport) int mul(int a, int b) { return a * b; }
__declspec(dllexport) int counter = 3;
__thread int tls_value = 5;
int get(void) { return tls_value; }
"""
EXE_C = r"""
#include <windows.h>
#include <stdio.h>
__thread int t = 1;
int main(void) { printf("%d\n", t); MessageBoxA(0, "x", "y", 0); return GetTickCount() == 0; }
"""
RC = """
1 VERSIONINFO
FILEVERSION 1,2,3,4
BEGIN
END
100 RCDATA { "hello" }
STRINGTABLE { 1 "one" 2 "two" }
NAMED RCDATA { "named" }
"""
# A load configuration and a CLR header with its metadata root: GNU ld
# leaves their directory entries empty, the test fills them in.
EXTRAS_C = r"""
#include <windows.h>
const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used = {sizeof(IMAGE_LOAD_CONFIG_DIRECTORY), 0x12345678, 1, 2,
                                                       0, 0, 100};
const char clr_metadata[32] = "BSJB\1\0\1\0\0\0\0\0\14\0\0\0v4.0.30319\0\0";
const IMAGE_COR20_HEADER clr_header = {sizeof(IMAGE_COR20_HEADER), 2, 5, {0, 32}, 1, 0x06000001};
int main(void) { return clr_header.cb + clr_metadata[0] + (int)_load_config_used.Size; }
"""
DEF = "LIBRARY sample.dll\nEXPORTS\nadd\nmul\n"
USE_C = "int add(int,int); int mul(int,int);\nint main(void){ return add(1,2) + mul(2,3); }\n"


def need(arch):
    if not shutil.which(CC[arch]):
        pytest.skip(f"{CC[arch]} is not installed")


def symbol_rvas(arch, path, names):
    """RVAs of the named symbols, by nm; C names may carry a leading underscore."""
    out = tool(PREFIX[arch] + "nm", path, text=True).stdout
    image = pefile.PE(str(path), fast_load=True)
    found = {}
    for line in out.splitlines():
        parts = line.split()
        for name in names:
            if len(parts) == 3 and parts[2].lstrip("_") == name.lstrip("_"):
                found[name] = int(parts[0], 16) - image.OPTIONAL_HEADER.ImageBase
    image.close()
    return found


def set_directory(data, index, rva, size):
    image = pefile.PE(data=bytes(data), fast_load=True)
    entry = image.OPTIONAL_HEADER.DATA_DIRECTORY[index].get_file_offset()
    data[entry:entry + 8] = struct.pack("<II", rva, size)


def build(arch, kind, work):
    """Makes one image; returns its path."""
    need(arch)
    work = Path(work)
    cc = CC[arch]
    out = work / f"{kind}-{arch}"
    if kind == "dll":
        (work / "dll.c").write_text(DLL_C)
        (work / "res.rc").write_text(RC)
        tool(PREFIX[arch] + "windres", work / "res.rc", "-O", "coff", "-o", work / f"res-{arch}.o")
        tool(cc, "-O", "-shared", "-o", out.with_suffix(".dll"), work / "dll.c", work / f"res-{arch}.o",
             f"-Wl,--pdb={work / 'sample.pdb'}")
        return out.with_suffix(".dll")
    if kind == "exe":
        (work / "exe.c").write_text(EXE_C)
        tool(cc, "-O", "-o", out.with_suffix(".exe"), work / "exe.c")
        return out.with_suffix(".exe")
    if kind == "stripped":
        (work / "exe.c").write_text(EXE_C)
        tool(cc, "-O", "-s", "-o", out.with_suffix(".exe"), work / "exe.c")
        return out.with_suffix(".exe")
    if kind == "delay":
        # GNU ld links a delay-load library made by dlltool but leaves the
        # directory entry empty: point it at the descriptor, as a Microsoft
        # linker would.
        (work / "d.def").write_text(DEF)
        (work / "use.c").write_text(USE_C)
        lib = work / f"libdelay-{arch}.a"
        tool(PREFIX[arch] + "dlltool", "--input-def", work / "d.def", "--output-delaylib", lib,
             "--dllname", "sample.dll")
        linked = work / f"delay-{arch}-symbols.exe"
        tool(cc, "-o", linked, work / "use.c", lib)
        symbols = tool(PREFIX[arch] + "nm", linked, text=True).stdout
        path = out.with_suffix(".exe")
        tool(PREFIX[arch] + "strip", "-o", path, linked)
        va = next(int(line.split()[0], 16) for line in symbols.splitlines()
                  if "__DELAY_IMPORT_DESCRIPTOR" in line)
        image = pefile.PE(str(path))
        rva = va - image.OPTIONAL_HEADER.ImageBase
        entry = image.OPTIONAL_HEADER.DATA_DIRECTORY[13].get_file_offset()
        image.close()
        data = bytearray(path.read_bytes())
        data[entry:entry + 8] = struct.pack("<II", rva, 32)
        path.write_bytes(data)
        return path
    if kind == "extras":
        (work / "extras.c").write_text(EXTRAS_C)
        linked = work / f"extras-{arch}-symbols.exe"
        tool(cc, "-o", linked, work / "extras.c")
        rvas = symbol_rvas(arch, linked, ["_load_config_used", "clr_header", "clr_metadata"])
        path = out.with_suffix(".exe")
        tool(PREFIX[arch] + "strip", "-o", path, linked)
        data = bytearray(path.read_bytes())
        image = pefile.PE(data=bytes(data), fast_load=True)
        config = image.get_offset_from_rva(rvas["_load_config_used"])
        set_directory(data, 10, rvas["_load_config_used"], struct.unpack_from("<I", data, config)[0])
        set_directory(data, 14, rvas["clr_header"], 72)
        header = image.get_offset_from_rva(rvas["clr_header"])
        struct.pack_into("<I", data, header + 8, rvas["clr_metadata"])
        path.write_bytes(data)
        return path
    raise ValueError(kind)


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    cache = {}
    work = tmp_path_factory.mktemp("pe")

    def get(arch, kind):
        if (arch, kind) not in cache:
            cache[arch, kind] = build(arch, kind, work)
        return cache[arch, kind]
    return get


DIRECTORIES = ["EXPORT", "IMPORT", "RESOURCE", "EXCEPTION", "SECURITY", "BASERELOC", "DEBUG", "ARCHITECTURE",
               "GLOBALPTR", "TLS", "LOAD_CONFIG", "BOUND_IMPORT", "IAT", "DELAY_IMPORT", "COM_DESCRIPTOR", "RESERVED"]
CASES = [(arch, kind) for arch in ("x64", "x86") for kind in ("exe", "dll", "stripped", "delay", "extras")]


def field_at(listing, name, offset):
    """The line named `name` at `offset` (an index kept with the listing:
    the big listings have thousands of lines)."""
    index = getattr(listing, "by_name", None)
    if index is None:
        index = listing.by_name = {}
        for line in listing.lines:
            if line.decl:
                index.setdefault(line.name, []).append(line)
    found = [l for l in index.get(name, []) if l.offset == offset]
    assert found, f"no {name} line at {offset:#x}; {name} lines at " \
        + ", ".join(hex(l.offset) for l in index.get(name, []))
    return found[0]


def table_names(listing, title, dll):
    """The names a lookup table's entries point to, in order."""
    heads = [l for l in listing.headers() if l.name == title and l.comment == dll]
    assert heads, f"no {title} of {dll}"
    start = listing.lines.index(heads[0])
    names = []
    for line in listing.lines[start + 1:]:
        if not (line.name or "").startswith("Thunk[") or line.comment == "end of the list":
            break
        names.append(line.comment.split(": ")[-1])
    return names


def check_struct(listing, st, names):
    for name in names:
        # pefile calls the section's VirtualSize Misc_VirtualSize.
        line = field_at(listing, name.replace("Misc_", ""), st.get_field_absolute_offset(name))
        assert line.number_value() == getattr(st, name), f"{name} at {line.offset:#x}: {line.text}"


@pytest.mark.parametrize("arch,kind", CASES)
def test_headers_sections_and_imports(arch, kind, made):
    path = made(arch, kind)
    image = pefile.PE(str(path))
    listing = run("pe", path)
    assert_clean(listing)
    assert not listing.warnings(), "\n".join(l.text for l in listing.warnings())

    check_struct(listing, image.DOS_HEADER, ["e_lfanew"])
    check_struct(listing, image.FILE_HEADER, ["Machine", "NumberOfSections", "TimeDateStamp",
                                              "PointerToSymbolTable", "NumberOfSymbols",
                                              "SizeOfOptionalHeader", "Characteristics"])
    check_struct(listing, image.OPTIONAL_HEADER, ["Magic", "SizeOfCode", "AddressOfEntryPoint", "ImageBase",
                                                  "SectionAlignment", "FileAlignment", "SizeOfImage",
                                                  "SizeOfHeaders", "Subsystem", "DllCharacteristics",
                                                  "SizeOfStackReserve", "NumberOfRvaAndSizes"])
    for index, directory in enumerate(image.OPTIONAL_HEADER.DATA_DIRECTORY):
        line = field_at(listing, DIRECTORIES[index], directory.get_file_offset())
        assert line.number_value() == directory.VirtualAddress
        if directory.Size:
            assert f"size {directory.Size:#x}" in line.comment

    assert len(listing.named("Name[8]")) == len(image.sections)
    for section in image.sections:
        check_struct(listing, section, ["Misc_VirtualSize", "VirtualAddress", "SizeOfRawData", "PointerToRawData",
                                        "Characteristics"])

    imports = image.DIRECTORY_ENTRY_IMPORT
    for entry in imports:
        line = field_at(listing, "Name", entry.struct.get_field_absolute_offset("Name"))
        assert entry.dll.decode() in line.comment
        check_struct(listing, entry.struct, ["OriginalFirstThunk", "FirstThunk"])
        names = [i.name.decode() if i.name else f"ordinal {i.ordinal}" for i in entry.imports]
        assert table_names(listing, "LookupTable", entry.dll.decode()) == names
    assert len(imports) >= 1


@pytest.mark.parametrize("arch", ["x64", "x86"])
def test_exports_resources_debug_tls(arch, made):
    path = made(arch, "dll")
    image = pefile.PE(str(path))
    listing = run("pe", path)
    assert_clean(listing)

    exports = image.DIRECTORY_ENTRY_EXPORT
    check_struct(listing, exports.struct, ["Base", "NumberOfFunctions", "NumberOfNames", "AddressOfFunctions",
                                           "AddressOfNames", "AddressOfNameOrdinals"])
    table = image.get_offset_from_rva(exports.struct.AddressOfFunctions)
    named = {s.name.decode() for s in exports.symbols}
    assert named == {"add", "mul", "counter"}
    for symbol in exports.symbols:
        index = symbol.ordinal - exports.struct.Base
        line = field_at(listing, f"Function[{index}]", table + 4 * index)
        assert line.number_value() == symbol.address
        assert f"ordinal {symbol.ordinal}" in line.comment and symbol.name.decode() in line.comment

    leaves = 0

    def walk(directory):
        nonlocal leaves
        check_struct(listing, directory.struct, ["NumberOfNamedEntries", "NumberOfIdEntries"])
        for entry in directory.entries:
            if hasattr(entry, "directory"):
                walk(entry.directory)
            else:
                check_struct(listing, entry.data.struct, ["OffsetToData", "Size", "CodePage"])
                leaves += 1
    walk(image.DIRECTORY_ENTRY_RESOURCE)
    assert leaves == 4
    assert any('"NAMED"' in (l.comment or "") for l in listing.headers())

    for block in image.DIRECTORY_ENTRY_BASERELOC:
        check_struct(listing, block.struct, ["VirtualAddress", "SizeOfBlock"])
        first = block.entries[0].struct
        field_at(listing, "Entry[0]", first.get_file_offset())
        assert len(block.entries) == (block.struct.SizeOfBlock - 8) // 2

    debug = image.DIRECTORY_ENTRY_DEBUG
    for entry in debug:
        check_struct(listing, entry.struct, ["Type", "SizeOfData", "AddressOfRawData", "PointerToRawData"])
    codeview = [e for e in debug if e.struct.Type == 2][0]
    line = field_at(listing, "PdbFileName", codeview.struct.PointerToRawData + 24)
    assert line.value.strip('"') == codeview.entry.PdbFileName.rstrip(b"\0").decode()
    assert line.value.endswith('sample.pdb"')

    tls = image.DIRECTORY_ENTRY_TLS.struct
    check_struct(listing, tls, ["StartAddressOfRawData", "EndAddressOfRawData", "AddressOfIndex",
                                "AddressOfCallBacks", "SizeOfZeroFill"])
    size = 8 if arch == "x64" else 4
    at = image.get_offset_from_rva(tls.AddressOfCallBacks - image.OPTIONAL_HEADER.ImageBase)
    for i in range(8):
        value = int.from_bytes(image.__data__[at + i * size:at + (i + 1) * size], "little")
        assert field_at(listing, f"Callback[{i}]", at + i * size).number_value() == value
        if value == 0:
            break


@pytest.mark.parametrize("arch", ["x64", "x86"])
def test_delay_imports(arch, made):
    path = made(arch, "delay")
    image = pefile.PE(str(path))
    listing = run("pe", path)
    assert_clean(listing)
    (entry,) = image.DIRECTORY_ENTRY_DELAY_IMPORT
    line = field_at(listing, "DllNameRVA", entry.struct.get_field_absolute_offset("szName"))
    assert line.number_value() == entry.struct.szName and '"sample.dll"' in line.comment
    assert table_names(listing, "DelayNameTable", "sample.dll") == [i.name.decode() for i in entry.imports]


@pytest.mark.parametrize("arch", ["x64", "x86"])
def test_load_config_and_clr_header(arch, made):
    path = made(arch, "extras")
    image = pefile.PE(str(path))
    listing = run("pe", path)
    assert_clean(listing)
    assert not listing.warnings(), "\n".join(l.text for l in listing.warnings())
    config = image.DIRECTORY_ENTRY_LOAD_CONFIG.struct
    assert config.TimeDateStamp == 0x12345678
    check_struct(listing, config, ["Size", "TimeDateStamp", "MajorVersion", "MinorVersion",
                                   "CriticalSectionDefaultTimeout", "SecurityCookie", "SEHandlerTable"])

    directory = image.OPTIONAL_HEADER.DATA_DIRECTORY[14]
    at = image.get_offset_from_rva(directory.VirtualAddress)
    cb, major, minor, meta_rva, meta_size, flags, token = struct.unpack_from("<IHHIIII", image.__data__, at)
    assert (cb, major, minor, flags, token) == (72, 2, 5, 1, 0x06000001)
    assert field_at(listing, "cb", at).number_value() == cb
    assert field_at(listing, "MajorRuntimeVersion", at + 4).number_value() == major
    assert field_at(listing, "MetaData.VirtualAddress", at + 8).number_value() == meta_rva
    assert field_at(listing, "MetaData.Size", at + 12).number_value() == meta_size == 32
    line = field_at(listing, "Flags", at + 16)
    assert line.number_value() == 1 and line.comment == "ILONLY"
    assert field_at(listing, "EntryPointToken", at + 20).number_value() == token
    root = image.get_offset_from_rva(meta_rva)
    assert image.__data__[root:root + 4] == b"BSJB"
    assert field_at(listing, "Signature", root).comment == "BSJB"
    assert field_at(listing, "Version", root + 16).value == '"v4.0.30319\\x00\\x00"'


def test_resource_loop_is_cut(made, tmp_path):
    data = bytearray(made("x64", "dll").read_bytes())
    image = pefile.PE(data=bytes(data))
    root = image.get_offset_from_rva(image.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress)
    # The second type's entry points back at the root directory.
    entry = root + 16 + 8 + 4
    struct.pack_into("<I", data, entry, 0x80000000)
    path = tmp_path / "loop.dll"
    path.write_bytes(data)
    listing = run("pe", path)
    assert_clean(listing)
    loops = [l for l in listing.warnings() if "already listed: a loop" in l.text]
    assert len(loops) == 1
    # The other types' resources are still listed.
    assert 1 <= len([l for l in listing.headers() if l.name == "ResourceData"]) < 4


def test_overlay(made, tmp_path):
    path = tmp_path / "overlay.exe"
    data = made("x64", "stripped").read_bytes()
    path.write_bytes(data + b"OVERLAY!" * 100)
    image = pefile.PE(str(path))
    listing = run("pe", path)
    assert_clean(listing)
    (line,) = [l for l in listing.lines if l.name and l.name.startswith("Overlay[")]
    assert line.offset == image.get_overlay_data_start_offset() == len(data)
    assert line.name == "Overlay[0x320]"


def test_cut_before_pe_header(made, tmp_path):
    path = tmp_path / "dos.exe"
    path.write_bytes(made("x64", "stripped").read_bytes()[:64])
    listing = run("pe", path)
    assert_clean(listing)
    assert listing.field("e_lfanew").number_value() == 0x80
    assert any("before the PE header" in l.text for l in listing.warnings())


def test_cut_inside_sections_names_what_is_missing(made, tmp_path):
    data = made("x64", "dll").read_bytes()
    image = pefile.PE(data=data)
    cut = image.sections[3].PointerToRawData + 16
    path = tmp_path / "cut.dll"
    path.write_bytes(data[:cut])
    listing = run("pe", path)
    assert_clean(listing)
    summary = [l.text for l in listing.warnings() if "cut short" in l.text]
    assert summary, listing.text()
    for section in image.sections:
        line = field_at(listing, "PointerToRawData", section.get_field_absolute_offset("PointerToRawData"))
        end = section.PointerToRawData + section.SizeOfRawData
        if section.SizeOfRawData and end > cut:
            assert line.has_style(9), line.text
            missing = end - max(cut, section.PointerToRawData)
            assert f"{missing} bytes are missing" in line.comment or "all its data" in line.comment
        else:
            assert not line.has_style(9), line.text
    # The symbol table lay past the cut as well.
    assert any("symbol table lies past the end" in l.text for l in listing.warnings())


@pytest.mark.parametrize("arch,kind", CASES)
def test_signature_matches(arch, kind, made):
    assert signatures.matches(TEMPLATES / "pe.lua", made(arch, kind).read_bytes())


@pytest.mark.parametrize("arch,kind", CASES)
def test_survives_damage(arch, kind, made, tmp_path, full):
    path = made(arch, kind)
    if not full:
        # The COFF symbols make the listing long; the quick run damages the rest.
        tool(PREFIX[arch] + "strip", "-o", tmp_path / "stripped", path)
        path = tmp_path / "stripped"
    count = 120 if full else 12
    assert_survives_damage("pe", path.read_bytes(), tmp_path, cuts=count, flips=count)


def test_real_dlls(full):
    if not full:
        pytest.skip("real DLLs only under --full")
    paths = sorted(glob.glob("/usr/lib/gcc/*-w64-mingw32/*/*.dll"))
    paths += sorted(glob.glob("/usr/*-w64-mingw32/lib/*.dll"))
    if not paths:
        pytest.skip("no mingw-w64 DLLs installed")
    for path in paths:
        image = pefile.PE(path, fast_load=False)
        listing = run("pe", path)
        assert_clean(listing)
        assert len(listing.named("Name[8]")) == len(image.sections), path
        if hasattr(image, "DIRECTORY_ENTRY_EXPORT"):
            exports = image.DIRECTORY_ENTRY_EXPORT
            table = image.get_offset_from_rva(exports.struct.AddressOfFunctions)
            for symbol in exports.symbols[:4096]:
                index = symbol.ordinal - exports.struct.Base
                assert field_at(listing, f"Function[{index}]", table + 4 * index).number_value() == symbol.address
