"""gzip: files made by gzip, tar, Python's tarfile and by hand (extra
subfields, comment, header CRC, several members), compared with a parser
of our own built on zlib, which finds where each member's deflate data
really ends, with `gzip -lv` and with tarfile's reading of the tar inside
a .tar.gz; and cut or empty files."""
import os
import random
import shutil
import struct
import tarfile
import zlib

import pytest

import signatures
from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, listed, run, tool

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


@pytest.mark.parametrize("walk", ["walked", "not walked"])
@pytest.mark.parametrize("kind", KINDS)
def test_members_match_zlib(kind, walk, tmp_path):
    data = make(kind, tmp_path)
    path = tmp_path / f"{kind}.gz"
    path.write_bytes(data)
    # Not walked, members are found by their sizes or header bytes.
    listing = run("gzip", path, *(["-D", "walk=0"] if walk == "not walked" else []))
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
        if walk == "walked":
            assert crc.comment == isize.comment == "OK"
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


def tar_gz(kind, tmp_path):
    """A .tar.gz by GNU tar, or by tarfile in the pax format (its extended
    header for a name that is not ASCII, a symbolic link)."""
    src = tmp_path / "src"
    (src / "sub").mkdir(parents=True)
    (src / "sub" / "numbers.txt").write_bytes(b"".join(b"%d\n" % i for i in range(40000)))
    # Listed after the large file, so its header is in a later deflate block.
    (src / "zz.txt").write_text("hello\n")
    out = tmp_path / f"{kind}.tar.gz"
    if kind == "gnu":
        tool("tar", "--sort=name", "-czf", out, "-C", tmp_path, "src")
    else:
        (src / "caf\u00e9.txt").write_text("accent\n")
        (src / "link").symlink_to("zz.txt")
        with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as t:
            t.add(src, "src")
    return out


def producing_input(stream):
    """For each byte of what the raw deflate `stream` inflates to, the index
    of the compressed byte after which zlib gives it out."""
    inflater = zlib.decompressobj(-15)
    made = []
    for i in range(len(stream)):
        made += [i] * len(inflater.decompress(stream[i:i + 1]))
    return made


@pytest.mark.parametrize("kind", ["gnu", "pax"])
def test_tar_headers_in_the_payload(kind, tmp_path):
    path = tar_gz(kind, tmp_path)
    data = path.read_bytes()
    listing = run("gzip", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    with tarfile.open(path) as archive:
        members = archive.getmembers()
    headers = blocks(listing, "TarHeader[")
    extended = [h for h in headers if h.field("TypeFlag").value == '"x"']
    assert bool(extended) == (kind == "pax")
    plain = [h for h in headers if h not in extended]
    assert len(plain) == len(members)
    for header, member in zip(plain, members):
        assert header.field("Size").comment == f"{member.size} bytes"
        assert abs(int(header.field("MTime").value, 8) - member.mtime) < 1   # pax keeps fractions
        assert header.field("TypeFlag").value == f'"{member.type.decode()}"'
        assert header.field("Checksum").comment == "OK"
        if member.name.isascii():
            assert header.header.comment.rstrip("/") == member.name
        if member.issym():
            assert header.field("LinkName[100]").value == f'"{member.linkname}"'
    assert listing.containing("the tar archive's end")
    # Each header's lines carry the offset of a deflate block that starts
    # no later than the compressed byte that yields the header.
    m = parse_members(data)[0]
    made = producing_input(data[m["data_at"]:m["trailer_at"]])
    payload = zlib.decompress(data, 31)
    at = 0
    offsets = []
    for header in headers:
        at = payload.index(header.field("Name[100]").value.strip('"').encode("latin-1"), at)
        offsets.append(header.offset)
        assert m["data_at"] <= header.offset <= m["data_at"] + made[at]
    assert offsets == sorted(offsets) and len(set(offsets)) > 1


CUTS = {
    # (where the file is cut, from its end; what the listing says)
    "inside the trailer": (3, "the 8-byte trailer (CRC32, ISIZE) is missing"),
    "at the trailer": (8, "the 8-byte trailer (CRC32, ISIZE) is missing"),
    "inside the deflate data": (5000, "its deflate data and the 8-byte trailer (CRC32, ISIZE) are missing"),
}


@pytest.mark.parametrize("cut", CUTS)
def test_cut_member_has_no_trailer(cut, tmp_path):
    """The last bytes of a cut member are not taken for its trailer."""
    back, says = CUTS[cut]
    data = tar_gz("gnu", tmp_path).read_bytes()
    path = tmp_path / "cut.tar.gz"
    path.write_bytes(data[:-back])
    listing = run("gzip", path)
    assert_clean(listing)
    assert not listing.named("Crc32") and not listing.named("ISize")
    assert listing.warnings()[-1].text.strip() == "// the member is cut short: " + says
    # What was inflated before the cut is still opened.
    assert blocks(listing, "TarHeader[")


def test_empty_file_is_reported(tmp_path):
    path = tmp_path / "empty.gz"
    path.write_bytes(b"")
    listing = run("gzip", path)
    assert_clean(listing)
    assert [l.text.strip() for l in listing.warnings()] == ["// the file is empty: a gzip file holds one member at least"]


def test_long_runs_of_members_keep_their_end(tmp_path):
    data = b"".join(hand_made(b"member %d" % i) for i in range(40))
    path = tmp_path / "many.gz"
    path.write_bytes(data)
    listing = run("gzip", path, "-D", "limit=20")
    assert_clean(listing)
    members = parse_members(data)
    shown = [l.offset for l in listing.headers() if l.name.startswith("Member[")]
    assert shown == [members[i]["offset"] for i in listed(40, 20)]
    note = listing.containing("more members not listed")
    assert [l.offset for l in note] == [members[4]["offset"]]
    assert note[0].text.strip() == "// 20 more members not listed (-D limit=all lists them)"


@pytest.mark.parametrize("kind", KINDS)
def test_signature_and_damage(kind, tmp_path, full):
    data = make(kind, tmp_path)
    assert signatures.matches(TEMPLATE, data)
    if not full and kind not in ("hand", "members"):
        return
    count = 120 if full else 16
    assert_survives_damage("gzip", data, tmp_path, cuts=count, flips=count)
