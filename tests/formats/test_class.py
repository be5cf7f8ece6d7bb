"""Java class files made by javac, read back by the template and compared
with `javap -v -p`: versions, the whole constant pool (tags, operands,
resolved names; each entry's tag read again at its line's offset), class
flags and indices, every field and method (flags, descriptor, Code's
stack, locals and exception table)."""
import re
import shutil
import struct

import pytest

import signatures
from folds import first, in_fold
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool

pytestmark = pytest.mark.skipif(not (shutil.which("javac") and shutil.which("javap")),
                                reason="javac/javap (default-jdk-headless) are not installed")

# Below the big files' tables, so that the rest is summed up (-D limit).
LIST_LIMIT = 2000

SOURCES = {
    "Demo": """
import java.util.*;
public class Demo<T> implements Runnable, Comparable<Demo<T>> {
    public static final long BIG = 1234567890123L;
    static final double PI = 3.25;
    static final float F = 1.5f;
    static final int N = 100000;
    private final String name = "demo";
    protected volatile int count;
    public synchronized void run() {
        try { count += Integer.parseInt(name); }
        catch (NumberFormatException e) { count = -1; }
        finally { count++; }
        Runnable r = () -> System.out.println(name + count);
        r.run();
    }
    public int compareTo(Demo<T> o) { return Integer.compare(count, o.count); }
    private static native void poke(int... values) throws java.io.IOException;
    static class Inner { float f = 1.5f; }
}
""",
    "Shape": "public sealed interface Shape permits Circle, Square { double area(); default String kind() { return \"shape\"; } }\n"
             "record Circle(double r) implements Shape { public double area() { return Math.PI * r * r; } }\n"
             "enum Square implements Shape { ONE, TWO; public double area() { return ordinal(); } }\n",
    # More constants than the listing shows one by one.
    "Big": "public class Big { static final String[] S = {" + ",".join(f'"s{i}"' for i in range(2100)) + "}; }\n",
}

TAGS = {"Utf8": 1, "Integer": 3, "Float": 4, "Long": 5, "Double": 6, "Class": 7, "String": 8, "Fieldref": 9,
        "Methodref": 10, "InterfaceMethodref": 11, "NameAndType": 12, "MethodHandle": 15, "MethodType": 16,
        "Dynamic": 17, "InvokeDynamic": 18, "Module": 19, "Package": 20}


@pytest.fixture(scope="module")
def classes(tmp_path_factory):
    folder = tmp_path_factory.mktemp("classes")
    for name, text in SOURCES.items():
        (folder / f"{name}.java").write_text(text)
    tool("javac", "-g", "-d", folder, *sorted(folder.glob("*.java")))
    # One javap run for all of them: the JVM takes long to start.
    names = sorted(p.name for p in folder.glob("*.class"))
    out = tool("javap", "-v", "-p", *names, cwd=folder).stdout.decode("utf-8")
    listings = re.split(r"^Classfile ", out, flags=re.M)[1:]
    return folder, {re.match(r"\S*/([^/\s]+)\n", text).group(1): text for text in listings}


def javap(out):
    info = {"pool": {}, "members": []}
    info["minor"] = int(re.search(r"minor version: (\d+)", out).group(1))
    info["major"] = int(re.search(r"major version: (\d+)", out).group(1))
    info["flags"] = int(re.search(r"^  flags: \((0x[0-9a-f]+)\)", out, re.M).group(1), 16)
    info["this"] = int(re.search(r"this_class: #(\d+)", out).group(1))
    info["super"] = int(re.search(r"super_class: #(\d+)", out).group(1))
    counts = re.search(r"interfaces: (\d+), fields: (\d+), methods: (\d+), attributes: (\d+)", out)
    info["counts"] = tuple(map(int, counts.groups()))
    for m in re.finditer(r"^ +#(\d+) = (\w+) +(.*?)(?: +// +(.*))?$", out, re.M):
        info["pool"][int(m.group(1))] = (m.group(2), m.group(3), m.group(4))
    body = out[out.index("{\n"):out.rindex("\n}")]
    for block in body.split("\n\n"):
        member = {}
        for key, pattern in (("descriptor", r"descriptor: (\S+)"), ("flags", r"flags: \((0x[0-9a-f]+)\)"),
                             ("code", r"stack=(\d+), locals=(\d+)")):
            m = re.search(pattern, block)
            member[key] = m.groups() if m else None
        if member["descriptor"]:
            member["exceptions"] = [tuple(map(int, r)) for r in
                                    re.findall(r"^ +(\d+) +(\d+) +(\d+) +(?:Class \S+|any)$", block, re.M)]
            info["members"].append(member)
    return info


