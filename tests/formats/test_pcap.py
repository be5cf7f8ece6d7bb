"""The pcap template against dpkt's reader: the global header, every shown
record's timestamp and lengths with its offset, the packet summaries against
dpkt's own decoding, and the summed-up rest, on captures that dpkt writes
(micro- and nanosecond, a short snapshot length, and a big-endian copy)."""
import io
import struct

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run
import signatures

dpkt = pytest.importorskip("dpkt")

# Packets listed one by one under -D limit=DETAILED; the rest are summed up.
DETAILED = 16


def packets(count):
    """Ethernet frames: TCP, UDP and ICMP over IPv4, and IPv6 UDP."""
    made = []
    for i in range(count):
        kind = i % 4
        if kind == 0:
            l4 = dpkt.tcp.TCP(sport=40000 + i, dport=80, flags=dpkt.tcp.TH_SYN | (dpkt.tcp.TH_ACK if i % 8 else 0),
                              data=b"GET / HTTP/1.0\r\n" * (i % 3))
            l3 = dpkt.ip.IP(src=bytes([10, 0, 0, 1]), dst=bytes([10, 0, 0, 2 + i % 200]), p=6, data=l4)
        elif kind == 1:
            l4 = dpkt.udp.UDP(sport=5353, dport=53, data=b"q" * (i % 50))
            l3 = dpkt.ip.IP(src=bytes([192, 168, 1, i % 250]), dst=bytes([8, 8, 8, 8]), p=17, data=l4)
        elif kind == 2:
            l4 = dpkt.icmp.ICMP(type=8, code=0, data=dpkt.icmp.ICMP.Echo(id=1, seq=i, data=b"ping"))
            l3 = dpkt.ip.IP(src=bytes([10, 1, 1, 1]), dst=bytes([10, 1, 1, 2]), p=1, data=l4)
        else:
            l4 = dpkt.udp.UDP(sport=546, dport=547, data=b"dhcp6")
            l3 = dpkt.ip6.IP6(src=bytes(15) + b"\x01", dst=b"\xfe\x80" + bytes(11) + bytes([1, i % 256, 2]), nxt=17,
                              hlim=64,
                              data=l4, plen=len(bytes(l4)))
        ether = dpkt.ethernet.Ethernet(src=bytes([2, 0, 0, 0, 0, i % 256]), dst=b"\xff" * 6,
                                       type=0x86DD if kind == 3 else 0x0800, data=l3)
        made.append(bytes(ether))
    return made


def write(path, frames, nano=False, snaplen=1500):
    with open(path, "wb") as f:
        writer = dpkt.pcap.Writer(f, snaplen=snaplen, nano=nano)
        for i, frame in enumerate(frames):
            ts = 1700000000 + i * 0.25 + (0.000000123 if nano else 0.000123)
            if len(frame) > snaplen:
                # dpkt keeps whole frames; a capture cut at the snapshot length holds the start of each
                writer._Writer__f.write(struct.pack("<IIII", int(ts), int(round((ts % 1) * (1e9 if nano else 1e6))),
                                                    snaplen, len(frame)) + frame[:snaplen])
            else:
                writer.writepkt(frame, ts=ts)


def big_endian(data):
    """The same capture with every header field in big-endian order."""
    out = bytearray(data[:24])
    out[0:4] = out[0:4][::-1]
    out[4:6], out[6:8] = out[4:6][::-1], out[6:8][::-1]
    for i in range(8, 24, 4):
        out[i:i + 4] = out[i:i + 4][::-1]
    pos = 24
    while pos + 16 <= len(data):
        caplen = struct.unpack_from("<I", data, pos + 8)[0]
        out += b"".join(data[pos + k:pos + k + 4][::-1] for k in range(0, 16, 4))
        out += data[pos + 16:pos + 16 + caplen]
        pos += 16 + caplen
    return bytes(out)


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pcap")
    files = {}
    files["micro.pcap"] = folder / "micro.pcap"
    write(files["micro.pcap"], packets(200))
    files["nano.pcap"] = folder / "nano.pcap"
    write(files["nano.pcap"], packets(20), nano=True)
    files["snap64.pcap"] = folder / "snap64.pcap"
    write(files["snap64.pcap"], packets(24), snaplen=64)
    files["big-endian.pcap"] = folder / "big-endian.pcap"
    files["big-endian.pcap"].write_bytes(big_endian(files["micro.pcap"].read_bytes()))
    return files


