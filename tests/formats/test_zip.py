"""The zip template against zipinfo -v (Info-ZIP's own reading of the
central directory) and Python's zipfile, on archives made by zip, jar,
fastjar and zipfile: every entry's local header offset, name, CRC and
sizes, the extra fields, the end records, data descriptors of both widths,
ZIP64, and the CRC check of stored entries."""
import re
import shutil
import struct
import zipfile
import zlib

import pytest

import signatures
from folds import blocks
from listing import TEMPLATES, assert_clean, assert_survives_damage, listed, quoted, run, tool


def need(name):
    if not shutil.which(name):
        pytest.skip(f"{name} is not installed")


def sources(folder):
    folder.mkdir()
    (folder / "a.txt").write_text("hello\n")
    (folder / "b.txt").write_text("".join(f"{i}\n" for i in range(5000)))
    (folder / "sub").mkdir()
    (folder / "sub" / "c.bin").write_bytes(bytes(range(256)) * 3)
    return ["a.txt", "b.txt", "sub", "sub/c.bin"]


def end_record_offset(data):
    """Where the end of central directory record starts: the last signature
    whose comment length reaches exactly to the end of the file, as readers
    find it."""
    at = len(data)
    while (at := data.rfind(b"PK\x05\x06", 0, at)) >= 0:
        if at + 22 + int.from_bytes(data[at + 20:at + 22], "little") == len(data):
            return at
    return None


def with_zip(*options, stdin=None):
    def make(tmp_path):
        need("zip")
        src = tmp_path / "src"
        names = sources(src)
        out = tmp_path / "t.zip"
        if stdin is None:
            # -z takes the archive comment from standard input.
            tool("zip", "-q", "-r", *options, out, *names, cwd=src, input=b"an archive comment\n")
        else:
            # Streamed: zip writes to a pipe and cannot seek back, so every
            # entry gets a data descriptor.
            data = tool("zip", "-q", *options, "-", *stdin, cwd=src).stdout
            out.write_bytes(data)
        return out
    return make


def with_stdin_zip(tmp_path):
    need("zip")
    out = tmp_path / "t.zip"
    out.write_bytes(tool("zip", "-q", "-", "-", input=b"streamed\n" * 3000).stdout)
    return out


def with_jar(program):
    def make(tmp_path):
        need(program)
        src = tmp_path / "src"
        names = sources(src)
        out = tmp_path / "t.jar"
        tool(program, "cf", out, *names, cwd=src)
        return out
    return make


def with_zipfile(count, zip64=False):
    def make(tmp_path):
        out = tmp_path / "t.zip"
        with zipfile.ZipFile(out, "w") as z:
            z.comment = b"made by zipfile"
            for i in range(count):
                method = zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED
                info = zipfile.ZipInfo(f"entry-{i:05d}.txt", (2020, 1, 2, 3, 4, 6))
                info.compress_type = method
                with z.open(info, "w", force_zip64=zip64 and i % 3 == 0) as f:
                    f.write(f"entry {i}\n".encode() * (1 + i % 7))
        return out
    return make


MAKERS = {
    "zip-deflate": with_zip(),
    "zip-stored": with_zip("-0"),
    "zip-comment": with_zip("-z"),
    "zip-zip64": with_zip("-fz"),
    "zip-streamed": with_zip(stdin=["a.txt", "b.txt", "sub/c.bin"]),
    "zip-streamed-zip64": with_zip("-fz", stdin=["a.txt", "b.txt", "sub/c.bin"]),
    "zip-stdin": with_stdin_zip,
    "jar": with_jar("jar"),
    "fastjar": with_jar("fastjar"),
    "zipfile-small-zip64": with_zipfile(12, zip64=True),
    "zipfile-1500-zip64": with_zipfile(1500, zip64=True),
    # More entries than the end record can count: a ZIP64 end record.
    "zipfile-70000": with_zipfile(70000),
}
FULL_ONLY = {"zipfile-70000"}


def zipinfo(path):
    """Info-ZIP's reading: the end record's offset, the directory's size,
    and per entry its name, local header offset, CRC, sizes, extra ids."""
    out = tool("zipinfo", "-v", path, check=False).stdout.decode("latin-1")
    head, *entries = re.split(r"\nCentral directory entry #\d+:\n-+\n", out)
    result = {
        "end": int(re.search(r"Actual end-cent-dir record offset:\s+(\d+)", head)[1]),
        "directory_size": int(re.search(r"The central directory is (\d+)", head)[1]),
        "entries": [],
    }
    for text in entries:
        result["entries"].append({
            "name": [l.strip() for l in text.splitlines() if l.strip() and not l.strip().startswith("There ")][0],
            "offset": int(re.search(r"offset of local header from start of archive:\s+(\d+)", text)[1]),
            "crc": int(re.search(r"32-bit CRC value \(hex\):\s+([0-9a-f]+)", text)[1], 16),
            "packed": int(re.search(r"\n\s+compressed size:\s+(\d+)", text)[1]),
            "size": int(re.search(r"\n\s+uncompressed size:\s+(\d+)", text)[1]),
            "extras": [int(x, 16) for x in re.findall(r"subfield with ID 0x([0-9a-f]{4})", text)],
        })
    return result