@pytest.mark.parametrize("name", ["Demo", "Demo$Inner", "Shape", "Circle", "Square", "Big"])
def test_matches_javap(name, classes):
    folder, javap_out = classes
    path = folder / f"{name}.class"
    data = path.read_bytes()
    listing = run("class", path, "-D", f"limit={LIST_LIMIT}")
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    expected = javap(javap_out[path.name])
    assert listing.field("minor_version").number_value() == expected["minor"]
    major = listing.field("major_version")
    assert major.number_value() == expected["major"]
    assert major.comment == f"Java {expected['major'] - 44}"
    top = [l for l in listing.lines if l.level == 0]
    top_field = {l.name: l for l in top}
    assert top_field["access_flags"].number_value() == expected["flags"]
    assert top_field["this_class"].number_value() == expected["this"]
    assert top_field["super_class"].number_value() == expected["super"]
    assert (top_field["interfaces_count"].number_value(), top_field["fields_count"].number_value(),
            top_field["methods_count"].number_value()) == expected["counts"][:3]
    assert struct.unpack_from(">H", data, top_field["access_flags"].offset)[0] == expected["flags"]

    constants = [l for l in listing.lines if l.name and re.fullmatch(r"#\d+", l.name)]
    pool = expected["pool"]
    assert len(constants) == min(len(pool), LIST_LIMIT)
    for line in constants:
        tag, args, comment = pool[int(line.name[1:])]
        assert line.type == tag
        assert data[line.offset] == TAGS[tag], line.text
        if tag == "Utf8":
            raw = data[line.offset + 3:line.offset + 3 + struct.unpack_from(">H", data, line.offset + 1)[0]]
            if raw.isascii() and raw.decode().isprintable():
                assert line.value == f'"{raw.decode()}"' and args == raw.decode()
        elif tag in ("Long", "Double", "Float", "Integer"):
            assert float(line.value) == pytest.approx(float(args.rstrip("lfd")), rel=1e-13)
        else:
            assert line.value == args
            if comment and comment.isascii() and "\\" not in comment:
                assert line.comment == comment.replace('"', "").strip(), line.text
    if name == "Big":
        assert listing.containing("the remaining constants are not listed")

    members = [l for l in listing.lines if l.header and l.type in ("field_info", "method_info")]
    assert len(members) == len(expected["members"])
    for fold, member in zip(members, expected["members"]):
        lines = in_fold(listing, fold)
        flags = first(lines, "access_flags")
        assert flags.number_value() == int(member["flags"][0], 16)
        assert struct.unpack_from(">H", data, flags.offset)[0] == flags.number_value()
        assert first(lines, "descriptor_index").comment == member["descriptor"][0]
        if member["code"]:
            assert (first(lines, "max_stack").number_value(), first(lines, "max_locals").number_value()) == \
                tuple(map(int, member["code"]))
            rows = [l for l in lines if l.type == "exception" and l.header]
            assert [tuple(first(in_fold(listing, r), n).number_value() for n in ("start_pc", "end_pc", "handler_pc"))
                    for r in rows] == member["exceptions"]
        else:
            assert not any(l.name == "max_stack" for l in lines)


def test_signature_and_damage(classes, tmp_path, full):
    for name in ("Demo",) if not full else ("Demo", "Circle", "Square", "Shape", "Demo$Inner"):
        data = (classes[0] / f"{name}.class").read_bytes()
        assert signatures.matches(TEMPLATES / "class.lua", data)
        count = 150 if full else 24
        assert_survives_damage("class", data, tmp_path, cuts=count, flips=count)
