"""The mp4 template against mutagen's atom reader and MP4 stream info, on
files that GStreamer's MP4 and QuickTime muxers make (plain, fragmented,
two tracks), tagged by mutagen, and a copy whose last box has size 0."""
import shutil
import struct

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytest.importorskip("mutagen")
from mutagen.mp4 import MP4, Atoms, MP4StreamInfoError  # noqa: E402

pytestmark = pytest.mark.skipif(not shutil.which("gst-launch-1.0"),
                                reason="gst-launch-1.0 (gstreamer1.0-tools, gstreamer1.0-plugins-good) is missing")

AUDIO = "audiotestsrc num-buffers={n} ! audioconvert"
CASES = {
    "mp3-in-mp4.m4a": f"{AUDIO.format(n=40)} ! lamemp3enc ! mp4mux",
    "fragmented.mp4": f"{AUDIO.format(n=40)} ! lamemp3enc ! mp4mux fragment-duration=200",
    "two-tracks.mov": ("videotestsrc num-buffers=5 ! video/x-raw,width=64,height=48 ! jpegenc ! mux. "
                       f"{AUDIO.format(n=10)} ! audio/x-raw,format=S16BE ! mux. qtmux name=mux"),
}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("mp4")
    files = {}
    for name, pipeline in CASES.items():
        path = folder / name
        tool("gst-launch-1.0", "-q", *pipeline.split(), "!", "filesink", f"location={path}")
        files[name] = path
    # iTunes tags through mutagen: moov/udta/meta/ilst with data boxes.
    tagged = MP4(str(files["mp3-in-mp4.m4a"]))
    tagged["\xa9nam"] = ["Box Title"]
    tagged["\xa9ART"] = ["Somebody"]
    tagged["trkn"] = [(2, 5)]
    tagged.save()
    # The last top-level box with size 0: it runs to the end of the file.
    data = bytearray(files["mp3-in-mp4.m4a"].read_bytes())
    last = top_level(bytes(data))[-1][0]
    data[last:last + 4] = b"\0\0\0\0"
    files["size-zero.m4a"] = folder / "size-zero.m4a"
    files["size-zero.m4a"].write_bytes(bytes(data))
    # QuickTime muxers leave an 8-byte box before mdat so that mdat can take a
    # 64-bit size in place, as a muxer does when the media grows past 4 GiB.
    data = bytearray(files["two-tracks.mov"].read_bytes())
    boxes = top_level(bytes(data))
    wide = [i for i, (_, kind, size) in enumerate(boxes) if kind in ("wide", "free") and size == 8 and boxes[i + 1][1] == "mdat"][0]
    at, mdat = boxes[wide][0], boxes[wide + 1][2]
    data[at:at + 16] = struct.pack(">I4sQ", 1, b"mdat", mdat + 8)
    files["large-file.mov"] = folder / "large-file.mov"
    files["large-file.mov"].write_bytes(bytes(data))
    return files


def top_level(data):
    """(offset, type, size) of the top-level boxes, read straight from the bytes."""
    boxes, pos = [], 0
    while pos + 8 <= len(data):
        size, kind = struct.unpack_from(">I4s", data, pos)
        if size == 1:
            size = struct.unpack_from(">Q", data, pos + 8)[0]
        elif size == 0:
            size = len(data) - pos
        boxes.append((pos, kind.decode("latin-1"), size))
        pos += size
    return boxes


def atoms(path):
    with open(path, "rb") as f:
        tree = Atoms(f)
    found = []

    def walk(atom):
        found.append(atom)
        for child in atom.children or []:
            walk(child)
    for atom in tree.atoms:
        walk(atom)
    return tree, found


def header_at(listing, offset, kind):
    lines = [l for l in listing.headers() if l.offset == offset and l.name == kind]
    assert len(lines) == 1, f"no box {kind!r} at {offset:#x}:\n{listing.text(400)}"
    return lines[0]


def field_after(listing, header, name):
    """The first field named `name` inside the fold that `header` opens."""
    start = listing.lines.index(header)
    for line in listing.lines[start + 1:]:
        if line.level <= header.level:
            break
        if line.name == name:
            return line
    raise AssertionError(f"no {name} in box at {header.offset:#x}")


