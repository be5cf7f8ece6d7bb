"""The ntfs template against ntfs-3g's ntfsinfo and ntfsls on volumes mkntfs
makes, with files that ntfscp copies in: cluster and sector sizes, labels,
a resident and a non-resident file, enough names to need index records."""
import re
import shutil
import subprocess

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("mkntfs") and shutil.which("ntfsinfo")),
                                reason="mkntfs, ntfsinfo, ntfsls and ntfscp (ntfs-3g) are needed")

TEMPLATE = ROOT / "templates" / "ntfs.lua"
CASES = {
    "default": ["-L", "Volume1"],
    "small-clusters": ["-c", "512", "-L", "Small"],
    "large-clusters": ["-c", "65536"],
    "4k-sectors": ["-s", "4096", "-c", "4096", "-L", "Sectors4K"],
}


@pytest.fixture(scope="module")
def volumes(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("ntfs")
    small = tmp / "small.txt"
    small.write_text("hello\n")
    big = tmp / "big.bin"
    big.write_bytes(bytes(range(256)) * 400)
    made = {}
    for name, options in CASES.items():
        path = made[name] = tmp / f"{name}.img"
        with open(path, "wb") as f:
            f.truncate(48 << 20)
        tool("mkntfs", "-F", "-Q", "-q", *options, path)
        tool("ntfscp", "-q", path, small, "/hello.txt")
        tool("ntfscp", "-q", path, big, "/big.bin")
        if name == "default":
            for i in range(40):
                tool("ntfscp", "-q", path, small, f"/file-{i:02}.txt")
    return made


def ntfsinfo(path):
    text = tool("ntfsinfo", "-m", path).stdout.decode()
    get = lambda label: re.search(label + r":[ \t]*(.*)", text).group(1).strip()
    return {"name": get("Volume Name"), "version": get("Volume Version"), "sector": int(get("Sector Size")),
            "cluster": int(get("Cluster Size")), "index": int(get("Index Block Size")),
            "clusters": int(get("Volume Size in Clusters")), "record": int(get("MFT Record Size")),
            "mft": int(get("LCN of Data Attribute for FILE_MFT")),
            "mirror": int(get("LCN of Data Attribute for File_MFTMirr"))}


def test_volume_matches_ntfsinfo(volumes):
    for name, path in volumes.items():
        listing = run("ntfs", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        info = ntfsinfo(path)
        boot = blocks(listing, "BootSector")[0]
        sector = boot.field("BytesPerSector").number_value()
        assert sector == info["sector"], name
        assert sector * boot.field("SectorsPerCluster").number_value() == info["cluster"]
        assert boot.field("MftCluster").number_value() == info["mft"]
        assert boot.field("MftMirrCluster").number_value() == info["mirror"]
        assert boot.field("ClustersPerFileRecord").comment.startswith(f"{info['record'] / 1024:.1f} KiB") \
            or boot.field("ClustersPerFileRecord").comment.startswith(f"{info['record']} bytes")
        assert listing.containing(f'volume "{info["name"]}", NTFS {info["version"]}'), name
        assert blocks(listing, "BackupBootSector")[0].field("Signature").value == "0xaa55"
        # Every record in use passes its update sequence check.
        records = [b for b in blocks(listing, "Record[") if b.named("UpdateSequenceArray")]
        assert len(records) > 16 and all(r.field("UpdateSequenceArray").comment.startswith("every 512 bytes")
                                         for r in records)


def test_root_directory_matches_ntfsls(volumes):
    for name, path in volumes.items():
        listing = run("ntfs", path)
        names = tool("ntfsls", "-a", "-s", path).stdout.decode().split()
        root = blocks(listing, "Record[5]")[0]
        listed = [l.value[1:-1] for b in [root] + blocks(listing, "RootIndexRecords") for l in b.lines
                  if l.name == "Key" and l.type == "FILE_NAME"]
        # The root's names from its index root and its index records, in
        # collation order, with the DOS names that Windows adds left out.
        assert sorted(set(listed)) == sorted(n for n in names if n not in (".", "..")) + ["."] or \
            sorted(set(listed) - {"."}) == sorted(n for n in names if n not in (".", "..")), name
        assert root.header.comment.startswith('". (root directory)"')


def test_file_records_match_ntfsinfo(volumes):
    path = volumes["default"]
    listing = run("ntfs", path)
    for file, size in [("big.bin", 102400), ("hello.txt", 6)]:
        text = tool("ntfsinfo", "-F", "/" + file, path).stdout.decode()
        inode = int(re.search(r"Dumping Inode (\d+)", text).group(1))
        record = blocks(listing, f"Record[{inode}]")[0]
        assert record.header.comment == f'"{file}"'
        assert record.field("Name").value == f'"{file}"'
        data = [b for b in record.blocks("Attribute") if b.header.comment.startswith("$DATA")][0]
        if "non-resident" in data.header.comment:
            assert data.field("DataSize").number_value() == size
            runs = data.starting("Run[")
            assert sum(int(r.value.split()[0]) for r in runs) * 4096 == data.field("AllocatedSize").number_value()
            first = int(runs[0].comment.split()[1])
            assert path.read_bytes()[first * 4096:first * 4096 + size] == bytes(range(256)) * 400
        else:
            assert data.field("ValueLength").number_value() == size


@pytest.mark.parametrize("case,warning", [
    ("fixup", "do not end in the update sequence number"),
    ("backup", "the backup boot sector differs"),
    ("cut", "the volume has"),
    ("mirror", "$MFTMirr's first record differs"),
    ("attribute length", "does not fit the record"),
])
def test_damage_is_named(volumes, tmp_path, case, warning):
    data = bytearray(volumes["default"].read_bytes())
    mft = 4 * 4096
    if case == "fixup":
        data[mft + 5 * 1024 + 510] ^= 0xFF
    elif case == "backup":
        data[-512 + 100] ^= 1
    elif case == "cut":
        data = data[:-4096]
    elif case == "mirror":
        data[mft + 100] ^= 1
    else:
        first = data[mft + 3 * 1024 + 20]
        data[mft + 3 * 1024 + first + 4] = 0xF0
    changed = tmp_path / "changed.img"
    changed.write_bytes(bytes(data))
    listing = run("ntfs", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_limit_sums_up_records(volumes):
    listing = run("ntfs", volumes["default"], "-D", "limit=20")
    assert len(blocks(listing, "Record[")) + len([l for l in listing.lines if l.name and
                                                   l.name.startswith("Record[") and not l.header]) == 20
    assert listing.containing("more file records not listed (-D limit=all lists them)")


def test_detection_picks_ntfs(volumes):
    for name, path in volumes.items():
        assert signatures.picked(path) == "ntfs", name


@pytest.mark.parametrize("name", ["default"])
def test_survives_damage(volumes, tmp_path, name, full):
    # The metadata lies in the first 64 KiB (boot sector, MFT); damage those.
    count = 150 if full else 24
    assert_survives_damage("ntfs", volumes[name].read_bytes()[:96 * 1024], tmp_path, cuts=count, flips=count)
