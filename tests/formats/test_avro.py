"""The avro template against python3-avro's reader (metadata, sync marker,
the number of objects) and zlib (what each deflate block inflates to), on
container files python3-avro writes with the null and deflate codecs,
flushed into many blocks."""
import json
import zlib

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run
import signatures

avro = pytest.importorskip("avro")
import avro.datafile  # noqa: E402
import avro.io  # noqa: E402
import avro.schema  # noqa: E402

SCHEMA = {"type": "record", "name": "Reading", "fields": [
    {"name": "i", "type": "int"}, {"name": "s", "type": "string"},
    {"name": "tags", "type": {"type": "array", "items": "string"}}, {"name": "v", "type": ["null", "double"]}]}


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("avro")
    schema = avro.schema.parse(json.dumps(SCHEMA))
    files = {}
    for codec, every in [("null", 20), ("deflate", 25), ("deflate", 10000)]:
        name = f"{codec}-{every}"
        with open(folder / f"{name}.avro", "wb") as out:
            writer = avro.datafile.DataFileWriter(out, avro.io.DatumWriter(), schema, codec=codec)
            writer.set_meta("user.note", b"written for the avro template test")
            for i in range(300):
                writer.append({"i": i, "s": "x" * (i % 13), "tags": ["a"] * (i % 3), "v": i / 7 if i % 2 else None})
                if i % every == every - 1:
                    writer.flush()
            writer.close()
        files[name] = folder / f"{name}.avro"
    return files


@pytest.mark.parametrize("name", ["null-20", "deflate-25", "deflate-10000"])
def test_matches_the_avro_reader(made, name):
    path = made[name]
    data = path.read_bytes()
    listing = run("avro", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    with open(path, "rb") as f:
        reader = avro.datafile.DataFileReader(f, avro.io.DatumReader())
        meta, sync, records = dict(reader.meta), reader.sync_marker, sum(1 for _ in reader)
    entries = {l.name: l for l in listing.headers() if l.level == 1}
    assert set(entries) == set(meta)
    assert listing.field("Schema").value.startswith('"{')
    assert json.loads(meta["avro.schema"]) == SCHEMA
    values = {l.name: listing.lines[listing.lines.index(l) + 4].value for l in entries.values()}
    assert values["user.note"] == f'"{meta["user.note"].decode()}"'
    assert values["avro.codec"] == f'"{meta["avro.codec"].decode()}"'
    assert listing.field("Sync[16]").value == " ".join(f"{b:02X}" for b in sync)
    counts = [l.number_value() for l in listing.named("ObjectCount")]
    assert sum(counts) == records == 300
    assert listing.containing(f"{records} objects in {len(counts)} blocks")
    for block in [l for l in listing.lines if (l.name or "").startswith("Data[")]:
        size = int(block.name[5:-1])
        if name.startswith("deflate"):
            inflated = zlib.decompressobj(-15).decompress(data[block.offset:block.offset + size])
            assert block.comment.startswith(f"deflate data, inflates to {len(inflated)} bytes")
        assert data[block.offset + size:block.offset + size + 16] == sync


def test_limit_keeps_the_last_block(made):
    listing = run("avro", made["null-20"], "-D", "limit=2")
    blocks = [l.name for l in listing.headers() if (l.name or "").startswith("Block[")]
    assert blocks == ["Block[0]", "Block[1]", "Block[14]"]
    assert listing.field("Block[2..13]").comment == "12 blocks not listed (-D limit=all lists them)"


def test_wrong_sync_and_broken_deflate_are_shown(made, tmp_path):
    data = bytearray(made["deflate-25"].read_bytes())
    listing = run("avro", made["deflate-25"])
    syncs = listing.named("Sync[16]")
    data[syncs[2].offset] ^= 0xFF
    block = [l for l in listing.lines if (l.name or "").startswith("Data[")][3]
    data[block.offset:block.offset + 4] = b"\xff\xff\xff\xff"
    (tmp_path / "bad.avro").write_bytes(bytes(data))
    listing = run("avro", tmp_path / "bad.avro")
    assert_clean(listing)
    assert listing.named("Sync[16]")[2].comment == "differs from the header's sync marker"
    assert [l for l in listing.lines if (l.name or "").startswith("Data[")][3].has_style(9)


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "avro.lua", data), name
        assert signatures.picked(path) == "avro", name
        count = 120 if full else 8
        assert_survives_damage("avro", data, tmp_path, cuts=count, flips=count)