@pytest.mark.parametrize("name", list(CASES) + ["size-zero.m4a", "large-file.mov"])
def test_box_tree_matches_mutagen(made, name):
    path = made[name]
    data = path.read_bytes()
    listing = run("mp4", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text(400)

    tops = top_level(data)
    assert [(l.offset, l.name) for l in listing.headers() if l.level == 0] == [(o, k) for o, k, _ in tops]
    _, found = atoms(path)
    assert len(found) > len(tops)
    for atom in found:
        kind = atom.name.decode("latin-1")
        box = header_at(listing, atom.offset, kind)
        raw = struct.unpack_from(">I", data, atom.offset)[0]
        size = field_after(listing, box, "Size")
        assert size.offset == atom.offset and size.number_value() == raw
        if raw == 1:
            large = field_after(listing, box, "LargeSize")
            assert large.offset == atom.offset + 8 and large.number_value() == atom.length
        assert box.comment.endswith(f"{atom.length} bytes")
    if name == "large-file.mov":
        mdat = [l for l in listing.headers() if l.name == "mdat"][0]
        assert field_after(listing, mdat, "LargeSize").offset == mdat.offset + 8
        assert [size for o, _, size in tops if o == mdat.offset][0] == \
            field_after(listing, mdat, "LargeSize").number_value()
    if name == "size-zero.m4a":
        last = [l for l in listing.headers() if l.level == 0][-1]
        assert field_after(listing, last, "Size").comment == "to the end of the enclosing data"


@pytest.mark.parametrize("name", ["mp3-in-mp4.m4a", "two-tracks.mov", "large-file.mov"])
def test_headers_match_mutagen(made, name):
    path = made[name]
    data = path.read_bytes()
    listing = run("mp4", path)
    tree, found = atoms(path)
    try:
        info = MP4(str(path)).info
    except MP4StreamInfoError:
        info = None   # mutagen reads no QuickTime PCM sample entries

    ftyp = [l for l in listing.headers() if l.name == "ftyp"]
    if ftyp:
        assert listing.field("MajorBrand[4]").value == f'"{data[8:12].decode()}"'

    mvhd = tree.path(b"moov", b"mvhd")[-1]
    version = data[mvhd.offset + 8]
    at = mvhd.offset + 8 + 4 + (16 if version else 8)
    scale = listing.field("TimeScale")
    assert scale.offset == at and scale.number_value() == struct.unpack_from(">I", data, at)[0]

    traks = [a for a in tree.path(b"moov")[-1].children if a.name == b"trak"]
    hdlrs = listing.named("HandlerType[4]")
    for trak in traks:
        with open(path, "rb") as f:
            ok, payload = trak.read(f)
        box = header_at(listing, trak.offset, "trak")
        # handler type: the first hdlr in the track, the one in its mdia box
        handler = payload[payload.index(b"hdlr") + 12:payload.index(b"hdlr") + 16].decode()
        assert any(h.value == f'"{handler}"' and h.offset > box.offset for h in hdlrs)

    # mutagen's stream info comes from the first audio track.
    if info and info.sample_rate:
        rates = [l for l in listing.named("SampleRate")]
        assert any(l.comment == f"{info.sample_rate} Hz" for l in rates), [l.text for l in rates]
        assert any(l.number_value() == info.channels for l in listing.named("ChannelCount"))
        durations = [l.comment for l in listing.named("Duration")]
        assert f"{info.length:.3f} s" in durations

    # Sample entries: the visual entry's size and the sound entry's rate, read straight from the bytes.
    for stsd in [a for a in found if a.name == b"stsd"]:
        entry = stsd.offset + 16
        kind = data[entry + 4:entry + 8]
        if kind == b"jpeg":
            width, height = struct.unpack_from(">HH", data, entry + 32)
            line = [l for l in listing.named("Width") if l.offset == entry + 32]
            assert len(line) == 1 and line[0].number_value() == width
            assert listing.lines[listing.lines.index(line[0]) + 1].number_value() == height
        if kind in (b"twos", b"mp4a"):
            rate = struct.unpack_from(">I", data, entry + 32)[0] >> 16
            line = [l for l in listing.named("SampleRate") if l.offset == entry + 32]
            assert len(line) == 1 and line[0].comment == f"{rate} Hz"

    # The sample size table's count, read straight from the stbl box.
    for stsz in [a for a in found if a.name == b"stsz"]:
        count = struct.unpack_from(">I", data, stsz.offset + 16)[0]
        line = [l for l in listing.named("SampleCount") if l.offset == stsz.offset + 16]
        assert len(line) == 1 and line[0].number_value() == count


def test_itunes_tags_match_mutagen(made):
    path = made["mp3-in-mp4.m4a"]
    listing = run("mp4", path)
    tags = MP4(str(path)).tags
    _, found = atoms(path)
    data = path.read_bytes()
    for key in ("\xa9nam", "\xa9ART"):
        item = [a for a in found if a.name == key.encode("latin-1")][0]
        box = header_at(listing, item.offset, key.replace("\xa9", "\xa9"))
        value = [l for l in listing.lines if l.offset == item.offset + 24 and (l.name or "").startswith("Value[")]
        assert len(value) == 1
        assert value[0].value == f'"{tags[key][0]}"'
        assert data[value[0].offset:value[0].offset + len(tags[key][0])] == tags[key][0].encode()


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "mp4.lua", data), name
        count = 200 if full else 10
        assert_survives_damage("mp4", data, tmp_path, cuts=count, flips=count)


def test_boxes_beyond_2_gib(tmp_path):
    """A 3 GiB media data box (a sparse file): the movie box after it is read at its offset."""
    big = 3 * 1024 ** 3
    path = tmp_path / "big.mp4"
    mvhd = struct.pack(">I4sB3sIIII", 108, b"mvhd", 0, b"\0\0\0", 0, 0, 600, 1800) + b"\0" * 80
    with open(path, "wb") as f:
        f.write(struct.pack(">I4s4sI4s4s", 24, b"ftyp", b"isom", 0, b"isom", b"mp41"))
        f.write(struct.pack(">I4s", big + 8, b"mdat"))
        f.seek(24 + 8 + big)
        f.write(struct.pack(">I4s", 8 + len(mvhd), b"moov") + mvhd)
    listing = run("mp4", path)
    assert_clean(listing)
    assert [(l.offset, l.name) for l in listing.headers() if l.level == 0] == \
        [(o, k) for o, k, _ in top_level_sparse(path)]
    assert listing.field("TimeScale").offset == 24 + 8 + big + 8 + 20
    assert listing.field("Duration").comment == "3.000 s"


def top_level_sparse(path):
    boxes, pos, end = [], 0, path.stat().st_size
    with open(path, "rb") as f:
        while pos + 8 <= end:
            f.seek(pos)
            size, kind = struct.unpack(">I4s", f.read(8))
            boxes.append((pos, kind.decode(), size))
            pos += size
    return boxes
