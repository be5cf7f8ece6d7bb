"""The pcapng template against dpkt's pcapng reader (section and interface
options, every packet's timestamp and data) and the block chain itself, on
captures that dpkt writes in both byte orders, one with the blocks dpkt does
not write (simple packet, name resolution, statistics, custom), and two
sections of different byte order one after the other."""
import io
import struct

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run
import signatures
from test_pcap import packets

dpkt = pytest.importorskip("dpkt")
import dpkt.pcapng as ng  # noqa: E402

# Packets listed one by one under -D limit=DETAILED; the rest are summed up.
DETAILED = 16


def capture(path, little, count, nano):
    Option = ng.PcapngOptionLE if little else ng.PcapngOption
    shb_opts = [Option(code=ng.PCAPNG_OPT_SHB_USERAPPL, data=b"fieldscope test"),
                Option(code=ng.PCAPNG_OPT_COMMENT, data=b"made by dpkt"), Option(code=0)]
    idb_opts = [Option(code=ng.PCAPNG_OPT_IF_NAME, data=b"eth0")]
    if nano:
        idb_opts.append(Option(code=ng.PCAPNG_OPT_IF_TSRESOL, data=b"\x09"))
    idb_opts.append(Option(code=0))
    shb = (ng.SectionHeaderBlockLE if little else ng.SectionHeaderBlock)(opts=shb_opts)
    idb = (ng.InterfaceDescriptionBlockLE if little else ng.InterfaceDescriptionBlock)(snaplen=1500, opts=idb_opts)
    # dpkt's writer takes only the machine's byte order: its block classes are written one by one instead.
    out = bytes(shb) + bytes(idb)
    for i, frame in enumerate(packets(count)):
        units = (1700000000 * 10 ** 9 + i * 5 * 10 ** 8) if nano else (1700000000 * 10 ** 6 + i * 5 * 10 ** 5)
        epb = (ng.EnhancedPacketBlockLE if little else ng.EnhancedPacketBlock)(
            ts_high=units >> 32, ts_low=units & 0xFFFFFFFF, caplen=len(frame), pkt_len=len(frame), pkt_data=frame)
        out += bytes(epb)
    path.write_bytes(out)


def block(kind, body, little=True):
    """A block as the format lays it out: type, length, body padded to 4, length."""
    body += b"\0" * ((4 - len(body) % 4) % 4)
    end = "<" if little else ">"
    return struct.pack(end + "II", kind, 12 + len(body)) + body + struct.pack(end + "I", 12 + len(body))


def other_blocks():
    frame = packets(1)[0]
    nrb = struct.pack("<HH4s", 1, 4 + 12, bytes([10, 0, 0, 1])) + b"gateway.lan\0" + struct.pack("<HH", 0, 0)
    isb = struct.pack("<III", 0, 395812, 404635648) + struct.pack("<HHQ", 4, 8, 40) + struct.pack("<HH", 0, 0)
    return (block(3, struct.pack("<I", len(frame)) + frame) + block(4, nrb) + block(5, isb)
            + block(0xBAD, struct.pack("<I", 32473) + b"custom data"))


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pcapng")
    files = {}
    files["le-nano.pcapng"] = folder / "le-nano.pcapng"
    capture(files["le-nano.pcapng"], True, 40, True)
    files["be-micro.pcapng"] = folder / "be-micro.pcapng"
    capture(files["be-micro.pcapng"], False, 20, False)
    files["other-blocks.pcapng"] = folder / "other-blocks.pcapng"
    small = folder / "small.pcapng"
    capture(small, True, 3, False)
    files["other-blocks.pcapng"].write_bytes(small.read_bytes() + other_blocks())
    files["two-sections.pcapng"] = folder / "two-sections.pcapng"
    files["two-sections.pcapng"].write_bytes(small.read_bytes() + files["be-micro.pcapng"].read_bytes())
    return files


def chain(data):
    """(offset, type, length) of every block, each section in its own byte order."""
    blocks, pos, end = [], 0, "<"
    while pos + 12 <= len(data):
        if data[pos:pos + 4] == b"\x0a\x0d\x0d\x0a":
            end = "<" if data[pos + 8:pos + 12] == b"\x4d\x3c\x2b\x1a" else ">"
        kind, length = struct.unpack_from(end + "II", data, pos)
        blocks.append((pos, kind, length))
        pos += length
    return blocks


