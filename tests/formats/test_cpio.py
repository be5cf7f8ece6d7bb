"""cpio: archives made by GNU cpio in the newc, crc, odc and binary
formats (and a big-endian copy of the binary one), compared entry by entry
with `cpio -itv` (names, sizes) and a reader written here (header, name and
data offsets, modes, times, checksums)."""
import os
import shutil
import struct

import pytest

import signatures
from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool

TEMPLATE = ROOT / "templates" / "cpio.lua"

pytestmark = pytest.mark.skipif(not shutil.which("cpio"), reason="GNU cpio missing")


def make_tree(root):
    (root / "dir").mkdir(parents=True)
    (root / "a.txt").write_text("hello\n")
    (root / "dir" / "odd").write_bytes(b"xyz")
    (root / "dir" / "random.bin").write_bytes(os.urandom(3001))
    (root / "empty").write_bytes(b"")
    os.symlink("a.txt", root / "link")
    return root


def read_entries(data):
    """(header offset, name, name offset, data offset, size, mode, mtime) per entry."""
    out, at = [], 0
    while True:
        magic = data[at:at + 6]
        if magic in (b"070701", b"070702"):
            f = [int(data[at + 6 + 8 * i:at + 14 + 8 * i], 16) for i in range(13)]
            mode, mtime, size, namesize = f[1], f[5], f[6], f[11]
            name_at = at + 110
            data_at = (name_at + namesize + 3) // 4 * 4
            nxt = (data_at + size + 3) // 4 * 4
        elif magic == b"070707":
            mode = int(data[at + 18:at + 24], 8)
            mtime = int(data[at + 48:at + 59], 8)
            namesize, size = int(data[at + 59:at + 65], 8), int(data[at + 65:at + 76], 8)
            name_at = at + 76
            data_at = name_at + namesize
            nxt = data_at + size
        else:
            order = "<" if data[at:at + 2] == b"\xc7\x71" else ">"
            w = struct.unpack_from(order + "13H", data, at)
            mode, mtime, namesize, size = w[3], (w[8] << 16) | w[9], w[10], (w[11] << 16) | w[12]
            name_at = at + 26
            data_at = name_at + namesize + (namesize & 1)
            nxt = data_at + size + (size & 1)
        name = data[name_at:name_at + namesize - 1].decode()
        out.append((at, name, name_at, data_at, size, mode, mtime))
        if name == "TRAILER!!!":
            return out
        at = nxt


def big_endian_copy(data):
    """The binary archive as a big-endian machine writes it: every header
    word swapped, names and data as they are."""
    out, at = bytearray(data), 0
    for at, name, name_at, data_at, size, mode, mtime in read_entries(data):
        words = struct.unpack_from("<13H", data, at)
        struct.pack_into(">13H", out, at, *words)
    return bytes(out)


FORMATS = ["newc", "crc", "odc", "bin", "bin-be"]


def make(fmt, tmp_path):
    tree = make_tree(tmp_path / "tree")
    names = sorted(str(p.relative_to(tree)) for p in tree.rglob("*"))
    archive = tool("cpio", "-o", "--quiet", "-H", fmt.split("-")[0], cwd=tree,
                   input="\n".join(names).encode()).stdout
    return big_endian_copy(archive) if fmt == "bin-be" else archive


@pytest.mark.parametrize("fmt", FORMATS)
def test_entries_match(fmt, tmp_path):
    data = make(fmt, tmp_path)
    path = tmp_path / f"{fmt}.cpio"
    path.write_bytes(data)
    listing = run("cpio", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    entries = read_entries(data)
    heads = [l for l in listing.headers() if l.name.startswith("Entry[")]
    assert [h.offset for h in heads] == [e[0] for e in entries]
    assert [h.comment for h in heads] == [e[1] for e in entries]
    names = [l for l in listing.lines if l.name and l.name.startswith("Name[")]
    assert [(l.offset, l.value) for l in names] == [(e[2], f'"{e[1]}"') for e in entries]
    blobs = [l for l in listing.lines if l.name and l.name.startswith("Data[")]
    assert [(l.offset, l.name) for l in blobs] == [(e[3], f"Data[{e[4]}]") for e in entries if e[4]]
    modes = [l.number_value() for l in listing.named("Mode") + listing.named("Mode[8]") + listing.named("Mode[6]")]
    assert sorted(modes) == sorted(e[5] for e in entries)
    times = listing.named("MTime") + listing.named("MTime[8]") + listing.named("MTime[11]")
    assert sorted(l.number_value() for l in times) == sorted(e[6] for e in entries)
    if fmt == "crc":
        sums = [l for l in blobs if "byte sum" in l.comment]
        assert len(sums) == 3 and all(l.comment == "byte sum OK" for l in sums)

    # GNU cpio reads the same names and sizes (the big-endian copy too).
    listed = tool("cpio", "-itv", "--quiet", input=data).stdout.decode().splitlines()
    ours = [e for e in entries if e[1] != "TRAILER!!!"]
    assert [l.split()[-1] if " -> " not in l else l.split()[-3] for l in listed] == [e[1] for e in ours]
    assert [int(l.split()[4]) for l in listed] == [e[4] for e in ours]


def test_crc_mismatch_and_cut(tmp_path):
    data = bytearray(make("crc", tmp_path))
    entries = read_entries(bytes(data))
    random_entry = [e for e in entries if e[1] == "dir/random.bin"][0]
    data[random_entry[3]] ^= 1
    path = tmp_path / "bad.cpio"
    path.write_bytes(bytes(data))
    listing = run("cpio", path)
    assert_clean(listing)
    assert any("does not match" in l.text for l in listing.warnings())
    path.write_bytes(bytes(data[:random_entry[3] + 100]))
    listing = run("cpio", path)
    assert_clean(listing)
    assert any("cut short" in l.text for l in listing.warnings())


def test_archives_back_to_back(tmp_path):
    # The Linux initramfs layout: an early archive, then the main one, each
    # padded to 512 bytes by cpio, then a compressed one.
    first = tmp_path / "first"
    (first / "kernel" / "x86").mkdir(parents=True)
    (first / "kernel" / "x86" / "microcode.bin").write_bytes(b"\x01" * 300)
    early = tool("cpio", "-o", "--quiet", "-H", "newc", cwd=first,
                 input=b"kernel\nkernel/x86\nkernel/x86/microcode.bin\n").stdout
    main = make("newc", tmp_path)
    compressed = tool("gzip", "-c", "-n", input=main).stdout
    path = tmp_path / "initrd.img"
    path.write_bytes(early + main + compressed)
    listing = run("cpio", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    second = blocks(listing, "Archive[")
    assert [b.offset for b in second] == [len(early)]
    names = [h.comment for h in second[0].lines if h.header and h.name.startswith("Entry[")]
    assert names == [e[1] for e in read_entries(main)]
    assert listing.field(f"Compressed[{len(compressed)}]").offset == len(early) + len(main)
    assert "gzip" in listing.field(f"Compressed[{len(compressed)}]").comment
    # GNU cpio reads the first archive only, and stops at its trailer.
    assert tool("cpio", "-it", "--quiet", input=path.read_bytes()).stdout.decode().split() == \
        ["kernel", "kernel/x86", "kernel/x86/microcode.bin"]


@pytest.mark.parametrize("fmt", FORMATS)
def test_signature_and_damage(fmt, tmp_path, full):
    data = make(fmt, tmp_path)
    assert signatures.matches(TEMPLATE, data)
    if not full and fmt not in ("newc", "bin"):
        return
    count = 120 if full else 16
    assert_survives_damage("cpio", data, tmp_path, cuts=count, flips=count)
