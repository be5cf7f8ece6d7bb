"""7z: archives made by 7-Zip (plain and encoded headers, solid and not,
stored and compressed, empty files and folders), compared with `7z l -slt`
(names, sizes, CRCs, header size) and with the signature header read here
with struct and zlib."""
import os
import shutil
import struct
import zlib

import pytest

import signatures
from listing import ROOT, assert_clean, assert_survives_damage, run, tool

TEMPLATE = ROOT / "templates" / "7z.lua"
SEVEN = shutil.which("7zz") or shutil.which("7z")

pytestmark = pytest.mark.skipif(not SEVEN, reason="7-Zip missing")


def make_tree(root):
    (root / "dir" / "inner").mkdir(parents=True)
    (root / "a.txt").write_text("hello\n")
    (root / "dir" / "b.bin").write_bytes(os.urandom(5000))
    (root / "dir" / "inner" / "c.txt").write_text("text " * 2000)
    (root / "empty").write_bytes(b"")
    return root


CASES = {
    "plain": ["-mhc=off"],
    "plain-store": ["-mhc=off", "-mx=0"],
    "plain-nonsolid": ["-mhc=off", "-ms=off"],
    "encoded": [],
}


def make(label, tmp_path):
    tree = make_tree(tmp_path / "tree")
    archive = tmp_path / f"{label}.7z"
    tool(SEVEN, "a", "-bd", *CASES[label], archive, ".", cwd=tree)
    return archive


def slt(archive):
    """The archive block and one dict per entry from `7z l -slt`."""
    out = tool(SEVEN, "l", "-slt", archive, env={**os.environ, "TZ": "UTC"}).stdout.decode()
    head, _, body = out.partition("----------\n")
    archive_info = dict(l.split(" = ", 1) for l in head.splitlines() if " = " in l)
    entries = []
    for block in body.strip().split("\n\n"):
        entries.append(dict(l.split(" = ", 1) if " = " in l else (l.rstrip(" ="), "")
                            for l in block.splitlines() if "=" in l))
    return archive_info, entries


@pytest.mark.parametrize("label", list(CASES))
def test_archive_matches_7z_list(label, tmp_path):
    archive = make(label, tmp_path)
    data = archive.read_bytes()
    listing = run("7z", archive)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()

    # The signature header, read here.
    major, minor, start_crc, next_offset, next_size, next_crc = struct.unpack_from("<BBIQQI", data, 6)
    assert listing.field("MajorVersion").number_value() == major
    assert listing.field("MinorVersion").number_value() == minor
    assert listing.field("StartHeaderCrc").number_value() == start_crc == zlib.crc32(data[12:32])
    assert listing.field("NextHeaderOffset").number_value() == next_offset
    assert listing.field("NextHeaderSize").number_value() == next_size
    assert listing.field("NextHeaderCrc").number_value() == next_crc
    assert listing.field("StartHeaderCrc").comment == listing.field("NextHeaderCrc").comment == "OK"
    assert listing.field(f"PackedStreams[{next_offset}]").offset == 32
    next_header = [l for l in listing.headers() if l.name == "NextHeader"][0]
    assert next_header.offset == 32 + next_offset

    info, entries = slt(archive)
    assert int(info["Physical Size"]) == len(data)
    # The packed streams (of the files, or of an encoded header) end where
    # the next header starts.
    packs = [l.number_value() for l in listing.lines if l.name and l.name.startswith("PackSize[")]
    assert listing.field("PackPos").number_value() + sum(packs) == next_offset
    first_id = listing.field("PropertyId")
    assert first_id.offset == 32 + next_offset
    if label == "encoded":
        assert first_id.comment == "EncodedHeader"
        return
    assert first_id.comment == "Header"
    assert int(info["Headers Size"]) == 32 + next_size
    # Names, in the header's order.
    names = [l.value.strip('"') for l in listing.lines if l.name and l.name.startswith("Name[")]
    assert sorted(names) == sorted(e["Path"] for e in entries)
    by_name = {e["Path"]: e for e in entries}
    # The CRCs of the files with data, in order.
    crcs = [l.number_value() for l in listing.lines if l.name and l.name.startswith("Crc[")]
    with_data = [by_name[n] for n in names if by_name[n].get("CRC")]
    assert crcs == [int(e["CRC"], 16) for e in with_data]
    # Sizes: the listed sizes of each folder's streams (the last one is the
    # folder's size less the others).
    listed = [l.number_value() for l in listing.lines
              if l.name and l.name.startswith("UnPackSize[") and "." not in l.name]
    folder_sizes = [l.number_value() for l in listing.lines if l.name and l.name.startswith("UnPackSize[") and "." in l.name]
    counts = [l.number_value() for l in listing.lines if l.name and l.name.startswith("NumUnPackStream[")] \
        or [1] * len(folder_sizes)
    sizes, at = [], 0
    for folder, count in zip(folder_sizes, counts):
        part = listed[at:at + count - 1]
        sizes += part + [folder - sum(part)]
        at += count - 1
    assert sizes == [int(e["Size"]) for e in with_data]
    times = listing.named("MTime[0]")
    assert times and times[0].comment.startswith(by_name[names[0]]["Modified"][:16].replace("T", " "))


