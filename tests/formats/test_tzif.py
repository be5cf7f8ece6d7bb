"""The tzif template against Python's zoneinfo reader and zdump, on the
system's time-zone files (tzdata, with and without leap seconds) and on
files zic compiles here (fat and slim, with leap seconds)."""
import shutil
import struct
from datetime import datetime
from pathlib import Path
from zoneinfo import _common

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool, unquote
import signatures

ZONEINFO = Path("/usr/share/zoneinfo")
pytestmark = pytest.mark.skipif(not shutil.which("zic") or not (ZONEINFO / "Europe" / "Berlin").exists(),
                                reason="zic and tzdata are needed")

TEMPLATE = ROOT / "templates" / "tzif.lua"

SYSTEM = ["Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "UTC",
          "right/Europe/Berlin"]

SOURCE = """\
Rule	Demo	1990	max	-	Mar	lastSun	2:00	1:00	D
Rule	Demo	1990	max	-	Oct	lastSun	3:00	0	S
Zone	Test/Demo	0:10:30	-	LMT	1900
			1:00	Demo	DE%sT
"""


@pytest.fixture(scope="module")
def zones(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("tzif")
    source = tmp / "demo.zi"
    source.write_text(SOURCE)
    made = {name: ZONEINFO / name for name in SYSTEM}
    for name, options in [("zic-fat", ["-b", "fat"]), ("zic-slim", ["-b", "slim"]),
                          ("zic-leap", ["-b", "fat", "-L", ZONEINFO / "leapseconds"])]:
        out = tmp / name
        tool("zic", *options, "-d", out, source)
        made[name] = out / "Test" / "Demo"
    return made


def data_block(listing, name):
    return blocks(listing, name)[0]


def check_block(block, expected):
    """One data block against (transitions, type indices, types) from zoneinfo."""
    times, indices, offsets, dst, abbrs = expected
    assert [l.number_value() for l in block.starting("Time[")] == times
    assert [l.number_value() for l in block.starting("Type[")][:len(indices)] == indices
    types = block.blocks("LocalTimeType[")
    assert [t.field("UtOffset").number_value() for t in types] == offsets
    assert [t.field("IsDst").number_value() for t in types] == dst
    assert [t.field("DesignationIndex").comment for t in types] == [f'"{a}"' for a in abbrs]


def zoneinfo_data(path):
    with open(path, "rb") as f:
        idx, times, utcoff, isdst, abbr, tz = _common.load_data(f)
    return list(times), list(idx), list(utcoff), list(isdst), list(abbr), tz


def test_data_matches_zoneinfo(zones):
    for name, path in zones.items():
        listing = run("tzif", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        *expected, tz = zoneinfo_data(path)
        check_block(data_block(listing, "Data64"), expected)
        assert unquote(listing.field("TzString").value) == tz, name
        assert listing.lines[-1].offset == path.stat().st_size


def test_version_one_block_matches_zoneinfo(zones, tmp_path):
    # Version 1 readers see only the first block: the header's version
    # byte turned to 0 and the file cut after it makes one.
    for name in ["Europe/Berlin", "zic-fat", "right/Europe/Berlin"]:
        data = bytearray(zones[name].read_bytes())
        isut, isstd, leap, time, typ, char = struct.unpack(">6I", data[20:44])
        data[4] = 0
        end = 44 + time * 5 + typ * 6 + char + leap * 8 + isstd + isut
        v1 = tmp_path / "v1"
        v1.write_bytes(bytes(data[:end]))
        listing = run("tzif", v1)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        *expected, _ = zoneinfo_data(v1)
        check_block(data_block(listing, "Data32"), expected)
        assert not listing.named("Header64")


def test_transitions_agree_with_zdump(zones):
    # zdump -v prints each transition as the UT second before it and the one at it.
    done = tool("zdump", "-v", "-c", "2000,2003", zones["zic-fat"], env={"TZ": "UTC"})
    at = [l.split()[1:6] for l in done.stdout.decode().splitlines() if "isdst=" in l][1::2]
    expected = {datetime.strptime(" ".join(f), "%a %b %d %H:%M:%S %Y").strftime("%Y-%m-%d %H:%M:%S UTC")
                for f in at}
    listing = run("tzif", zones["zic-fat"])
    dates = {l.comment for l in data_block(listing, "Data64").starting("Time[")}
    assert len(expected) == 6 and expected <= dates


def test_leap_seconds(zones):
    listing = run("tzif", zones["zic-leap"])
    leaps = data_block(listing, "Data64").blocks("Leap[")
    assert len(leaps) == listing.named("LeapCount")[1].number_value() >= 27
    assert leaps[0].field("Occurrence").comment == "1972-07-01 00:00:00 UTC"
    assert [l.field("Correction").number_value() for l in leaps] == list(range(1, len(leaps) + 1))


@pytest.mark.parametrize("case,warning", [
    ("type index", "no such type"),
    ("order", "not after the one before"),
    ("cut", "the 64-bit data needs"),
    ("footer", "the TZ string has no closing newline"),
    ("counts", "IsStdCount is neither 0 nor TypeCount"),
])
def test_damage_is_named(zones, tmp_path, case, warning):
    data = bytearray(zones["Europe/Berlin"].read_bytes())
    isut, isstd, leap, time, typ, char = struct.unpack(">6I", data[20:44])
    second = 44 + time * 5 + typ * 6 + char + leap * 8 + isstd + isut
    times = second + 44
    if case == "type index":
        data[44 + time * 4] = typ
    elif case == "order":
        data[times + 8:times + 16] = data[times:times + 8]
    elif case == "cut":
        data = data[:second + 60]
    elif case == "footer":
        data = data[:-1]
    else:
        data[24:28] = struct.pack(">I", typ + 1)
    changed = tmp_path / "changed"
    changed.write_bytes(bytes(data))
    listing = run("tzif", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_tzif(zones):
    for name, path in zones.items():
        assert signatures.picked(path) == "tzif", name


@pytest.mark.parametrize("name", ["Europe/Berlin", "zic-leap"])
def test_survives_damage(zones, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("tzif", zones[name].read_bytes(), tmp_path, cuts=count, flips=count)
