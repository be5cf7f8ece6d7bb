"""Cabinet: files made by gcab (stored and MSZIP) and one made here with
reserve fields, a next cabinet and two folders, compared with `cabextract
-l` (names, sizes, times), `cabextract -t` (checksums) and a reader written
here (header fields, folder, file and data block offsets)."""
import os
import random
import shutil
import struct

import pytest

import signatures
from listing import ROOT, assert_clean, assert_survives_damage, run, tool

TEMPLATE = ROOT / "templates" / "cab.lua"

pytestmark = pytest.mark.skipif(not (shutil.which("gcab") and shutil.which("cabextract")),
                                reason="gcab or cabextract missing")


def checksum(data, seed=0):
    words = len(data) // 4
    for (w,) in struct.iter_unpack("<I", data[:words * 4]):
        seed ^= w
    tail = 0
    for b in data[words * 4:]:
        tail = (tail << 8) | b
    return seed ^ tail if len(data) % 4 else seed


def hand_made():
    """Two stored folders, reserve areas in header, folders and blocks,
    and the names of the previous and next cabinets."""
    files = [("one.txt", b"first file\n" * 3, 0), ("two.bin", bytes(range(200)), 1), ("three", b"3", 1)]
    folders = [b"".join(d for _, d, f in files if f == i) for i in range(2)]
    head_reserve, folder_reserve, data_reserve = 4, 2, 1
    names = b"prev.cab\0disk 0\0next.cab\0disk 2\0"
    header_size = 36 + 4 + head_reserve + len(names)
    folders_size = 2 * (8 + folder_reserve)
    files_at = header_size + folders_size
    entries = b""
    offsets = [0, 0]
    for name, data, folder in files:
        entries += struct.pack("<IIHHHH", len(data), offsets[folder], folder, 0x5A21, 0x6000, 0x21) + name.encode() + b"\0"
        offsets[folder] += len(data)
    data_at = files_at + len(entries)
    blocks, folder_entries = b"", b""
    for data in folders:
        folder_entries += struct.pack("<IHH", data_at + len(blocks), 1, 0) + b"\xAA" * folder_reserve
        sizes = struct.pack("<HH", len(data), len(data)) + b"\x55" * data_reserve
        # The sum leaves the reserve area out, as cabextract reads it.
        blocks += struct.pack("<I", checksum(sizes[:4], checksum(data))) + sizes + data
    total = data_at + len(blocks)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, total, 0, files_at, 0, 3, 1, 2, len(files), 1 | 2 | 4, 1234, 1)
    header += struct.pack("<HBB", head_reserve, folder_reserve, data_reserve) + b"\x11" * head_reserve + names
    return header + folder_entries + entries + blocks


def make(kind, tmp_path):
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True, exist_ok=True)
    (tree / "a.txt").write_text("hello\n")
    (tree / "sub" / "text.txt").write_bytes(b"".join(b"line %d\n" % i for i in range(12000)))
    (tree / "sub" / "random.bin").write_bytes(random.Random(1).randbytes(40000))
    cab = tmp_path / f"{kind}.cab"
    if kind == "hand":
        cab.write_bytes(hand_made())
        return cab
    options = ["-z"] if kind == "mszip" else []
    tool("gcab", "-c", *options, cab, "a.txt", "sub/text.txt", "sub/random.bin", cwd=tree)
    return cab


def read_cab(data):
    (sig, _, size, _, files_at, _, minor, major, nfolders, nfiles, flags, set_id,
     index) = struct.unpack_from("<4sIIIIIBBHHHHH", data, 0)
    at = 36
    head_res = folder_res = data_res = 0
    if flags & 4:
        head_res, folder_res, data_res = struct.unpack_from("<HBB", data, at)
        at += 4 + head_res
    for flag in (1, 2):
        if flags & flag:
            for _ in range(2):
                at = data.index(b"\0", at) + 1
    folders = []
    for i in range(nfolders):
        start, count, kind = struct.unpack_from("<IHH", data, at)
        folders.append({"at": at, "data": start, "count": count, "kind": kind})
        at += 8 + folder_res
    files, at = [], files_at
    for i in range(nfiles):
        size_, offset, folder, date, time, attrs = struct.unpack_from("<IIHHHH", data, at)
        end = data.index(b"\0", at + 16)
        files.append({"at": at, "size": size_, "name": data[at + 16:end].decode(), "date": date, "time": time})
        at = end + 1
    blocks = []
    for folder in folders:
        at = folder["data"]
        for _ in range(folder["count"]):
            csum, packed, unpacked = struct.unpack_from("<IHH", data, at)
            body = data[at + 8 + data_res:at + 8 + data_res + packed]
            blocks.append({"at": at, "csum": csum, "packed": packed,
                           "computed": checksum(data[at + 4:at + 8], checksum(body))})
            at += 8 + data_res + packed
    return {"size": size, "files_at": files_at, "flags": flags, "set": set_id}, folders, files, blocks


