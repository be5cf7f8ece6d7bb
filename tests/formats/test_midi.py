"""The midi template against mido: the header, each track's chunk and every
listed event (delta time, kind, channel, values, running status) with the
offsets of the bytes it came from, on files that mido writes."""
import re
import struct

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run
import signatures

mido = pytest.importorskip("mido")

EVENT_LIMIT = 1000


def format1():
    mid = mido.MidiFile(type=1, ticks_per_beat=480)
    tempo = mido.MidiTrack()
    tempo += [mido.MetaMessage("track_name", name="Tempo", time=0),
              mido.MetaMessage("set_tempo", tempo=428571, time=0),
              mido.MetaMessage("time_signature", numerator=3, denominator=4, time=0),
              mido.MetaMessage("key_signature", key="Bb", time=0),
              mido.MetaMessage("marker", text="A", time=960)]
    notes = mido.MidiTrack()
    notes += [mido.Message("program_change", program=5, channel=2, time=0),
              mido.Message("sysex", data=[0x7E, 0x7F, 9, 1], time=0)]
    for i in range(100):   # a long run of running-status events
        notes.append(mido.Message("note_on", note=60 + i % 12, velocity=64, channel=2, time=120))
        notes.append(mido.Message("note_on", note=60 + i % 12, velocity=0, channel=2, time=120))
    notes.append(mido.Message("pitchwheel", pitch=-1000, channel=2, time=10))
    mid.tracks += [tempo, notes]
    return mid


def format0():
    mid = mido.MidiFile(type=0, ticks_per_beat=96)
    track = mido.MidiTrack()
    track += [mido.MetaMessage("text", text="hello", time=0),
              mido.MetaMessage("lyrics", text="la", time=0),
              mido.Message("control_change", control=7, value=100, channel=0, time=0),
              mido.Message("note_on", note=40, velocity=90, channel=9, time=0),
              mido.Message("polytouch", note=40, value=30, channel=9, time=3000),
              mido.Message("aftertouch", value=20, channel=9, time=20000),
              mido.Message("note_off", note=40, velocity=0, channel=9, time=200000)]
    mid.tracks.append(track)
    return mid


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("midi")
    files = {}
    for name, mid in [("format1.mid", format1()), ("format0.mid", format0())]:
        mid.save(str(folder / name))
        files[name] = folder / name
    # SMPTE time: 25 frames per second, 40 ticks per frame (division 0xE728).
    data = bytearray(files["format0.mid"].read_bytes())
    data[12:14] = b"\xE7\x28"
    files["smpte.mid"] = folder / "smpte.mid"
    files["smpte.mid"].write_bytes(bytes(data))
    # An RMID file: the same bytes inside a RIFF "data" chunk.
    inner = files["format1.mid"].read_bytes()
    files["wrapped.rmi"] = folder / "wrapped.rmi"
    files["wrapped.rmi"].write_bytes(b"RIFF" + struct.pack("<I", len(inner) + 12) + b"RMIDdata"
                                     + struct.pack("<I", len(inner)) + inner)
    return files


def chunks(data, base):
    found, pos = [], base
    while pos + 8 <= len(data):
        kind, length = struct.unpack_from(">4sI", data, pos)
        found.append((pos, kind.decode(), length))
        pos += 8 + length
    return found


def describe(msg):
    """What the listing's comment should say, after the delta time."""
    if msg.type in ("note_on", "note_off"):
        return f"{msg.type} channel {msg.channel + 1} note {msg.note} (", f"velocity {msg.velocity}"
    if msg.type == "control_change":
        return f"control_change channel {msg.channel + 1} control {msg.control} value {msg.value}", ""
    if msg.type == "program_change":
        return f"program_change channel {msg.channel + 1} program {msg.program}", ""
    if msg.type == "pitchwheel":
        return f"pitchwheel channel {msg.channel + 1} pitch {msg.pitch}", ""
    if msg.type == "polytouch":
        return f"polytouch channel {msg.channel + 1} note {msg.note} value {msg.value}", ""
    if msg.type == "aftertouch":
        return f"aftertouch channel {msg.channel + 1} value {msg.value}", ""
    if msg.type == "sysex":
        return f"sysex {len(msg.data) + 1} bytes", ""
    if msg.type in ("track_name", "text", "lyrics", "marker"):
        return f'{msg.type} "{msg.name if msg.type == "track_name" else msg.text}"', ""
    if msg.type == "set_tempo":
        return f"set_tempo tempo {msg.tempo} us per quarter note", ""
    if msg.type == "time_signature":
        return f"time_signature {msg.numerator}/{msg.denominator},", ""
    if msg.type == "key_signature":
        return f"key_signature key {msg.key}", ""
    return msg.type, ""


@pytest.mark.parametrize("name", ["format1.mid", "format0.mid", "smpte.mid", "wrapped.rmi"])
def test_events_match_mido(made, name):
    path = made[name]
    data = path.read_bytes()
    base = 20 if name.endswith(".rmi") else 0
    listing = run("midi", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    mid = mido.MidiFile(str(made["format1.mid" if base else name]))

    found = chunks(data, base)
    heads = [l for l in listing.headers() if l.name in ("MThd", "MTrk")]
    assert [(l.offset, l.name) for l in heads] == [(o, k) for o, k, _ in found]
    assert listing.field("Format").number_value() == mid.type
    assert listing.field("Tracks").number_value() == len(mid.tracks)
    division = struct.unpack_from(">H", data, base + 12)[0]
    if division & 0x8000:
        assert listing.field("Division").comment == "SMPTE 25 frames per second, 40 ticks per frame"
    else:
        assert listing.field("Division").comment == f"{mid.ticks_per_beat} ticks per quarter note"

    events = [l for l in listing.lines if l.type == "EVENT"]
    summaries = [l for l in listing.lines if l.type == "events"]
    for (offset, kind, length), track in zip(found[1:], mid.tracks):
        start, end = offset + 8, offset + 8 + length
        mine = [l for l in events if start <= l.offset < end]
        assert len(mine) == min(len(track), EVENT_LIMIT)
        at = start
        for line, msg in zip(mine, track):
            assert line.offset == at
            shown = bytes.fromhex(line.value.replace(" ", "").replace("...", ""))
            assert data[at:at + len(shown)] == shown
            delta, _, text = line.comment.partition(", ")
            assert delta == f"delta {msg.time}"
            head, tail = describe(msg)
            assert text.startswith(head) and tail in text, (text, msg)
            if "..." in line.value:
                break
            at += len(shown)
        rest = [l for l in summaries if start <= l.offset < end]
        if len(track) > EVENT_LIMIT:
            assert len(rest) == 1
            assert rest[0].comment == f"{len(track) - EVENT_LIMIT} more events, {end - rest[0].offset} bytes"
            assert rest[0].name == f"Event[{EVENT_LIMIT}..{len(track) - 1}]"
        else:
            assert not rest


def test_running_status_is_marked(made):
    listing = run("midi", made["format1.mid"])
    notes = [l for l in listing.lines if l.type == "EVENT" and "note_on" in (l.comment or "")]
    # The first note carries its status byte; the ones after it reuse it.
    assert "(running status)" not in notes[0].comment
    assert all("(running status)" in l.comment for l in notes[1:])


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "midi.lua", data), name
        count = 200 if full else 8
        assert_survives_damage("midi", data, tmp_path, cuts=count, flips=count)
