"""The minidump template against LLVM's obj2yaml on minidumps that Wine's
dbghelp writes (MiniDumpWriteDump from producers/mkdump.c built with
mingw-w64) and that yaml2obj builds from a description
(exception, memory regions, CodeView record, a Linux platform)."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest
import yaml

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

WINE = Path("/usr/lib/wine/wine64")
pytestmark = pytest.mark.skipif(not (shutil.which("obj2yaml") and shutil.which("yaml2obj")),
                                reason="obj2yaml and yaml2obj (llvm) are needed")

TEMPLATE = ROOT / "templates" / "minidump.lua"
PRODUCER = Path(__file__).resolve().parent / "producers" / "mkdump.c"
# Wine's dbghelp writes the same streams whatever the type asks for.
DUMP_TYPES = {"normal": 0x0}
DESCRIPTION = """--- !minidump
Streams:
  - Type:            SystemInfo
    Processor Arch:  X86
    Platform ID:     Linux
    CPU:
      Vendor ID:       GenuineIntel
      Version Info:    0x01020304
      Feature Info:    0x05060708
      AMD Extended Features: 0x09000102
  - Type:            ThreadList
    Threads:
      - Thread Id:       0x5C5C5C5C
        Environment Block: 0x1000
        Context:         '0102030405060708'
        Stack:
          Start of Memory Range: 0x6C6C6C6C
          Content:         'DEADBEEF'
  - Type:            ModuleList
    Modules:
      - Base of Image:   0x0001020304050607
        Size of Image:   0x08090A0B
        Checksum:        0x0C0D0E0F
        Time Date Stamp: 47
        Module Name:     a.out
        CodeView Record: '52534453000102030405060708090a0b0c0d0e0f0200000061622e70646200'
  - Type:            Exception
    Thread ID:  0x7
    Exception Record:
      Exception Code:  0xC0000005
      Exception Flags: 0x5
      Exception Record: 0x0102030405060708
      Exception Address: 0x0a0b0c0d0e0f1011
      Number of Parameters: 2
      Parameter 0: 0x99
      Parameter 1: 0x23
    Thread Context:  3DeadBeefDefacedABadCafe
  - Type:            MemoryList
    Memory Ranges:
      - Start of Memory Range: 0x7000
        Content:         '0102030405060708'
  - Type:            MemoryInfoList
    Memory Ranges:
      - Base Address:    0x0000000000000000
        Allocation Protect: [  ]
        Region Size:     0x0000000000010000
        State:           [ MEM_FREE ]
        Protect:         [ PAGE_NO_ACCESS ]
        Type:            [  ]
      - Base Address:    0x0000000000010000
        Allocation Protect: [ PAGE_READ_WRITE ]
        Region Size:     0x0000000000010000
        State:           [ MEM_COMMIT ]
        Type:            [ MEM_MAPPED ]
