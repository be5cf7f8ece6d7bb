"""The javaser template against python3-javaobj's stream parser (class
descriptions with names, UIDs, handles and fields; every object's
primitive field values; the top-level records) on streams that Java's
ObjectOutputStream writes: nested and cyclic objects, arrays, enums,
strings, a class with writeObject, collections and block data."""
import shutil

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures
from folds import blocks

pytestmark = pytest.mark.skipif(not shutil.which("javac") or not shutil.which("java"),
                                reason="javac and java (package default-jdk-headless) are missing")
core = pytest.importorskip("javaobj.v2.core")

MAKE = r"""
import java.io.*;
import java.util.*;

public class Make {
    enum Colour { RED, GREEN }
    static class Point implements Serializable {
        private static final long serialVersionUID = 42L;
        int x = 3; long big = -5000000000L; double d = 0.1; float f = 1.5f; boolean ok = true; char c = 'Q';
        byte b = -2; short s = 300; String label = "a point"; int[] values = {1, 2, 3};
        Colour colour = Colour.GREEN; Point next;
    }
    static class Custom implements Serializable {
        transient int hidden = 7; String name = "custom";
        private void writeObject(ObjectOutputStream out) throws IOException {
            out.defaultWriteObject(); out.writeInt(12345); out.writeUTF("extra");
        }
    }
    public static void main(String[] args) throws Exception {
        try (ObjectOutputStream out = new ObjectOutputStream(new FileOutputStream(args[0]))) {
            Point p = new Point(); Point q = new Point(); q.x = 9; q.label = "second"; p.next = q; q.next = p;
            out.writeObject(p);
            out.writeObject(new Custom());
            List<Object> list = new ArrayList<>(); list.add("one"); list.add(2); list.add(p);
            out.writeObject(list);
            Map<String, Integer> map = new TreeMap<>(); map.put("k", 1); map.put("l", 2);
            out.writeObject(map);
            out.writeObject(new String[] {"x", null, "x"});
            out.writeObject(new long[200]);
            out.writeInt(77);
            out.writeObject(Colour.RED);
            out.writeObject(String.class);
            out.writeObject(new Date(1600000000000L));
        }
        try (ObjectOutputStream out = new ObjectOutputStream(new FileOutputStream(args[1]))) {
            out.writeObject(new double[] {1.5, -0.0, 1e300});
            out.writeObject("just a string");
            out.writeObject(new Object[] {new int[0], new char[] {'a', 'b'}});
        }
    }
}
"""


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("javaser")
    (folder / "Make.java").write_text(MAKE)
    tool("javac", "-d", folder, folder / "Make.java")
    tool("java", "-cp", folder, "Make", folder / "objects.ser", folder / "arrays.ser")
    return {"objects": folder / "objects.ser", "arrays": folder / "arrays.ser"}


def parse(path):
    with open(path, "rb") as f:
        parser = core.JavaStreamParser(f, [])
        return parser.run()


def walk(contents):
    """Class descriptions and instances reachable from the records, by handle."""
    descs, instances, seen = {}, {}, set()
    stack = list(contents)
    while stack:
        item = stack.pop()
        if id(item) in seen or item is None:
            continue
        seen.add(id(item))
        kind = type(item).__name__
        if kind == "JavaClassDesc":
            descs[item.handle] = item
            stack.append(item.super_class)
        elif kind in ("JavaInstance", "JavaEnum", "JavaArray", "JavaClass"):
            stack.append(getattr(item, "classdesc", None))
            if kind == "JavaInstance":
                instances[item.handle] = item
                for values in item.field_data.values():
                    stack.extend(values.values())
                for annotations in item.annotations.values():
                    stack.extend(annotations)
            if kind == "JavaArray":
                stack.extend(v for v in item if not isinstance(v, (int, float, str, bool, bytes)))
        elif isinstance(item, (list, tuple)):
            stack.extend(item)
    return descs, instances


def handle_of(fold):
    return int(fold.field("Handle").comment, 16)


@pytest.mark.parametrize("name", ["objects", "arrays"])
def test_matches_javaobj(made, name):
    path = made[name]
    listing = run("javaser", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    contents = parse(path)
    tops = [l for l in listing.lines if l.level == 0 and (l.name or "").startswith("Content[")]
    assert [l.type for l in tops] == [{"JavaInstance": "object", "JavaArray": "array", "BlockData": "blockdata",
                                       "JavaEnum": "enum", "JavaClass": "class", "JavaString": "string"}
                                      [type(c).__name__] for c in contents]
    descs, instances = walk(contents)
    shown = {}
    for fold in blocks(listing, "ClassDesc") + blocks(listing, "SuperClassDesc") + blocks(listing, "ClassName1"):
        if fold.header.type == "classdesc":
            shown[handle_of(fold)] = fold
    assert set(shown) == set(descs)
    for handle, desc in descs.items():
        fold = shown[handle]
        assert fold.field("ClassName").value == f'"{desc.name}"'
        assert fold.field("SerialVersionUID").number_value() == desc.serial_version_uid
        names = [l.value.strip('"') for l in fold.lines if l.name == "FieldName" and l.level == fold.header.level + 2]
        assert names == [f.name for f in desc.fields]
    # Primitive values of every object, class by class.
    checked = 0
    for fold in blocks(listing, ""):
        if fold.header.type != "object" or not fold.named("Handle"):
            continue
        handle = int([l for l in fold.lines if l.name == "Handle" and l.level == fold.header.level + 1][0].comment, 16)
        instance = instances[handle]
        for desc, values in instance.field_data.items():
            for field, value in values.items():
                if field.type.value not in b"BCDFIJSZ":
                    continue
                line = [l for l in fold.lines if l.name == field.name and l.level == fold.header.level + 2][0]
                if isinstance(value, bool):
                    assert line.comment == ("true" if value else "false")
                elif isinstance(value, float):
                    assert float(line.comment) == value
                elif isinstance(value, str):
                    assert line.comment == f"'{value}'"
                else:
                    assert line.number_value() == value
                checked += 1
    if name == "objects":
        assert checked >= 16        # the two points' eight primitive fields at least


def test_bad_reference_and_type_code(made, tmp_path):
    data = bytearray(made["objects"].read_bytes())
    listing = run("javaser", made["objects"])
    reference = [l for l in listing.lines if l.type == "reference"][0]
    data[reference.offset + 4] = 0xEE
    (tmp_path / "ref.ser").write_bytes(bytes(data))
    listing = run("javaser", tmp_path / "ref.ser")
    assert listing.exit == 0
    assert any("no such handle" in l.text for l in listing.lines if l.has_style(9))
    (tmp_path / "code.ser").write_bytes(made["arrays"].read_bytes()[:4] + b"\x42")
    listing = run("javaser", tmp_path / "code.ser")
    assert any("unknown type code 0x42" in l.text for l in listing.warnings())


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "javaser.lua", data), name
        assert signatures.picked(path) == "javaser", name
        count = 120 if full else 10
        assert_survives_damage("javaser", data, tmp_path, cuts=count, flips=count)