KINDS = ["stored", "mszip", "hand"]


@pytest.mark.parametrize("kind", KINDS)
def test_cabinet_matches(kind, tmp_path):
    cab = make(kind, tmp_path)
    data = cab.read_bytes()
    listing = run("cab", cab)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    header, folders, files, blocks = read_cab(data)
    assert listing.field("CabinetSize").number_value() == header["size"] == len(data)
    assert listing.field("FilesOffset").number_value() == header["files_at"]
    assert listing.field("Flags").number_value() == header["flags"]
    heads = [l for l in listing.headers() if l.name.startswith("CFFOLDER[")]
    assert [h.offset for h in heads] == [f["at"] for f in folders]
    assert [l.number_value() for l in listing.named("DataOffset")] == [f["data"] for f in folders]
    heads = [l for l in listing.headers() if l.name.startswith("CFFILE[")]
    assert [(h.offset, h.comment) for h in heads] == [(f["at"], f["name"]) for f in files]
    assert [l.value for l in listing.named("Name[]")] == [f'"{f["name"]}"' for f in files]
    heads = [l for l in listing.headers() if l.name.startswith("CFDATA[")]
    assert [h.offset for h in heads] == [b["at"] for b in blocks]
    sums = listing.named("Checksum")
    assert [l.number_value() for l in sums] == [b["csum"] for b in blocks]
    assert all(l.comment == "OK" for l in sums) and all(b["csum"] == b["computed"] for b in blocks)
    if kind == "hand":
        assert listing.field("PreviousCabinet[]").value == '"prev.cab"'
        assert listing.field("PreviousDisk[]").value == '"disk 0"'
        assert listing.field("NextCabinet[]").value == '"next.cab"'
        assert listing.field("NextDisk[]").value == '"disk 2"'
        assert listing.field("HeaderReserve[4]").offset == 40
        assert len(listing.named("Reserve[1]")) == 2 and len(listing.named("Reserve[2]")) == 2

    # cabextract reads the same names, sizes and times, and the checksums.
    out = tool("cabextract", "-l", cab).stdout.decode().splitlines()
    rows = [l.split(" | ") for l in out if l.count(" | ") == 2 and "File size" not in l]
    assert [r[2].replace("/", "\\") for r in rows] == [f["name"] for f in files]
    assert [int(r[0]) for r in rows] == [l.number_value() for l in listing.named("Size")]
    dates = [l.comment for l in listing.named("Date")]
    times = [l.comment for l in listing.named("Time")]
    for row, date, time in zip(rows, dates, times):
        day, month, year = row[1].split()[0].split(".")
        assert date == f"{year}-{month}-{day}" and row[1].split()[1] == time
    tool("cabextract", "-t", cab)


def test_checksum_mismatch(tmp_path):
    data = bytearray(make("stored", tmp_path).read_bytes())
    _, _, _, blocks = read_cab(bytes(data))
    data[blocks[0]["at"] + 12] ^= 0x20
    path = tmp_path / "bad.cab"
    path.write_bytes(bytes(data))
    listing = run("cab", path)
    assert_clean(listing)
    assert listing.named("Checksum")[0].comment.startswith("mismatch")


@pytest.mark.parametrize("kind", KINDS)
def test_signature_and_damage(kind, tmp_path, full):
    data = make(kind, tmp_path).read_bytes()
    assert signatures.matches(TEMPLATE, data)
    if not full and kind == "stored":
        return
    count = 120 if full else 16
    assert_survives_damage("cab", data, tmp_path, cuts=count, flips=count)