...
"""


@pytest.fixture(scope="module")
def dumps(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("minidump")
    made = {}
    (tmp / "description.yaml").write_text(DESCRIPTION)
    made["yaml2obj"] = tmp / "yaml2obj.dmp"
    tool("yaml2obj", tmp / "description.yaml", "-o", made["yaml2obj"])
    if WINE.exists() and shutil.which("x86_64-w64-mingw32-gcc"):
        exe = tmp / "mkdump.exe"
        tool("x86_64-w64-mingw32-gcc", "-municode", "-O2", "-o", exe, PRODUCER, "-ldbghelp")
        env = {**os.environ, "WINEPREFIX": str(tmp / "prefix"), "WINEDEBUG": "-all", "DISPLAY": "",
               "WINEDLLOVERRIDES": "mscoree,mshtml="}
        for name, flags in DUMP_TYPES.items():
            subprocess.run([WINE, exe, f"Z:{tmp / name}.dmp".replace("/", "\\"), hex(flags)], env=env,
                           capture_output=True, timeout=300, check=True)
            made[name] = tmp / f"{name}.dmp"
    return made


def described(path):
    text = tool("obj2yaml", path).stdout.decode("utf-8", "replace").replace("--- !minidump", "---", 1)
    # Wine's processor vendor id holds bytes YAML does not allow.
    return yaml.safe_load(re.sub(r"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f\ufffd]", "?", text))["Streams"]


def stream(listing, name):
    return [b for b in blocks(listing, name + "[")
            if b.header.type == "stream"][0]


def test_streams_match_obj2yaml(dumps):
    assert len(dumps) > 1 or not WINE.exists(), "Wine is installed but wrote no dumps"
    for name, path in dumps.items():
        listing = run("minidump", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        streams = described(path)
        types = [l.comment for l in listing.named("StreamType")]
        assert len(types) == len(streams), name
        for s in streams:
            kind = s["Type"]
            if kind == "ThreadList":
                threads = stream(listing, "ThreadList").blocks("Thread[")
                assert [t.field("ThreadId").number_value() for t in threads] == [t["Thread Id"] for t in s["Threads"]]
                assert [t.field("Teb").number_value() for t in threads] == \
                    [t["Environment Block"] for t in s["Threads"]]
            elif kind == "ModuleList":
                modules = stream(listing, "ModuleList")
                listed = modules.blocks("Module[")
                assert [(m.field("BaseOfImage").number_value(), m.field("SizeOfImage").number_value(),
                         m.field("CheckSum").number_value(), m.field("TimeDateStamp").number_value())
                        for m in listed] == \
                    [(m["Base of Image"], m["Size of Image"], m["Checksum"], m["Time Date Stamp"])
                     for m in s["Modules"]], name
                names = [b.field("Buffer").value[1:-1] for b in modules.blocks("ModuleName[")]
                assert names == [m["Module Name"] for m in s["Modules"]], name
            elif kind == "MemoryList":
                ranges = [l for l in stream(listing, "MemoryList").lines if l.name.startswith("Range[")]
                assert [(int(l.value.split()[0], 16), int(l.value.split()[1][1:], 16)) for l in ranges] == \
                    [(r["Start of Memory Range"], len(str(r["Content"])) // 2) for r in s["Memory Ranges"]], name
            elif kind == "SystemInfo":
                info = stream(listing, "SystemInfo")
                assert info.field("ProcessorArchitecture").comment.lower() == s["Processor Arch"].lower()
                assert info.field("PlatformId").comment == s["Platform ID"]
            elif kind == "Exception":
                record = s["Exception Record"]
                exception = stream(listing, "Exception")
                assert exception.field("ExceptionCode").number_value() == record["Exception Code"]
                assert exception.field("ExceptionAddress").number_value() == record["Exception Address"]
                assert exception.field("NumberParameters").number_value() == record["Number of Parameters"]
            elif kind == "MemoryInfoList":
                regions = stream(listing, "MemoryInfoList").blocks("MemoryInfo[")
                assert [r.field("BaseAddress").number_value() for r in regions] == \
                    [m["Base Address"] for m in s["Memory Ranges"]]


def test_codeview_record(dumps):
    listing = run("minidump", dumps["yaml2obj"])
    record = blocks(listing, "CodeViewRecord")[0]
    assert record.field("Guid").value == "03020100-0504-0706-0809-0A0B0C0D0E0F"
    assert record.field("Age").number_value() == 2
    assert record.field("PdbFileName").value == '"ab.pdb\\x00"'


@pytest.mark.parametrize("case,warning", [
    ("directory", "the stream directory runs past the end of the file"),
    ("stream", "runs past the end of the file"),
    ("count", "do not fit the stream"),
    ("version", "not 0xa793"),
])
def test_damage_is_named(dumps, tmp_path, case, warning):
    data = bytearray(dumps["yaml2obj"].read_bytes())
    if case == "directory":
        data[8:12] = (1000).to_bytes(4, "little")
    elif case == "stream":
        data[32 + 4:32 + 8] = (100000).to_bytes(4, "little")
    elif case == "count":
        rva = int.from_bytes(data[32 + 12 + 8:32 + 12 + 12], "little")
        data[rva:rva + 4] = (50).to_bytes(4, "little")
    else:
        data[4] = 0
    changed = tmp_path / "changed.dmp"
    changed.write_bytes(bytes(data))
    listing = run("minidump", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_minidump(dumps):
    for name, path in dumps.items():
        assert signatures.picked(path) == "minidump", name


@pytest.mark.parametrize("name", ["yaml2obj", "normal"])
def test_survives_damage(dumps, tmp_path, name, full):
    if name not in dumps:
        pytest.skip("Wine is needed for this dump")
    count = 150 if full else 24
    data = dumps[name].read_bytes()[:16384]
    assert_survives_damage("minidump", data, tmp_path, cuts=count, flips=count)