def data_start(data, offset):
    """Where an entry's data begins: after the local header's name and extra."""
    signature, name_length, extra_length = struct.unpack_from("<I22xHH", data, offset)
    assert signature == 0x04034B50
    return offset + 30 + name_length + extra_length


@pytest.mark.parametrize("kind", MAKERS)
def test_entries_match_zipinfo(kind, tmp_path, full):
    if kind in FULL_ONLY and not full:
        pytest.skip("a large archive: under --full")
    path = MAKERS[kind](tmp_path)
    data = path.read_bytes()
    expected = zipinfo(path)
    listing = run("zip", path)
    assert_clean(listing)
    misplaced = kind == "zip-streamed-zip64"   # zip leaves the directory offset all ones there
    assert len(listing.warnings()) == (1 if misplaced else 0), listing.text()

    locals_ = blocks(listing, "LocalFileHeader[")
    centrals = blocks(listing, "CentralDirectory[")
    # Past 1000 entries the middle is summed up and the last 16 are listed.
    count = len(expected["entries"])
    shown = listed(count, 1000)
    assert [b.header.name for b in locals_] == [f"LocalFileHeader[{i}]" for i in shown]
    assert [b.header.name for b in centrals] == [f"CentralDirectory[{i}]" for i in shown]
    if count > 1000:
        [note] = listing.containing("more local entries not listed")
        assert note.offset == expected["entries"][984]["offset"]
        assert note.text.strip() == f"// {count - 1000} more local entries not listed (-D limit=all lists them)"
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    for local, central, i in zip(locals_, centrals, shown):
        entry = expected["entries"][i]
        assert local.offset == entry["offset"]
        assert local.header.comment == entry["name"] == infos[i].filename
        assert central.field(f"FileName[{len(entry['name'])}]").value == f'"{entry["name"]}"'
        assert central.field("Crc32").number_value() == entry["crc"] == infos[i].CRC
        packed = central.field("CompressedSize").number_value()
        if packed == 0xFFFFFFFF:
            packed = central.named("CompressedSize")[1].number_value()
        assert packed == entry["packed"] == infos[i].compress_size
        size = central.field("UncompressedSize").number_value()
        if size == 0xFFFFFFFF:
            size = central.named("UncompressedSize")[1].number_value()
        assert size == entry["size"] == infos[i].file_size
        assert [l.number_value() for l in central.named("HeaderId")] == entry["extras"]
        # The data is where the local header says, and as long as the directory says.
        file_data = local.starting("FileData[")
        if entry["packed"]:
            assert file_data[0].name == f"FileData[{entry['packed']}]"
            assert file_data[0].offset == data_start(data, entry["offset"])
            if infos[i].compress_type == zipfile.ZIP_STORED:
                assert "CRC-32 OK" in file_data[0].comment
            elif entry["size"]:
                # A deflated entry's first bytes, at its deflate block's offset.
                start = data_start(data, entry["offset"])
                content = zlib.decompressobj(-15).decompress(data[start:start + entry["packed"]], 64)
                [head] = local.starting("Head[")
                assert head.value == quoted(content)
                assert file_data[0].offset <= head.offset < file_data[0].offset + entry["packed"]
            else:
                assert not local.starting("Head[")
        else:
            assert not file_data
        if infos[i].flag_bits & 8:
            descriptor = local.blocks("DataDescriptor")[0]
            assert descriptor.field("CompressedSize").number_value() == entry["packed"]
            assert descriptor.field("Crc32").number_value() == entry["crc"]
            assert descriptor.offset == data_start(data, entry["offset"]) + entry["packed"]
    end = blocks(listing, "EndOfCentralDirectory")
    assert [b.offset for b in end] == [end_record_offset(path.read_bytes())]
    # zipinfo names the ZIP64 end record where there is one.
    zip64_end = blocks(listing, "Zip64EndOfCentralDirectory")
    assert (zip64_end or end)[0].offset == expected["end"]
    count = len(expected["entries"])
    assert end[0].field("TotalEntries").number_value() == (count if count < 0xFFFF else 0xFFFF)
    if zip64_end:
        assert zip64_end[0].field("TotalEntries").number_value() == count
    first_central = centrals[0].offset
    if not any(b for b in blocks(listing, "Zip64EndOfCentralDirectory")):
        assert first_central == expected["end"] - expected["directory_size"]
    if kind == "zip-comment":
        assert end[0].field("CommentLength").number_value() > 0


