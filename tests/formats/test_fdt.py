"""The fdt template against libfdt (python3-libfdt) and fdtdump on device
tree blobs that dtc compiles (versions 17 and 16, reserved memory, padding)
and FIT images that U-Boot's mkimage makes (embedded and external data)."""
import re
import shutil
import struct

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

libfdt = pytest.importorskip("libfdt")
pytestmark = pytest.mark.skipif(not shutil.which("dtc"), reason="dtc (device-tree-compiler) is needed")

TEMPLATE = ROOT / "templates" / "fdt.lua"
DTS = """/dts-v1/;
/memreserve/ 0x10000000 0x4000;
/memreserve/ 0x20000000 0x100;
/ {
    model = "Test board";
    compatible = "acme,board", "acme,soc";
    #address-cells = <1>;
    #size-cells = <1>;
    memory@80000000 { device_type = "memory"; reg = <0x80000000 0x10000000>; };
    soc {
        #address-cells = <1>;
        #size-cells = <1>;
        uart0: serial@1000 { compatible = "ns16550a"; reg = <0x1000 0x100>; status = "okay";
                             bytes = [01 02 03]; empty-prop; };
    };
    chosen { bootargs = "console=ttyS0"; stdout-path = &uart0; };
};
"""
ITS = """/dts-v1/;
/ {
    description = "Test FIT";
    #address-cells = <1>;
    images {
        kernel-1 {
            description = "kernel"; data = /incbin/("kernel.bin");
            type = "kernel"; arch = "arm"; os = "linux"; compression = "none";
            load = <0x80008000>; entry = <0x80008000>;
            hash-1 { algo = "sha1"; };
        };
        fdt-1 { description = "dtb"; data = /incbin/("board.dtb"); type = "flat_dt"; arch = "arm"; compression = "none"; };
    };
    configurations { default = "conf-1"; conf-1 { kernel = "kernel-1"; fdt = "fdt-1"; }; };
};
"""


