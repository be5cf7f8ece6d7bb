"""WebAssembly modules made by wat2wasm from small sources, read back by the
template and compared with wasm-objdump: every section (id, offset of its
contents, size, count), types, imports, functions, exports, globals, data
segments, code body sizes and offsets, and the function names."""
import re
import shutil

import pytest

import signatures
from folds import first, in_fold
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool

pytestmark = pytest.mark.skipif(not shutil.which("wat2wasm"), reason="wat2wasm (wabt) is not installed")

SOURCES = {
    "mixed": """(module
  (type $t0 (func (param i32 i32) (result i32)))
  (import "env" "log" (func $log (param i32)))
  (import "env" "mem" (memory 1 4))
  (import "env" "g" (global $g (mut i32)))
  (import "js" "tbl" (table 1 funcref))
  (table 2 funcref)
  (global $h i64 (i64.const -42))
  (global $f (mut f64) (f64.const 1.5))
  (func $add (export "add") (type $t0) (local i64 i64 f32) local.get 0 local.get 1 i32.add)
  (func $start call $helper)
  (func $helper i32.const 7 call $log)
  (func $pair (export "pair") (param f32) (result f32 i64) local.get 0 i64.const 1)
  (start $start)
  (elem (table 1) (i32.const 0) func $add $helper)
  (data (i32.const 16) "hello")
  (data (i32.const 1024) "\\00\\01\\02")
  (export "h" (global $h))
  (export "t" (table 1))
)""",
    "bulk": """(module
  (memory (export "m") 1 2)
  (table 1 funcref)
  (func $a)
  (elem declare func $a)
  (elem $e funcref (ref.func $a) (ref.null func))
  (func (export "init") i32.const 0 i32.const 0 i32.const 2 memory.init $d  data.drop $d
        i32.const 0 i32.const 0 i32.const 1 table.init $e)
  (data $d "xy")
)""",
    # More functions than the listing shows one by one.
    "many": "(module\n" + "".join(f"  (func $f{i} (result i32) i32.const {i})\n" for i in range(2100)) + ")",
    # A body with more groups of locals than the listing shows, then more bodies.
    "locals": "(module\n  (func $big (local " + " ".join(["i32 i64"] * 1050) + ") i32.const 1 drop)\n"
              + "".join(f"  (func $after{i} (result i32) i32.const {i})\n" for i in range(5)) + ")",
}
# Listed one by one under -D limit=2000; the rest is summed up.
LIMITED = {"many": "2000", "locals": "2000"}

OBJDUMP_SECTIONS = {"Type": "type", "Import": "import", "Function": "function", "Table": "table", "Memory": "memory",
                    "Global": "global", "Export": "export", "Start": "start", "Elem": "element", "Code": "code",
                    "Data": "data", "DataCount": "datacount", "Custom": "custom", "Tag": "tag"}


def make(tmp_path, name):
    source = tmp_path / f"{name}.wat"
    source.write_text(SOURCES[name])
    out = tmp_path / f"{name}.wasm"
    tool("wat2wasm", "--debug-names", source, "-o", out)
    return out


def objdump(path):
    """wasm-objdump's sections, details (by section) and code body offsets."""
    headers = tool("wasm-objdump", "-h", path).stdout.decode()
    sections = []
    for m in re.finditer(r"^\s*(\w+) start=0x([0-9a-f]+) end=0x[0-9a-f]+ \(size=0x([0-9a-f]+)\)"
                         r"(?: count: (\d+))?", headers, re.M):
        sections.append((OBJDUMP_SECTIONS[m.group(1)], int(m.group(2), 16), int(m.group(3), 16),
                         int(m.group(4)) if m.group(4) else None))
    details, current = {}, None
    for line in tool("wasm-objdump", "-x", path).stdout.decode().splitlines():
        m = re.match(r"^(\w+)(\[\d+\])?:$", line)
        if m:
            current = details.setdefault(m.group(1), [])
        elif line.startswith(" - ") and current is not None:
            current.append(line[3:])
    bodies = [int(m.group(1), 16) for m in
              re.finditer(r"^([0-9a-f]+) func\[\d+\]", tool("wasm-objdump", "-d", path).stdout.decode(), re.M)]
    return sections, details, bodies


