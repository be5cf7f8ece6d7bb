"""xz: streams made by xz (one block, many blocks with sizes in their
headers, several streams with padding, filter chains, every check type),
compared stream by stream and block by block with `xz --list --robot -vv`."""
import lzma
import random
import shutil

import pytest

import signatures
from listing import ROOT, assert_clean, assert_survives_damage, run, tool

TEMPLATE = ROOT / "templates" / "xz.lua"

pytestmark = pytest.mark.skipif(not shutil.which("xz"), reason="xz missing")


def payload(size, seed=1):
    rng = random.Random(seed)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"\x00\x01\x02", b"epsilon\n"]
    return b"".join(rng.choice(words) for _ in range(size // 5))[:size]


def xz(data, *options):
    return tool("xz", "-c", "-T1", *options, input=data).stdout


def make(kind):
    if kind == "single":
        return xz(payload(20000))
    if kind == "blocks":
        return xz(payload(60000), "-T2", "--block-size=8000", "-C", "crc32")
    if kind == "streams":
        return (xz(b"first\n", "-C", "none") + b"\0" * 8 +
                xz(payload(5000), "-C", "sha256", "--x86", "--lzma2=preset=6") +
                xz(payload(3000), "--delta=dist=4", "--lzma2=preset=1") + b"\0" * 4)
    if kind == "empty":
        return xz(b"")
    raise ValueError(kind)


def robot(path):
    streams, blocks = [], []
    for line in tool("xz", "--list", "--robot", "-vv", path).stdout.decode().splitlines():
        cols = line.split("\t")
        if cols[0] == "stream":
            streams.append({"offset": int(cols[3]), "blocks": int(cols[2]), "check": cols[8],
                            "size": int(cols[5]), "padding": int(cols[9])})
        elif cols[0] == "block":
            blocks.append({"offset": int(cols[4]), "check": cols[9], "value": cols[10],
                           "header": int(cols[11]), "packed": int(cols[13]),
                           "uncompressed": int(cols[7]), "flags": cols[12]})
    return streams, blocks


KINDS = ["single", "blocks", "streams", "empty"]


@pytest.mark.parametrize("kind", KINDS)
def test_streams_and_blocks_match_xz_list(kind, tmp_path):
    data = make(kind)
    path = tmp_path / f"{kind}.xz"
    path.write_bytes(data)
    assert lzma.decompress(data) is not None
    listing = run("xz", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    streams, blocks = robot(path)

    heads = [l for l in listing.headers() if l.name.startswith("Stream[")]
    assert [h.offset for h in heads] == [s["offset"] for s in streams]
    checks = listing.named("CheckType")
    assert [c.comment for c in checks[::2]] == [s["check"].replace("None", "none") for s in streams]
    assert [l.number_value() for l in listing.named("NumberOfRecords")] == [s["blocks"] for s in streams]
    footers = [l for l in listing.headers() if l.name == "StreamFooter"]
    assert [f.offset for f in footers] == [s["offset"] + s["size"] - 12 for s in streams]
    paddings = [l for l in listing.lines if l.name and l.name.startswith("StreamPadding[")]
    assert [int(l.name[14:-1]) for l in paddings] == [s["padding"] for s in streams if s["padding"]]

    heads = [l for l in listing.headers() if l.name.startswith("Block[")]
    assert [h.offset for h in heads] == [b["offset"] for b in blocks]
    datas = [l for l in listing.lines if l.name and l.name.startswith("CompressedData[")]
    check_lines = [l for l in listing.lines if l.name and l.name.startswith("Check[")]
    sizes = listing.named("HeaderSize")
    with_check = [b for b in blocks if b["check"] != "None"]
    assert len(check_lines) == len(with_check)
    for block, line, size in zip(blocks, datas, sizes):
        assert line.name == f"CompressedData[{block['packed']}]"
        assert line.offset == block["offset"] + block["header"]
        assert (size.number_value() + 1) * 4 == block["header"]
    for block, line in zip(with_check, check_lines):
        raw = bytes.fromhex(line.value.replace(" ", ""))
        if block["check"] in ("CRC32", "CRC64"):
            raw = raw[::-1]
        assert raw.hex() == block["value"]
    # Every CRC32 the template checks is right in a file xz made.
    crcs = listing.named("Crc32")
    assert crcs and all(l.comment == "OK" for l in crcs)
    if kind == "blocks":
        assert all(b["flags"] == "cu" for b in blocks)
        assert [l.number_value() for l in listing.named("CompressedSize")] == [b["packed"] for b in blocks]


def test_damaged_crc_and_missing_footer(tmp_path):
    data = bytearray(make("single"))
    data[0x14] ^= 0x01        # the block header CRC itself
    path = tmp_path / "bad.xz"
    path.write_bytes(bytes(data))
    listing = run("xz", path)
    assert_clean(listing)
    assert listing.field("Crc32", 1).comment.startswith("mismatch")
    # Without the footer the index cannot be found from the end; the block
    # headers of a multi-threaded file still give the sizes.
    blocks = make("blocks")
    path.write_bytes(blocks[:-12])
    listing = run("xz", path)
    assert_clean(listing)
    assert any("no index found" in l.text for l in listing.warnings())
    assert len([l for l in listing.headers() if l.name.startswith("Block[")]) == len(robot_blocks(blocks, tmp_path))


def robot_blocks(data, tmp_path):
    path = tmp_path / "whole.xz"
    path.write_bytes(data)
    return robot(path)[1]


@pytest.mark.parametrize("kind", KINDS)
def test_signature_and_damage(kind, tmp_path, full):
    data = make(kind)
    assert signatures.matches(TEMPLATE, data)
    if not full and kind not in ("blocks", "streams"):
        return
    count = 120 if full else 16
    assert_survives_damage("xz", data, tmp_path, cuts=count, flips=count)


def test_cut_inside_the_index(tmp_path):
    """Cut at every byte of the index and footer of a file whose block
    headers carry their sizes: the listing reaches the index and ends
    cleanly with a warning wherever its variable-length numbers stop."""
    data = make("blocks")
    path = tmp_path / "cut.xz"
    for cut in range(len(data) - 40, len(data)):
        path.write_bytes(data[:cut])
        listing = run("xz", path)
        assert_clean(listing)
        assert listing.warnings(), f"cut at {cut}"


def test_empty_file(tmp_path):
    """xz itself refuses an empty file; the listing says why."""
    path = tmp_path / "empty.xz"
    path.write_bytes(b"")
    assert tool("xz", "-t", path, check=False).returncode != 0
    listing = run("xz", path)
    assert_clean(listing)
    assert [l.text.strip() for l in listing.warnings()] == ["// the file is empty: an xz file holds one stream at least"]


def test_blocks_past_the_limit_are_summed_up(tmp_path):
    """The blocks after the limit are one line, from where xz puts the
    first of them; the index and footer after them are still listed."""
    path = tmp_path / "blocks.xz"
    path.write_bytes(make("blocks"))
    (stream,), blocks = robot(path)
    assert len(blocks) > 4
    listing = run("xz", path, "-D", "limit=3")
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    assert [l.offset for l in listing.headers() if l.name.startswith("Block[") and l.level == 1] == \
        [b["offset"] for b in blocks[:3]]
    rest = listing.field(f"Block[3..{len(blocks) - 1}]")
    assert rest.offset == blocks[3]["offset"]
    assert rest.comment == f"{len(blocks) - 3} more blocks, " \
        f"{sum(b['header'] + b['packed'] + (-b['packed']) % 4 + 4 for b in blocks[3:])} bytes, not listed" \
        " (-D limit=all lists them)"
    # The index records past the limit are read too, up to the index's CRC.
    assert listing.field("More").comment == f"{len(blocks) - 3} more records not listed (-D limit=all lists them)"
    assert listing.field("Crc32", 1 + 3).comment == "OK"