@pytest.mark.parametrize("name", ["le-nano.pcapng", "be-micro.pcapng", "other-blocks.pcapng", "two-sections.pcapng"])
def test_block_chain(made, name):
    path = made[name]
    data = path.read_bytes()
    listing = run("pcapng", path, "-D", f"limit={DETAILED}")
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    blocks = chain(data)
    shown = [l for l in listing.headers() if l.level == 0]
    summaries = [l for l in listing.lines if l.type == "packets"]
    packet_kinds = (2, 3, 6)
    # Every block is shown at its offset, or lies in a summed-up run of packet blocks.
    runs = [(l.offset, l) for l in summaries]
    seen_packets = 0
    section = -1
    for offset, kind, length in blocks:
        if kind == 0x0A0D0D0A:
            section += 1
            seen_packets = 0
        if kind in packet_kinds:
            seen_packets += 1
        line = [l for l in shown if l.offset == offset]
        if kind in packet_kinds and seen_packets > DETAILED:
            assert not line
            continue
        assert len(line) == 1, f"block at {offset:#x} not shown"
        start = listing.lines.index(line[0])
        assert listing.lines[start + 1].number_value() == kind
        assert listing.lines[start + 2].number_value() == length
        trailer = [l for l in listing.lines[start:] if l.name == "BlockTotalLength" and l.offset == offset + length - 4]
        assert len(trailer) == 1 and trailer[0].number_value() == length
    for offset, line in runs:
        inside = [b for b in blocks if b[0] >= offset and b[1] in packet_kinds]
        count = int(line.comment.split()[0])
        covered = inside[:count]
        assert line.comment == f"{count} more packet blocks, {sum(b[2] for b in covered)} bytes" \
            " (-D limit=all lists them)"


@pytest.mark.parametrize("name", ["le-nano.pcapng", "be-micro.pcapng"])
def test_fields_match_dpkt(made, name):
    path = made[name]
    data = path.read_bytes()
    listing = run("pcapng", path, "-D", f"limit={DETAILED}")
    reader = ng.Reader(io.BytesIO(data))
    shb_values = [l.value.strip('"') for l in listing.lines if (l.name or "").startswith("Value[") and l.offset < 0x40]
    little = name.startswith("le")
    length = struct.unpack_from("<I" if little else ">I", data, 4)[0]
    shb = (ng.SectionHeaderBlockLE if little else ng.SectionHeaderBlock)(data[:length])
    assert [l.number_value() for l in listing.named("Code") if l.offset < length] == [o.code for o in shb.opts]
    for option in shb.opts:
        if option.code in (1, 4):
            assert option.data.decode() in shb_values
    idb_end = length + struct.unpack_from("<I" if little else ">I", data, length + 4)[0]
    assert [l.number_value() for l in listing.named("Code") if length <= l.offset < idb_end] == \
        [o.code for o in reader.idb.opts]
    assert listing.field("LinkType").number_value() == reader.idb.linktype
    assert listing.field("SnapLen").number_value() == reader.idb.snaplen
    assert listing.field("ByteOrderMagic").comment == ("little-endian" if name.startswith("le") else "big-endian")

    records = list(reader)
    units = 10 ** 9 if "nano" in name else 10 ** 6
    for i, (ts, frame) in enumerate(records[:DETAILED]):
        high = listing.field("TimestampHigh", i).number_value()
        low = listing.field("TimestampLow", i).number_value()
        assert abs((high * 2 ** 32 + low) / units - float(ts)) < 1e-6
        captured = listing.field("CapturedLength", i)
        assert captured.number_value() == len(frame)
        data_line = [l for l in listing.named(f"PacketData[{len(frame)}]") if l.offset == captured.offset + 8]
        assert data_line
        assert data[data_line[0].offset:data_line[0].offset + len(frame)] == frame
    assert len([l for l in listing.headers() if (l.name or "").startswith("PacketBlock[")]) == min(DETAILED, len(records))


def test_other_blocks_fields(made):
    listing = run("pcapng", made["other-blocks.pcapng"], "-D", f"limit={DETAILED}")
    assert listing.field("Address[4]").comment == "10.0.0.1"
    assert listing.field("Names[12]").comment == '"gateway.lan"'
    assert listing.field("PrivateEnterpriseNumber").number_value() == 32473
    spb = [l for l in listing.headers() if "simple packet" in (l.comment or "")]
    assert len(spb) == 1
    isb = [l for l in listing.headers() if "interface statistics" in (l.comment or "")][0]
    start = listing.lines.index(isb)
    assert [l for l in listing.lines[start:start + 12] if l.comment == "isb_ifrecv"]


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "pcapng.lua", data), name
        count = 200 if full else 8
        assert_survives_damage("pcapng", data, tmp_path, cuts=count, flips=count)
