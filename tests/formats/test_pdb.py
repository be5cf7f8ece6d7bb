"""The pdb template against llvm-pdbutil on program databases that lld-link
writes for C code clang compiles (MSVC and MinGW targets, several modules)
and that llvm-pdbutil yaml2pdb builds from a description."""
import re
import shutil
import struct

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("clang") and shutil.which("lld-link")
                                     and shutil.which("llvm-pdbutil")),
                                reason="clang, lld-link and llvm-pdbutil (clang, lld, llvm) are needed")

TEMPLATE = ROOT / "templates" / "pdb.lua"
SOURCES = {
    "a.c": "struct point { int x, y; };\nstatic int add(struct point p) { return p.x + p.y; }\n"
           "int helper(int v);\nint entry(void) { struct point p = {1, 2}; return add(p) + helper(3); }\n",
    "b.c": "int helper(int v) { return v * 2; }\n",
    "c.c": "".join(f"struct s{i} {{ int a{i}; double b{i}; }};\nint f{i}(struct s{i} *p) {{ return p->a{i}; }}\n"
                   for i in range(200)),
}
YAML = """---
MSF:
  SuperBlock:
    BlockSize: 512
    FreeBlockMap: 1
    NumBlocks: 0
    NumDirectoryBytes: 0
    Unknown1: 0
    BlockMapAddr: 0
  NumDirectoryBlocks: 0
  DirectoryBlocks: []
  NumStreams: 0
  FileSize: 0
PdbStream:
  Age: 3
  Guid: '{0B355641-86A0-A249-896F-9988FAE52FF0}'
  Signature: 1234
  Features: [ VC140 ]
  Version: VC70
"""


@pytest.fixture(scope="module")
def pdbs(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("pdb")
    for name, text in SOURCES.items():
        (tmp / name).write_text(text)
    made = {}
    for name, target, files, extra in [
        ("msvc", "x86_64-pc-windows-msvc", ["a.c", "b.c"], []),
        ("x86", "i686-pc-windows-msvc", ["a.c", "b.c"], []),
        ("many-types", "x86_64-pc-windows-msvc", ["a.c", "b.c", "c.c"], ["/pdbpagesize:8192"]),
    ]:
        objects = []
        for f in files:
            obj = tmp / f"{name}-{f}.obj"
            tool("clang", f"--target={target}", "-g", "-gcodeview", "-c", tmp / f, "-o", obj)
            objects.append(obj)
        made[name] = tmp / f"{name}.pdb"
        tool("lld-link", "/debug", f"/out:{tmp / (name + '.exe')}", f"/pdb:{made[name]}", "/entry:entry",
             "/subsystem:console", "/nodefaultlib", *extra, *objects)
    (tmp / "info.yaml").write_text(YAML)
    made["yaml"] = tmp / "yaml.pdb"
    tool("llvm-pdbutil", "yaml2pdb", "-pdb", made["yaml"], tmp / "info.yaml")
    return made


def pdbutil(path, *what):
    return tool("llvm-pdbutil", "dump", *what, path).stdout.decode()


def test_summary_and_streams_match_llvm_pdbutil(pdbs):
    for name, path in pdbs.items():
        listing = run("pdb", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        summary = pdbutil(path, "-summary")
        get = lambda label: re.search(label + r": (.*)", summary).group(1).strip()
        assert listing.field("BlockSize").number_value() == int(get("Block Size"))
        assert listing.field("NumBlocks").number_value() == int(get("Number of blocks"))
        assert listing.field("NumStreams").number_value() == int(get("Number of streams"))
        assert listing.field("Signature").number_value() == int(get("Signature"))
        assert listing.field("Age").number_value() == int(get("Age"))
        assert "{" + listing.field("Guid").value + "}" == get("GUID")
        streams = re.findall(r"Stream\s+(\d+) \(\s*(\d+) bytes\).*\n\s+Blocks: \[([^\]]*)\]",
                             pdbutil(path, "-streams", "-stream-blocks"))
        listed = blocks(listing, "Stream[")
        assert len(listed) == len(streams), name
        for block, (index, size, block_list) in zip(listed, streams):
            assert block.header.name == f"Stream[{index}]"
            assert block.field("Size").number_value() == int(size)
            assert [int(l.value) for l in block.starting("Block[")] == \
                [int(b) for b in block_list.replace(",", " ").split()], (name, index)


def test_modules_and_type_streams(pdbs):
    for name in ["msvc", "x86", "many-types"]:
        path = pdbs[name]
        listing = run("pdb", path)
        text = pdbutil(path, "-modules")
        expected = re.findall(r"Mod \d+ \| `([^`]*)`.*\n\s*Obj: `([^`]*)`.*\n\s*debug stream: (\d+)", text)
        modules = blocks(listing, "Module[")
        assert [(m.field("ModuleName").value[1:-1], m.field("ObjFileName").value[1:-1],
                 m.field("ModuleSymStream").number_value()) for m in modules] == \
            [(a, b, int(c)) for a, b, c in expected], name
        for fold, option in [("TpiStream", "-types"), ("IpiStream", "-ids")]:
            count = int(re.search(r"Showing ([\d,]+) records", pdbutil(path, option)).group(1).replace(",", ""))
            assert blocks(listing, fold)[0].field("TypeIndexEnd").comment == f"{count} records", (name, fold)
        machine = "x86" if name == "x86" else "x64"
        assert listing.field("Machine").comment == machine
        # Streams the DBI and info streams name.
        named = {b.header.name: b.header.comment for b in blocks(listing, "Stream[")}
        assert any(c.startswith('module "') for c in named.values())
        assert any(c == 'named stream "/names"' for c in named.values())
    assert len(blocks(run("pdb", pdbs["many-types"]), "Module[")) == 4


@pytest.mark.parametrize("case,warning", [
    ("blocks", "the file has"),
    ("block map", "past the last block"),
    ("tpi size", "not 56"),
    ("dbi substreams", "the substreams need"),
])
def test_damage_is_named(pdbs, tmp_path, case, warning):
    data = bytearray(pdbs["msvc"].read_bytes())
    listing = run("pdb", pdbs["msvc"])
    if case == "blocks":
        data[40:44] = struct.pack("<I", 1000)
    elif case == "block map":
        at = listing.field("Block[0]").offset
        data[at:at + 4] = struct.pack("<I", 5000)
    elif case == "tpi size":
        at = listing.field("HeaderSize").offset
        data[at] = 60
    else:
        at = listing.field("ModInfoSize").offset
        data[at:at + 4] = struct.pack("<I", 100000)
    changed = tmp_path / "changed.pdb"
    changed.write_bytes(bytes(data))
    listing = run("pdb", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_pdb(pdbs):
    for name, path in pdbs.items():
        assert signatures.picked(path) == "pdb", name


@pytest.mark.parametrize("name", ["msvc", "yaml"])
def test_survives_damage(pdbs, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("pdb", pdbs[name].read_bytes(), tmp_path, cuts=count, flips=count)