@pytest.fixture(scope="module")
def blobs(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("fdt")
    (tmp / "board.dts").write_text(DTS)
    made = {}
    for name, options in [("v17", []), ("v16", ["-V", "16"]), ("padded", ["-p", "512", "-a", "8"])]:
        made[name] = tmp / f"{name}.dtb"
        tool("dtc", "-q", "-I", "dts", "-O", "dtb", *options, "-o", made[name], tmp / "board.dts")
    (tmp / "board.dtb").write_bytes(made["v17"].read_bytes())
    (tmp / "kernel.bin").write_bytes(bytes(range(256)) * 20)
    (tmp / "fit.its").write_text(ITS)
    if shutil.which("mkimage"):
        for name, options in [("fit", []), ("fit-external", ["-E"])]:
            made[name] = tmp / f"{name}.itb"
            tool("mkimage", *options, "-f", tmp / "fit.its", made[name], cwd=tmp)
    return made


def libfdt_tree(path):
    """[(depth, 'node', name) or (depth, 'prop', name, value)] in blob order."""
    fdt = libfdt.Fdt(path.read_bytes())
    out = []

    def walk(node, depth):
        out.append((depth, "node", fdt.get_name(node) or "/"))
        prop = fdt.first_property_offset(node, libfdt.QUIET_NOTFOUND)
        while prop >= 0:
            p = fdt.get_property_by_offset(prop)
            out.append((depth + 1, "prop", p.name, bytes(p)))
            prop = fdt.next_property_offset(prop, libfdt.QUIET_NOTFOUND)
        child = fdt.first_subnode(node, libfdt.QUIET_NOTFOUND)
        while child >= 0:
            walk(child, depth + 1)
            child = fdt.next_subnode(child, libfdt.QUIET_NOTFOUND)
    walk(0, 0)
    return out


def listed_tree(listing, data):
    """The same from the listing: nodes and properties by fold level; values
    read back from the file at the Value line's offset."""
    structure = blocks(listing, "Structure")[0]
    base = structure.header.level + 1
    out = []
    for line in structure.lines:
        if line.header and line.type == "node":
            out.append((line.level - base, "node", line.name))
        elif line.header and line.type == "property":
            length = 0
            inner = [l for l in structure.lines if l.offset > line.offset and l.name == "Length"][0]
            length = inner.number_value()
            start = inner.offset + 8
            out.append((line.level - base, "prop", line.name, data[start:start + length]))
    return out


def test_tree_matches_libfdt(blobs):
    for name, path in blobs.items():
        listing = run("fdt", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        assert listed_tree(listing, path.read_bytes()) == libfdt_tree(path), name
        fdt = libfdt.Fdt(path.read_bytes())
        assert listing.field("TotalSize").number_value() == fdt.totalsize()
        assert listing.field("Version").number_value() == fdt.version()
        assert listing.field("OffDtStruct").number_value() == fdt.off_dt_struct()


def test_values_shown_as_fdtdump_shows_them(blobs):
    text = tool("fdtdump", blobs["v17"]).stdout.decode()
    listing = run("fdt", blobs["v17"])
    shown = {}
    for block in blocks(listing, ""):
        if block.header.type == "property" and block.named("Value"):
            value = block.field("Value")
            shown.setdefault(block.header.name, value.comment or value.value)
    for prop, value in [("model", '"Test board"'), ("compatible", '"acme,board", "acme,soc"'),
                        ("reg", "<0x80000000 0x10000000>"), ("bytes", "[01 02 03]")]:
        assert f"{prop} = {value};" in text
        assert shown[prop] == value, prop
    reserved = re.findall(r"/memreserve/ (0x[0-9a-f]+) (0x[0-9a-f]+);", text)
    entries = blocks(listing, "Entry[")
    assert [(int(a, 16), int(s, 16)) for a, s in reserved] == \
        [(e.field("Address").number_value(), e.field("Size").number_value()) for e in entries]


def test_fit_external_data(blobs):
    if "fit-external" not in blobs:
        pytest.skip("mkimage (u-boot-tools) is needed")
    path = blobs["fit-external"]
    listing = run("fdt", path)
    data = path.read_bytes()
    total = listing.field("TotalSize").number_value()
    trailing = listing.field("Trailing")
    assert trailing.offset == total
    # data-offset counts from the blob's end, rounded up to 4 bytes.
    offsets = [b for b in blocks(listing, "") if b.header.type == "property" and b.header.name == "data-offset"]
    first = int(offsets[0].field("Value").value[1:-1], 16)
    assert data[(total + 3) // 4 * 4 + first:][:5120] == bytes(range(256)) * 20


@pytest.mark.parametrize("case,warning", [
    ("total size", "more than the file's"),
    ("token", "unknown token"),
    ("property length", "runs past the structure block"),
    ("name offset", "outside the strings block"),
    ("cut", "no end token"),
])
def test_damage_is_named(blobs, tmp_path, case, warning):
    data = bytearray(blobs["v17"].read_bytes())
    struct_at = struct.unpack(">I", data[8:12])[0]
    if case == "total size":
        data[4:8] = struct.pack(">I", len(data) + 100)
    elif case == "token":
        data[struct_at + 8:struct_at + 12] = struct.pack(">I", 7)
    elif case == "property length":
        data[struct_at + 12:struct_at + 16] = struct.pack(">I", 5000)
    elif case == "name offset":
        data[struct_at + 16:struct_at + 20] = struct.pack(">I", 4000)
    else:
        data[36:40] = struct.pack(">I", 100)
    changed = tmp_path / "changed.dtb"
    changed.write_bytes(bytes(data))
    listing = run("fdt", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_fdt(blobs):
    for name, path in blobs.items():
        assert signatures.picked(path) == "fdt", name


@pytest.mark.parametrize("name", ["v17", "padded"])
def test_survives_damage(blobs, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("fdt", blobs[name].read_bytes(), tmp_path, cuts=count, flips=count)