def summary(frame):
    """What the template should say about a frame, from dpkt's decoding."""
    eth = dpkt.ethernet.Ethernet(frame)
    parts = ["Ethernet " + ":".join(f"{b:02x}" for b in eth.src) + " -> " + ":".join(f"{b:02x}" for b in eth.dst)]
    ip = eth.data
    if isinstance(ip, dpkt.ip.IP):
        parts.append("IPv4 " + ".".join(map(str, ip.src)) + " -> " + ".".join(map(str, ip.dst)))
    elif isinstance(ip, dpkt.ip6.IP6):
        import ipaddress
        parts.append(f"IPv6 {ipaddress.IPv6Address(ip.src)} -> {ipaddress.IPv6Address(ip.dst)}")
    l4 = ip.data
    if isinstance(l4, dpkt.tcp.TCP):
        parts.append(f"TCP {l4.sport} -> {l4.dport}")
    elif isinstance(l4, dpkt.udp.UDP):
        parts.append(f"UDP {l4.sport} -> {l4.dport}")
    elif isinstance(l4, dpkt.icmp.ICMP):
        parts.append(f"ICMP type {l4.type} code {l4.code}")
    return ", ".join(parts)


@pytest.mark.parametrize("name", ["micro.pcap", "nano.pcap", "snap64.pcap", "big-endian.pcap"])
def test_records_match_dpkt(made, name):
    path = made[name]
    data = path.read_bytes()
    listing = run("pcap", path, "-D", f"limit={DETAILED}")
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    reader = dpkt.pcap.Reader(io.BytesIO(data))
    records = list(reader)
    assert listing.field("SnapLen").number_value() == reader.snaplen
    assert listing.field("Network").number_value() == reader.datalink()
    assert listing.field("Magic").comment.startswith("big-endian" if name == "big-endian.pcap" else "little-endian")

    nano = "nano" in name
    pos = 24
    shown = [l for l in listing.headers() if (l.name or "").startswith("Packet[")]
    assert len(shown) == min(DETAILED, len(records))
    for i, (ts, frame) in enumerate(records):
        ts = float(ts)
        if i < DETAILED:
            assert shown[i].offset == pos
            assert listing.field("TsSec", i).number_value() == int(ts)
            fraction = listing.field("TsNsec" if nano else "TsUsec", i)
            assert fraction.offset == pos + 4
            assert abs(fraction.number_value() / (1e9 if nano else 1e6) - (ts - int(ts))) < 1e-6
            assert listing.field("InclLen", i).number_value() == len(frame)
            assert [l for l in listing.named(f"Data[{len(frame)}]") if l.offset == pos + 16]
            if name != "snap64.pcap":
                assert shown[i].comment.startswith(f"{len(frame)} bytes, " + summary(frame)), shown[i].comment
        pos += 16 + len(frame)
    rest = [l for l in listing.lines if l.type == "packets"]
    if len(records) > DETAILED:
        start = 24 + sum(16 + len(f) for _, f in records[:DETAILED])
        assert len(rest) == 1 and rest[0].offset == start
        assert rest[0].name == f"Packet[{DETAILED}..{len(records) - 1}]"
        assert rest[0].comment.startswith(f"{len(records) - DETAILED} more packets, {len(data) - start} bytes")
    else:
        assert not rest


def test_snapshot_cut_is_named(made):
    listing = run("pcap", made["snap64.pcap"], "-D", f"limit={DETAILED}")
    records = list(dpkt.pcap.Reader(io.BytesIO(made["snap64.pcap"].read_bytes())))
    cut = [i for i, (_, frame) in enumerate(records[:DETAILED]) if len(frame) == 64]
    assert cut
    for i in cut:
        assert listing.field("OrigLen", i).number_value() > 64
        assert listing.field("OrigLen", i).comment == "cut to the snapshot length"


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "pcap.lua", data), name
        count = 200 if full else 8
        assert_survives_damage("pcap", data, tmp_path, cuts=count, flips=count)


def test_default_lists_every_packet_of_a_short_capture(made):
    path = made["micro.pcap"]
    records = list(dpkt.pcap.Reader(io.BytesIO(path.read_bytes())))
    assert DETAILED < len(records) < 2000
    listing = run("pcap", path)
    assert_clean(listing)
    assert len([l for l in listing.headers() if (l.name or "").startswith("Packet[")]) == len(records)
    assert not listing.containing("more packets")
