"""The androidboot template against unpack_bootimg and abootimg on boot
images mkbootimg (header versions 0 to 3, vendor boot) and abootimg make:
the sections it extracts must lie where the listing shows them."""
import random
import re
import shutil
import struct

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("mkbootimg") and shutil.which("unpack_bootimg")),
                                reason="mkbootimg and unpack_bootimg (mkbootimg) are needed")

TEMPLATE = ROOT / "templates" / "androidboot.lua"
SECTIONS = {"kernel": "Kernel", "ramdisk": "Ramdisk", "second": "Second", "dtb": "Dtb",
            "vendor_ramdisk": "VendorRamdisk"}


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("boot")
    rng = random.Random(3)
    parts = {}
    for name, size in [("kernel", 30000), ("ramdisk", 12000), ("second", 5000), ("dtb", 3000)]:
        parts[name] = tmp / name
        parts[name].write_bytes(rng.randbytes(size))
    k, r, s, d = (str(parts[n]) for n in ("kernel", "ramdisk", "second", "dtb"))
    made = {}
    for name, args in [
        ("v0", ["--second", s, "--cmdline", "console=ttyS0 quiet", "--board", "myboard",
                "--os_version", "12.0.0", "--os_patch_level", "2023-05", "--header_version", "0"]),
        ("v1", ["--header_version", "1", "--pagesize", "4096", "--base", "0x80000000"]),
        ("v2", ["--dtb", d, "--header_version", "2", "--pagesize", "8192", "--cmdline", "x" * 700]),
        ("v3", ["--header_version", "3", "--cmdline", "abc", "--os_version", "13.1.2"]),
    ]:
        made[name] = tmp / f"{name}.img"
        tool("mkbootimg", "--kernel", k, "--ramdisk", r, *args, "-o", made[name])
    # unpack_bootimg takes a vendor header to fill one page, which its 2108
    # bytes do only from 4 KiB pages on.
    made["vendor"] = tmp / "vendor.img"
    tool("mkbootimg", "--vendor_boot", made["vendor"], "--vendor_ramdisk", r, "--dtb", d, "--header_version", "3",
         "--vendor_cmdline", "vendor args", "--board", "vboard", "--pagesize", "4096")
    made["vendor-2k"] = tmp / "vendor-2k.img"
    tool("mkbootimg", "--vendor_boot", made["vendor-2k"], "--vendor_ramdisk", r, "--dtb", d, "--header_version", "3")
    if shutil.which("abootimg"):
        made["abootimg"] = tmp / "abootimg.img"
        tool("abootimg", "--create", made["abootimg"], "-k", k, "-r", r, "-c", "cmdline = hello abootimg",
             "-c", "pagesize = 0x1000", "-c", "name = abname")
    return made


def unpacked(path, tmp):
    out = tmp / (path.stem + "-out")
    text = tool("unpack_bootimg", "--boot_img", path, "--out", out).stdout.decode()
    return dict(re.findall(r"^([^:\n]+): ?(.*)$", text, re.M)), out


def test_headers_and_sections_match_unpack_bootimg(images, tmp_path):
    for name, path in images.items():
        listing = run("androidboot", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        if name == "vendor-2k":
            continue
        fields, out = unpacked(path, tmp_path)
        data = path.read_bytes()
        found = 0
        for file, section in SECTIONS.items():
            part = out / file
            if part.exists() and part.stat().st_size:
                line = listing.field(section)
                assert data[line.offset:line.offset + part.stat().st_size] == part.read_bytes(), (name, section)
                found += 1
        assert found >= 2, name
        for label, field in [("kernel_size", "KernelSize"), ("ramdisk size", "RamdiskSize"),
                             ("page size", "PageSize"), ("boot image header version", "HeaderVersion"),
                             ("vendor boot image header version", "HeaderVersion"), ("dtb size", "DtbSize"),
                             ("kernel load address", "KernelAddr"), ("vendor ramdisk size", "VendorRamdiskSize")]:
            if label in fields and listing.named(field):
                assert listing.field(field).number_value() == int(fields[label], 0), (name, field)
        for label, field in [("command line args", "Cmdline"), ("product name", "Name"),
                             ("vendor command line args", "Cmdline")]:
            if label in fields and fields[label] and listing.named(field):
                assert listing.field(field).value == f'"{fields[label]}"', (name, field)
        if "os version" in fields and listing.named("OsVersion") and fields["os version"] != "0.0.0":
            assert listing.field("OsVersion").comment.startswith(fields["os version"] + ", patch level "
                                                                   + fields["os patch level"])


def test_vendor_header_over_two_pages(images):
    # With 2 KiB pages the 2108-byte header takes two pages before the ramdisk.
    listing = run("androidboot", images["vendor-2k"])
    data = images["vendor-2k"].read_bytes()
    dtb = (images["vendor-2k"].parent / "dtb").read_bytes()
    assert listing.field("VendorRamdisk").offset == 4096
    assert listing.field("Dtb").offset == data.find(dtb) == 16384


def test_image_id(images):
    for name in ["v0", "v1", "v2"]:
        assert run("androidboot", images[name]).containing("the image id matches the sections' SHA-1"), name
    if "abootimg" in images:
        listing = run("androidboot", images["abootimg"])
        assert listing.containing("the image id is not set")
        info = tool("abootimg", "-i", images["abootimg"]).stdout.decode()
        assert listing.field("Name").value == '"' + re.search(r'Boot Name = "(.*)"', info).group(1) + '"'
        assert listing.field("PageSize").number_value() == int(re.search(r"page size\s+= (\d+)", info).group(1))


@pytest.mark.parametrize("case,warning", [
    ("id", "the image id does not match"),
    ("cut", "cut short"),
    ("kernel size", "lies past the end of the file"),
    ("page size", "not 2, 4, 8 or 16 KiB"),
])
def test_damage_is_named(images, tmp_path, case, warning):
    data = bytearray(images["v0"].read_bytes())
    if case == "id":
        data[2048 + 100] ^= 1
    elif case == "cut":
        data = data[:40000]
    elif case == "kernel size":
        data[8:12] = struct.pack("<I", 1 << 20)
    else:
        data[36:40] = struct.pack("<I", 1000)
    changed = tmp_path / "changed.img"
    changed.write_bytes(bytes(data))
    listing = run("androidboot", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_androidboot(images):
    for name, path in images.items():
        assert signatures.picked(path) == "androidboot", name


@pytest.mark.parametrize("name", ["v2", "vendor"])
def test_survives_damage(images, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("androidboot", images[name].read_bytes(), tmp_path, cuts=count, flips=count)
