"""The qcow2 template against qemu-img (info, map, check, snapshot) on
images qemu-img and qemu-io make: versions 2 and 3, written, zeroed and
compressed clusters, snapshots, a backing file, extended L2 entries, zstd
compression, 1- and 64-bit refcounts and LUKS encryption."""
import json
import shutil
import struct

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("qemu-img") and shutil.which("qemu-io")),
                                reason="qemu-img and qemu-io (qemu-utils) are needed")

TEMPLATE = ROOT / "templates" / "qcow2.lua"
WRITES = ["write -P 0x41 0 1M", "write -P 0x42 8M 64k", "write -z 16M 128k", "write -P 0x43 40M 4k"]


def qemu_io(path, *commands, options=()):
    args = ["qemu-io", *options]
    for c in commands:
        args += ["-c", c]
    tool(*args, path)


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("qcow2")
    made = {}

    def create(name, size="64M", *options):
        path = tmp / f"{name}.qcow2"
        tool("qemu-img", "create", "-q", "-f", "qcow2", *options, path, size)
        made[name] = path
        return path

    qemu_io(create("v3"), *WRITES)
    tool("qemu-img", "snapshot", "-c", "before", made["v3"])
    qemu_io(made["v3"], "write -P 0x44 0 64k")
    tool("qemu-img", "snapshot", "-c", "after", made["v3"])
    qemu_io(create("v2", "64M", "-o", "compat=0.10,cluster_size=4096"), *WRITES)
    base = create("base", "32M")
    qemu_io(base, "write -P 0x51 0 2M")
    qemu_io(create("overlay", "32M", "-b", base, "-F", "qcow2"), "write -P 0x52 1M 64k")
    qemu_io(create("extended", "32M", "-o", "extended_l2=on,cluster_size=128k"), "write -P 1 4k 4k", "write -z 256k 64k")
    qemu_io(create("zstd", "16M", "-o", "compression_type=zstd,lazy_refcounts=on,refcount_bits=64"), "write -P 7 0 256k")
    qemu_io(create("refcount1", "16M", "-o", "refcount_bits=1,cluster_size=512"), "write -P 8 0 8k")
    raw = tmp / "mixed.raw"
    raw.write_bytes(bytes(range(256)) * 4096 * 3 + bytes(1 << 20) + b"compressible text\n" * 100000)
    made["compressed"] = tmp / "compressed.qcow2"
    tool("qemu-img", "convert", "-c", "-O", "qcow2", raw, made["compressed"])
    made["luks"] = tmp / "luks.qcow2"
    # The key derivation times itself first, which fails now and then on a
    # busy machine ("Unable to get accurate CPU usage"): try again.
    for _ in range(5):
        done = tool("qemu-img", "create", "-q", "--object", "secret,id=s0,data=secret", "-f", "qcow2", "-o",
                    "encrypt.format=luks,encrypt.key-secret=s0,encrypt.iter-time=100", made["luks"], "8M",
                    check=False)
        if done.returncode == 0:
            break
    assert done.returncode == 0, done.stderr
    return made


def info(path):
    return json.loads(tool("qemu-img", "info", "-U", "--output=json", path).stdout)


def mapping(path, cluster):
    """{guest cluster offset: host offset or 'compressed' or 'zero'} of the image's own clusters."""
    found = {}
    for run_ in json.loads(tool("qemu-img", "map", "-U", "--output=json", path).stdout):
        if run_["depth"] != 0 or not run_["present"]:
            continue
        for k in range(0, run_["length"], cluster):
            guest = run_["start"] + k
            if run_["zero"]:
                # A cluster written in part reads as zeros after the data.
                found.setdefault(guest - guest % cluster, "zero")
            elif "offset" in run_:
                found[guest - guest % cluster] = run_["offset"] + k - (guest % cluster)
            else:
                found[guest - guest % cluster] = "compressed"
    return found


def listed_mapping(listing):
    found = {}
    for line in listing.lines:
        if line.name and line.name.startswith("L2[") and line.comment.startswith("guest "):
            guest, _, what = line.comment[6:].partition(": ")
            if what.startswith("data at "):
                found[int(guest, 16)] = "zero" if "reads as zeros" in what else int(what[8:].split(",")[0], 16)
            elif what.startswith("reads as zeros") or what.endswith("subclusters read as zeros"):
                found[int(guest, 16)] = "zero"
            elif what.startswith("compressed"):
                found[int(guest, 16)] = "compressed"
    return found


