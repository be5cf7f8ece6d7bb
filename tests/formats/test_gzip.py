"""gzip: files made by gzip and by hand (extra subfields, comment, header
CRC, several members), compared with a parser of our own built on zlib,
which finds where each member's deflate data really ends, and with
`gzip -lv`."""
import os
import random
import shutil
import struct
import zlib

import pytest

import signatures
from listing import ROOT, assert_clean, assert_survives_damage, run, tool

TEMPLATE = ROOT / "templates" / "gzip.lua"

pytestmark = pytest.mark.skipif(not shutil.which("gzip"), reason="gzip missing")


def parse_members(data):
    """Every member's fields and offsets, the end of its deflate data found
    by inflating it."""
    members, at = [], 0
    while at < len(data):
        magic, method, flags, mtime, xfl, os_ = struct.unpack_from("<HBBIBB", data, at)
        assert magic == 0x8B1F and method == 8
        m = {"offset": at, "flags": flags, "mtime": mtime, "os": os_, "xfl": xfl}
        p = at + 10
        if flags & 4:
            xlen, = struct.unpack_from("<H", data, p)
            m["extra"], p = data[p + 2:p + 2 + xlen], p + 2 + xlen
        if flags & 8:
            end = data.index(b"\0", p)
            m["name"], m["name_at"], p = data[p:end].decode("latin-1"), p, end + 1
        if flags & 16:
            end = data.index(b"\0", p)
            m["comment"], p = data[p:end].decode("latin-1"), end + 1
        if flags & 2:
            m["hcrc"], m["hcrc_at"] = struct.unpack_from("<H", data, p)[0], p
            p += 2
        inflater = zlib.decompressobj(-15)
        inflater.decompress(data[p:])
        end = len(data) - len(inflater.unused_data)
        m["data_at"], m["packed"], m["trailer_at"] = p, end - p, end
        m["crc"], m["isize"] = struct.unpack_from("<II", data, end)
        members.append(m)
        at = end + 8
    return members


def hand_made(payload, name=b"made by hand.txt", comment=b"a comment", mtime=1234567890):
    """A member with every optional header part: extra subfields, name,
    comment and header CRC."""
    extra = b"AP" + struct.pack("<H", 3) + b"xyz" + b"RA" + struct.pack("<H", 0)
    head = struct.pack("<HBBIBB", 0x8B1F, 8, 2 | 4 | 8 | 16, mtime, 2, 11)
    head += struct.pack("<H", len(extra)) + extra + name + b"\0" + comment + b"\0"
    head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = packer.compress(payload) + packer.flush()
    return head + body + struct.pack("<II", zlib.crc32(payload), len(payload))


def bgzf_member(payload):
    """A BGZF member: its BC subfield holds the member's size less one."""
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = packer.compress(payload) + packer.flush()
    size = 18 + len(body) + 8
    head = struct.pack("<HBBIBBH", 0x8B1F, 8, 4, 0, 0, 255, 6) + b"BC" + struct.pack("<HH", 2, size - 1)
    return head + body + struct.pack("<II", zlib.crc32(payload), len(payload))


def make(kind, tmp_path):
    source = tmp_path / "source.txt"
    source.write_bytes(b"".join(b"line %d of the text\n" % i for i in range(3000)))
    if kind == "named":
        tool("gzip", "-k", "-N", "-9", source)
        return (tmp_path / "source.txt.gz").read_bytes()
    if kind == "nameless":
        return tool("gzip", "-c", "-n", "-1", source).stdout
    if kind == "random":
        return tool("gzip", "-c", "-n", input=os.urandom(70000)).stdout
    if kind == "hand":
        return hand_made(source.read_bytes())
    if kind == "bgzf":
        # Incompressible blocks that hold the gzip header bytes: only the
        # block size can tell where each member ends.
        rng = random.Random(5)
        blocks = [rng.randbytes(3000) + b"\x1f\x8b\x08\x00" + rng.randbytes(500) for _ in range(4)]
        return b"".join(bgzf_member(b) for b in blocks) + bgzf_member(b"")
    if kind == "members":
        return (tool("gzip", "-c", "-N", source).stdout + hand_made(b"second") +
                tool("gzip", "-c", "-n", input=b"").stdout)
    raise ValueError(kind)


KINDS = ["named", "nameless", "random", "hand", "members", "bgzf"]


@pytest.mark.parametrize("kind", KINDS)
def test_members_match_zlib(kind, tmp_path):
    data = make(kind, tmp_path)
    path = tmp_path / f"{kind}.gz"
    path.write_bytes(data)
    listing = run("gzip", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    members = parse_members(data)
    heads = [l for l in listing.headers() if l.name.startswith("Member[")]
    assert [h.offset for h in heads] == [m["offset"] for m in members]
    for i, m in enumerate(members):
        assert listing.field("Flags", i).number_value() == m["flags"]
        assert listing.field("MTime", i).number_value() == m["mtime"]
        assert listing.field("OS", i).number_value() == m["os"]
        assert listing.field("ExtraFlags", i).number_value() == m["xfl"]
        deflate = [l for l in listing.lines if l.name and l.name.startswith("DeflateData[")][i]
        assert deflate.name == f"DeflateData[{m['packed']}]" and deflate.offset == m["data_at"]
        crc = listing.field("Crc32", i)
        assert crc.offset == m["trailer_at"] and crc.number_value() == m["crc"]
        isize = listing.field("ISize", i)
        assert isize.offset == m["trailer_at"] + 4 and isize.number_value() == m["isize"]
    names = [m for m in members if "name" in m]
    for line, m in zip(listing.named("FileName[]"), names):
        assert line.value == f'"{m["name"]}"' and line.offset == m["name_at"]
    assert len(listing.named("FileName[]")) == len(names)
    for line, m in zip(listing.named("HeaderCrc16"), [m for m in members if "hcrc" in m]):
        assert line.offset == m["hcrc_at"] and line.number_value() == m["hcrc"]
        assert line.comment == "OK"


def test_hand_made_extra_and_comment(tmp_path):
    path = tmp_path / "hand.gz"
    path.write_bytes(hand_made(b"payload"))
    listing = run("gzip", path)
    assert [l.value for l in listing.named("Id[2]")] == ['"AP"', '"RA"']
    assert [l.number_value() for l in listing.named("Length")] == [3, 0]
    assert listing.field("Comment[]").value == '"a comment"'
    # A header CRC that no longer fits is shown as a mismatch.
    data = bytearray(path.read_bytes())
    data[4] ^= 1
    path.write_bytes(bytes(data))
    listing = run("gzip", path)
    assert_clean(listing)
    assert listing.field("HeaderCrc16").comment.startswith("mismatch")


@pytest.mark.parametrize("kind", ["named", "random"])
def test_single_member_agrees_with_gzip_list(kind, tmp_path):
    path = tmp_path / f"{kind}.gz"
    path.write_bytes(make(kind, tmp_path))
    # method crc month day time compressed uncompressed ratio name
    fields = tool("gzip", "-lvN", path).stdout.decode().splitlines()[1].split()
    listing = run("gzip", path)
    assert listing.field("Crc32").value == "0x" + fields[1]
    assert listing.field("ISize").number_value() == int(fields[6])
    assert path.stat().st_size == int(fields[5])


@pytest.mark.parametrize("kind", KINDS)
def test_signature_and_damage(kind, tmp_path, full):
    data = make(kind, tmp_path)
    assert signatures.matches(TEMPLATE, data)
    if not full and kind not in ("hand", "members"):
        return
    count = 120 if full else 16
    assert_survives_damage("gzip", data, tmp_path, cuts=count, flips=count)