def test_cut_archive_says_so(tmp_path):
    archive = make("plain", tmp_path)
    data = archive.read_bytes()
    archive.write_bytes(data[:len(data) // 2])
    listing = run("7z", archive)
    assert_clean(listing)
    assert any("cut short" in l.text for l in listing.warnings())


@pytest.mark.parametrize("label", list(CASES))
def test_signature_and_damage(label, tmp_path, full):
    data = make(label, tmp_path).read_bytes()
    assert signatures.matches(TEMPLATE, data)
    if not full and label not in ("plain", "encoded"):
        return
    count = 120 if full else 16
    assert_survives_damage("7z", data, tmp_path, cuts=count, flips=count)


def test_name_without_terminator(tmp_path):
    archive = make("plain", tmp_path)
    data = bytearray(archive.read_bytes())
    listing = run("7z", archive)
    names = [l for l in listing.lines if l.name and l.name.startswith("Name[")]
    last = names[-1]
    # The last name's two zero bytes stand right before the next property.
    end = last.offset + 2 * len(last.value.strip('"'))
    assert data[end:end + 2] == b"\0\0"
    data[end:end + 2] = b"x\0"
    archive.write_bytes(bytes(data))
    listing = run("7z", archive)
    assert_clean(listing)
    assert any("without a terminator" in l.text for l in listing.warnings())


def test_complex_coder_chain(tmp_path):
    """BCJ2 over an ELF program: four coders, one with four input streams,
    bind pairs and packed stream indexes; the folder's unbound output is
    the file."""
    program = shutil.which("true") or "/bin/true"
    tree = tmp_path / "tree"
    tree.mkdir()
    shutil.copy(program, tree / "program")
    archive = tmp_path / "bcj2.7z"
    tool(SEVEN, "a", "-bd", "-mhc=off", "-mf=BCJ2", archive, "program", cwd=tree)
    listing = run("7z", archive)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    info, entries = slt(archive)
    coders = [l.comment for l in listing.headers() if l.name.startswith("Coder[")]
    methods = [m.split(":")[0] for m in entries[0]["Method"].split()]
    assert sorted(coders) == sorted(methods) and "BCJ2" in coders
    assert listing.field("NumInStreams").number_value() == 4
    packs = [l.number_value() for l in listing.lines if l.name and l.name.startswith("PackSize[")]
    assert listing.field("NumPackStreams").number_value() == len(packs) == 4
    # The packed streams fill the space up to the next header.
    assert listing.field("PackPos").number_value() + sum(packs) == listing.field("NextHeaderOffset").number_value()
    bound = {l.number_value() for l in listing.named("OutIndex")}
    sizes = [l for l in listing.lines if l.name and l.name.startswith("UnPackSize[0.")]
    unbound = [l.number_value() for i, l in enumerate(sizes) if i not in bound]
    assert unbound == [int(entries[0]["Size"])] == [(tree / "program").stat().st_size]