def test_header_matches_qemu_img_info(images):
    for name, path in images.items():
        i = info(path)
        listing = run("qcow2", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        specific = i["format-specific"]["data"]
        assert listing.field("Size").number_value() == i["virtual-size"], name
        assert 2 ** listing.field("ClusterBits").number_value() == i["cluster-size"]
        assert listing.field("Version").number_value() == (2 if specific["compat"] == "0.10" else 3)
        if specific["compat"] != "0.10":
            assert 2 ** listing.field("RefcountOrder").number_value() == specific["refcount-bits"], name
        if specific.get("compression-type") == "zstd":
            assert listing.field("CompressionType").comment == "zstd"
        assert ("lazy refcounts" in (listing.named("CompatibleFeatures") or [listing.lines[0]])[0].text) \
            == bool(specific.get("lazy-refcounts")), name
        assert listing.field("CryptMethod").comment == ("LUKS" if "encrypt" in specific else "none")
        if "backing-filename" in i:
            assert listing.field("BackingFileName").value == f'"{i["backing-filename"]}"'
            formats = [l for l in listing.named("Name") if l.value == '"qcow2"']
            assert formats and i["backing-filename-format"] == "qcow2"


def test_cluster_mapping_matches_qemu_img_map(images):
    for name, path in images.items():
        if name == "luks":
            continue            # qemu-img map needs the key
        cluster = info(path)["cluster-size"]
        listing = run("qcow2", path, "-D", "limit=all")
        assert listed_mapping(listing) == mapping(path, cluster), name


def test_refcounts_match_qemu_img_check(images):
    for name in ["v2", "compressed", "zstd", "refcount1", "extended"]:
        path = images[name]
        check = json.loads(tool("qemu-img", "check", "--output=json", path, check=False).stdout)
        assert check["check-errors"] == 0
        cluster = info(path)["cluster-size"]
        listing = run("qcow2", path, "-D", "limit=all")
        in_use = sum(int(l.comment.rsplit(", ", 1)[1].split()[0]) for l in listing.lines
                     if l.name and l.name.startswith("Refcount[") and "clusters in use" in l.comment)
        # Every cluster up to the image's end is in use here (no holes).
        assert in_use * cluster == check["image-end-offset"], name
        data = [l for l in listing.lines if l.name and l.name.startswith("L2[")
                and ("data at" in l.comment or "compressed at" in l.comment)]
        assert len(data) == check["allocated-clusters"], name


def test_snapshots_match_qemu_img(images):
    listing = run("qcow2", images["v3"])
    expected = info(images["v3"])["snapshots"]
    snapshots = blocks(listing, "Snapshot[")
    assert [(s.field("IdStr").value, s.field("Name").value) for s in snapshots] == \
        [(f'"{e["id"]}"', f'"{e["name"]}"') for e in expected]
    assert [s.field("DateSec").number_value() for s in snapshots] == [e["date-sec"] for e in expected]
    assert [s.field("DiskSize").number_value() for s in snapshots] == [64 << 20] * 2


def test_encryption_header_extension(images):
    listing = run("qcow2", images["luks"])
    extension = [b for b in blocks(listing, "Extension[") if b.header.comment == "full disk encryption header"][0]
    offset = extension.field("Offset").number_value()
    assert images["luks"].read_bytes()[offset:offset + 6] == b"LUKS\xba\xbe"
    assert listing.containing("the image is encrypted")


@pytest.mark.parametrize("case,warning", [
    ("truncated", "past the end of the file"),
    ("l1 offset", "the L1 table runs past the end of the file"),
    ("l1 too small", "the disk size needs"),
    ("misaligned L2", "not on a cluster boundary"),
    ("unknown feature", "unknown incompatible features"),
])
def test_damage_is_named(images, tmp_path, case, warning):
    data = bytearray(images["v3"].read_bytes())
    l1 = struct.unpack(">Q", data[40:48])[0]
    if case == "truncated":
        data = data[:len(data) - 70000]
    elif case == "l1 offset":
        data[40:48] = struct.pack(">Q", len(data) + 65536)
    elif case == "l1 too small":
        data[24:32] = struct.pack(">Q", 1 << 40)
    elif case == "misaligned L2":
        data[l1 + 6] |= 0x02
    else:
        data[72:80] = struct.pack(">Q", 1 << 20)
    changed = tmp_path / "changed.qcow2"
    changed.write_bytes(bytes(data))
    listing = run("qcow2", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_limit_sums_up_entries(images):
    listing = run("qcow2", images["compressed"], "-D", "limit=5")
    assert len([l for l in listing.lines if l.name and l.name.startswith("L2[")]) == 5
    assert listing.containing("more used entries not listed (-D limit=all lists them)")


def test_detection_picks_qcow2(images):
    for name, path in images.items():
        assert signatures.picked(path) == "qcow2", name


@pytest.mark.parametrize("name", ["v3", "v2", "extended"])
def test_survives_damage(images, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("qcow2", images[name].read_bytes(), tmp_path, cuts=count, flips=count)
