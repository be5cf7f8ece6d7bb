"""DEX files assembled by smali from small sources, read back by the
template and compared with dexdump (-f -d): every header field (each read
again at its line's offset), each class definition with its superclass,
interfaces and source file, every field and method with its flags, and each
code item's registers, sizes, try count and offset."""
import re
import shutil
import struct

import pytest

import signatures
from folds import first, in_fold
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool

# Below the big files' tables, so that the rest is summed up (-D limit).
LIST_LIMIT = 2000

pytestmark = pytest.mark.skipif(not (shutil.which("smali") and shutil.which("dexdump")),
                                reason="smali (libsmali-java) or dexdump is not installed")

CLASSES = {
    "Hello": """.class public LHello;
.super Ljava/lang/Object;
.implements Ljava/lang/Runnable;
.implements Ljava/lang/Comparable;
.source "Hello.java"
.field private static final TAG:Ljava/lang/String; = "h\\u00e9llo"
.field public count:I
.field protected volatile big:J
.method public constructor <init>()V
    .registers 1
    invoke-direct {p0}, Ljava/lang/Object;-><init>()V
    return-void
.end method
.method public run()V
    .registers 3
    sget-object v0, Ljava/lang/System;->out:Ljava/io/PrintStream;
    const-string v1, "hi"
    invoke-virtual {v0, v1}, Ljava/io/PrintStream;->println(Ljava/lang/String;)V
    return-void
.end method
.method public compareTo(Ljava/lang/Object;)I
    .registers 3
    const/4 v0, 0
    return v0
.end method
.method public static add(IJ)J
    .registers 5
    int-to-long v0, p0
    add-long/2addr v0, p1
    return-wide v0
.end method
""",
    "Tries": """.class final LTries;
.super Ljava/lang/Object;
.method static parse(Ljava/lang/String;)I
    .registers 3
    :start
    invoke-static {p0}, Ljava/lang/Integer;->parseInt(Ljava/lang/String;)I
    move-result v0
    :end
    return v0
    :handler
    const/4 v0, -1
    return v0
    .catch Ljava/lang/NumberFormatException; {:start .. :end} :handler
    .catchall {:start .. :end} :handler
.end method
""",
    "Shape": """.class public interface abstract LShape;
.super Ljava/lang/Object;
.method public abstract area()D
.end method
""",
}


def many_strings():
    lines = [".class public LMany;", ".super Ljava/lang/Object;", ".method static all()V", "    .registers 1"]
    lines += [f'    const-string v0, "string number {i}"' for i in range(2100)]
    return "\n".join(lines + ["    return-void", ".end method", ""])


@pytest.fixture(scope="module")
def dex_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dex")
    small = folder / "small"
    small.mkdir()
    for name, text in CLASSES.items():
        (small / f"{name}.smali").write_text(text, encoding="utf-8")
    many = folder / "many"
    many.mkdir()
    (many / "Many.smali").write_text(many_strings())
    out = {}
    for name in ("small", "many"):
        out[name] = folder / f"{name}.dex"
        tool("smali", "assemble", "-o", out[name], folder / name)
    return out


def dexdump(path):
    text = tool("dexdump", "-f", "-d", path).stdout.decode("utf-8", "replace")
    header = {m.group(1): m.group(2) for m in re.finditer(r"^(\w+) +: (\S+)", text, re.M)}
    classes = []
    member, group = None, None
    for line in text.splitlines():
        if re.match(r"Class #\d+", line):
            classes.append({"interfaces": [], "members": []})
            continue
        if not classes:
            continue
        c = classes[-1]
        m = re.match(r"  (Class descriptor|Access flags|Superclass) +: (\S+)", line)
        if m:
            c[m.group(1)] = m.group(2)
        m = re.match(r"  (Static fields|Instance fields|Direct methods|Virtual methods|Interfaces) +-", line)
        if m:
            group = m.group(1)
            continue
        if group == "Interfaces" and (m := re.match(r"    #\d+ +: '(.*)'", line)):
            c["interfaces"].append(m.group(1))
        elif re.match(r"    #\d+ +: \(in ", line):
            member = {"group": group}
            c["members"].append(member)
        elif member is not None and (m := re.match(r"      (name|type|access|registers|ins|outs|insns size|catches) +: (.*)", line)):
            member[m.group(1)] = m.group(2).strip("'")
        elif member is not None and (m := re.match(r"([0-9a-f]{6}): +\|\[([0-9a-f]{6})\]", line)):
            member["code_off"] = int(m.group(1), 16)
        m = re.match(r"  source_file_idx +: (\d+) \((.*)\)", line)
        if m:
            c["source"] = m.group(2)
    return header, classes