@pytest.mark.parametrize("name", ["mixed", "bulk", "many", "locals"])
def test_matches_objdump(name, tmp_path):
    path = make(tmp_path, name)
    data = path.read_bytes()
    listing = run("wasm", path, *(["-D", "limit=" + LIMITED[name]] if name in LIMITED else []))
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    sections, details, bodies = objdump(path)
    assert listing.field("Version").number_value() == 1
    folds = [l for l in listing.lines if l.header and l.type == "section"]
    assert [f.name.rsplit("[", 1)[0] for f in folds] == [s[0] for s in sections]
    for fold, (kind, start, size, count) in zip(folds, sections):
        lines = in_fold(listing, fold)
        size_line = first(lines, "Size")
        assert size_line.number_value() == size
        after = lines[lines.index(size_line) + 1]
        assert after.offset == start, (kind, after.text)
        assert data[fold.offset] == first(lines, "Id").number_value()
        if count is not None and kind not in ("start",):
            field = "DataCount" if kind == "datacount" else "Count"
            assert first(lines, field).number_value() == count, kind

    types = [l.comment for l in listing.lines if l.type == "functype"]
    assert types == [re.sub(r"^type\[\d+\] ", "", d) for d in details.get("Type", [])]
    imports = [l for l in listing.lines if l.type == "import" and l.header]
    assert len(imports) == len(details.get("Import", []))
    for fold, text in zip(imports, details.get("Import", [])):
        lines = in_fold(listing, fold)
        module, field = (first(lines, n).value.strip('"') for n in ("Module", "Field"))
        assert text.endswith(f"<- {module}.{field}")
        assert text.split("[")[0] == {"function": "func"}.get(first(lines, "Kind").comment, first(lines, "Kind").comment)
    sigs = [int(re.search(r"sig=(\d+)", d).group(1)) for d in details.get("Function", [])]
    assert [l.number_value() for l in listing.lines if l.name and re.fullmatch(r"func\[\d+\]", l.name)] == sigs[:2000]
    exports = [l for l in listing.lines if l.type == "export" and l.header]
    for fold, text in zip(exports, details.get("Export", [])):
        lines = in_fold(listing, fold)
        kind, index, exported = re.match(r"(\w+)\[(\d+)\].* -> \"(.*)\"", text).groups()
        assert first(lines, "Name").value == f'"{exported}"'
        assert first(lines, "Index").number_value() == int(index)
    assert len(exports) == len(details.get("Export", []))
    for fold, text in zip([l for l in listing.lines if l.type == "global" and l.header], details.get("Global", [])):
        lines = in_fold(listing, fold)
        assert f"mutable={first(lines, 'Mutable').number_value()}" in text
        init = re.search(r"init (\w+)=(\S+)", text).groups()
        # Floats are shown as bytes only.
        expected = "f64.const" if init[0] == "f64" else f"{init[0]}.const {init[1]}"
        assert first(lines, "Init").comment == expected
    sizes = [int(re.search(r"size=(\d+)", d).group(1)) for d in details.get("Code", [])]
    assert [l.number_value() for l in listing.named("BodySize")] == sizes[:2000]
    assert [l.offset for l in listing.named("LocalDecls")] == bodies[:2000]
    data_sizes = [int(re.search(r"size=(\d+)", d).group(1)) for d in details.get("Data", []) if "size=" in d]
    assert [first(in_fold(listing, l), "Size").number_value() for l in listing.lines
            if l.type == "data" and l.header] == data_sizes
    names = [re.match(r"func\[(\d+)\] <(.*)>", d).groups() for d in details.get("Custom", []) if d.startswith("func[")]
    shown = [l.value.strip('"') for fold in listing.lines if fold.type == "subsection" and fold.comment == "function names"
             for l in in_fold(listing, fold) if l.name == "Name"]
    assert shown[:len(names[:2000])] == [n for _, n in names[:2000]]
    if name == "many":
        assert listing.containing("100 more entries not listed")
        assert listing.containing("100 more names not listed")
    if name == "locals":
        assert listing.containing("100 more groups of locals not listed")
        assert len([l for l in listing.lines if l.name and l.name.startswith("Locals[")]) == 2000
        assert len(listing.named("BodySize")) == 6


def test_default_limit_lists_every_body(tmp_path):
    listing = run("wasm", make(tmp_path, "many"))
    assert_clean(listing)
    assert len(listing.named("BodySize")) == 2100 and not listing.containing("not listed")


def test_damaged_section_does_not_stop_the_rest(tmp_path):
    path = make(tmp_path, "mixed")
    data = bytearray(path.read_bytes())
    sections, _, bodies = objdump(path)       # of the sound file
    kind, start, size, count = sections[0]
    assert kind == "type"
    data[start + 1] = 0x5F                 # the first type's form: not a function type
    path.write_bytes(data)
    listing = run("wasm", path)
    assert_clean(listing)
    assert any("not read" in l.text for l in listing.warnings())
    folds = [l.name.rsplit("[", 1)[0] for l in listing.lines if l.header and l.type == "section"]
    assert folds == [s[0] for s in sections]
    assert [l.offset for l in listing.named("LocalDecls")] == bodies


def test_signature_and_damage(tmp_path, full):
    for name in ("mixed", "bulk"):
        data = make(tmp_path, name).read_bytes()
        assert signatures.matches(TEMPLATES / "wasm.lua", data)
        count = 150 if full else 24
        assert_survives_damage("wasm", data, tmp_path, cuts=count, flips=count)