@pytest.mark.parametrize("kind", MAKERS)
def test_damaged_archives(kind, tmp_path, full):
    if not full and kind not in ("zip-zip64", "zip-streamed-zip64", "jar", "zipfile-small-zip64") or kind in FULL_ONLY:
        pytest.skip("damage runs on every kind of archive under --full")
    data = MAKERS[kind](tmp_path).read_bytes()
    count = 96 if full else 12
    assert_survives_damage("zip", data, tmp_path, cuts=count, flips=count)


def test_zip64_records_match_the_locator(tmp_path):
    path = with_zip("-fz")(tmp_path)
    data = path.read_bytes()
    listing = run("zip", path)
    locator = blocks(listing, "Zip64EndOfCentralDirectoryLocator")[0]
    record = blocks(listing, "Zip64EndOfCentralDirectory")[0]
    # Python's zipfile finds the locator right before the end record.
    end_at = end_record_offset(data)
    assert locator.offset == end_at - 20
    assert record.offset == locator.field("EndRecordOffset").number_value() == struct.unpack_from("<Q", data, end_at - 12)[0]
    with zipfile.ZipFile(path) as z:
        assert record.field("TotalEntries").number_value() == len(z.infolist())
    assert record.field("DirectoryOffset").number_value() == blocks(listing, "CentralDirectory[")[0].offset


def test_jar_marker_and_descriptors_are_known(tmp_path):
    path = with_jar("jar")(tmp_path)
    listing = run("zip", path)
    assert_clean(listing)
    markers = [l for l in listing.named("HeaderId") if l.number_value() == 0xCAFE]
    assert markers and all(l.comment == "JAR marker" for l in markers)
    assert not listing.warnings()


def test_stored_entry_with_a_changed_byte_fails_its_crc(tmp_path):
    path = with_zip("-0")(tmp_path)
    data = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo("b.txt")
    at = data_start(data, info.header_offset) + 100
    data[at] ^= 0x01
    path.write_bytes(bytes(data))
    listing = run("zip", path)
    assert_clean(listing)
    bad = [l for l in listing.warnings() if "mismatch" in l.text]
    assert len(bad) == 1 and bad[0].name == f"FileData[{info.compress_size}]"


def test_cut_archive_lists_what_is_there(tmp_path):
    path = with_zip()(tmp_path)
    data = path.read_bytes()
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    cut = data_start(data, infos[1].header_offset) + 100
    path.write_bytes(data[:cut])
    listing = run("zip", path)
    assert_clean(listing)
    assert [b.offset for b in blocks(listing, "LocalFileHeader[")] == [i.header_offset for i in infos[:2]]
    warnings = [l.text.strip() for l in listing.warnings()]
    assert "no end of central directory" in warnings[0]
    assert warnings[-1].endswith(f"file data needs {infos[1].compress_size} bytes, but the file ends 100 bytes further on")


def test_archive_beyond_2_gib(tmp_path):
    """A stored entry of 3 GiB, written sparse: the central directory and the
    end record lie beyond 2 GiB, where the library's offsets turn negative."""
    path = tmp_path / "big.zip"
    size = 3 << 30
    name = b"big.bin"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, 0, size, size, len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, 0, size, size,
                          len(name), 0, 0, 0, 0, 0, 0) + name
    directory_at = len(local) + size
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), directory_at, 0)
    with open(path, "wb") as f:
        f.write(local)
        f.seek(directory_at)
        f.write(central + end)
    with zipfile.ZipFile(path) as z:
        info = z.infolist()[0]
    listing = run("zip", path)
    assert_clean(listing)
    assert blocks(listing, "LocalFileHeader[")[0].field(f"FileData[{size}]").offset == len(local)
    central_block = blocks(listing, "CentralDirectory[")[0]
    assert central_block.offset == directory_at
    assert central_block.field("CompressedSize").number_value() == info.compress_size
    assert blocks(listing, "EndOfCentralDirectory")[0].offset == directory_at + len(central)
    assert "stored; CRC not checked" in listing.named(f"FileData[{size}]")[0].comment
    assert not listing.warnings()


@pytest.mark.parametrize("kind", ["zip-deflate", "jar", "zip-streamed"])
def test_signature_matches(kind, tmp_path):
    data = MAKERS[kind](tmp_path).read_bytes()
    assert signatures.matches(TEMPLATES / "zip.lua", data)