HEADER_FIELDS = ["file_size", "header_size", "link_size", "link_off", "string_ids_size", "string_ids_off",
                 "type_ids_size", "type_ids_off", "proto_ids_size", "proto_ids_off", "field_ids_size",
                 "field_ids_off", "method_ids_size", "method_ids_off", "class_defs_size", "class_defs_off",
                 "data_size", "data_off"]
GROUPS = {"Static fields": "static_field", "Instance fields": "instance_field", "Direct methods": "direct_method",
          "Virtual methods": "virtual_method"}


@pytest.mark.parametrize("name", ["small", "many"])
def test_matches_dexdump(name, dex_files):
    path = dex_files[name]
    data = path.read_bytes()
    listing = run("dex", path, "-D", f"limit={LIST_LIMIT}")
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    header, classes = dexdump(path)
    checksum = listing.field("checksum")
    assert checksum.number_value() == int(header["checksum"], 16) and checksum.comment == "Adler-32 OK"
    for field in HEADER_FIELDS:
        line = listing.field(field)
        assert line.number_value() == int(header[field]), field
        assert struct.unpack_from("<I", data, line.offset)[0] == line.number_value(), field
    assert listing.field("magic[8]").comment == "version " + re.search(r"\d{3}", header["magic"]).group()

    folds = [l for l in listing.lines if l.header and l.type == "class_def_item"]
    assert len(folds) == len(classes)
    for fold, c in zip(folds, classes):
        lines = in_fold(listing, fold)
        assert fold.comment == c["Class descriptor"].strip("'")
        assert first(lines, "access_flags").number_value() == int(c["Access flags"], 16)
        assert first(lines, "superclass_idx").comment == c["Superclass"].strip("'")
        assert [l.comment for l in lines if l.name.startswith("type_idx[")] == c["interfaces"]
        assert first(lines, "source_file_idx").comment == c.get("source", "NO_INDEX")
        members = [l for l in lines if l.header and l.type in ("encoded_field", "encoded_method")]
        assert len(members) == len(c["members"])
        codes = {l.offset: l for l in lines if l.header and l.type == "code_item"}
        for line, member in zip(members, c["members"]):
            assert line.name.startswith(GROUPS[member["group"]])
            assert line.comment.endswith(f".{member['name']}:{member['type']}")
            inner = in_fold(listing, line)
            assert first(inner, "access_flags").number_value() == int(member["access"].split()[0], 16)
            code_off = first(inner, "code_off").number_value() if line.type == "encoded_method" else 0
            assert code_off == member.get("code_off", 0)
            if code_off:
                code = in_fold(listing, codes[code_off])
                for field, key in (("registers_size", "registers"), ("ins_size", "ins"), ("outs_size", "outs")):
                    assert first(code, field).number_value() == int(member[key])
                assert first(code, "insns_size").number_value() == int(member["insns size"].split()[0])
                tries = first(code, "tries_size").number_value()
                assert tries == (0 if member["catches"] == "(none)" else int(member["catches"]))

    strings = listing.named("string_data_off[0]")
    assert strings and strings[0].offset == int(header["string_ids_off"])
    shown = [l for l in listing.lines if l.type == "string_data"]
    assert len(shown) == min(int(header["string_ids_size"]), LIST_LIMIT)
    for line in shown:
        # A ULEB128 length, then the text up to a zero byte.
        at = line.offset
        while data[at] & 0x80:
            at += 1
        text = data[at + 1:data.index(b"\0", at + 1)]
        if text.isascii():
            assert line.value == f'"{text.decode()}"'
    if name == "many":
        assert listing.containing("more strings not listed")


def test_checksum_mismatch(dex_files, tmp_path):
    data = bytearray(dex_files["small"].read_bytes())
    data[-1] ^= 0x55          # the map list's last byte, covered by the checksum
    path = tmp_path / "changed.dex"
    path.write_bytes(data)
    listing = run("dex", path)
    assert_clean(listing)
    checksum = listing.field("checksum")
    assert checksum.comment.startswith("mismatch: computed 0x")
    assert checksum in listing.warnings()


def test_signature_and_damage(dex_files, tmp_path, full):
    data = dex_files["small"].read_bytes()
    assert signatures.matches(TEMPLATES / "dex.lua", data)
    count = 150 if full else 24
    assert_survives_damage("dex", data, tmp_path, cuts=count, flips=count)
