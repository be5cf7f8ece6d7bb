"""The iso9660 template against isoinfo on images made by genisoimage (Rock
Ridge, Joliet, an El Torito boot image) and by xorriso (plain ISO 9660)."""
import re
import shutil

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not (shutil.which("genisoimage") and shutil.which("isoinfo")
                                     and shutil.which("xorriso")),
                                reason="genisoimage (with isoinfo) and xorriso are needed")

TEMPLATE = ROOT / "templates" / "iso9660.lua"
PVD = 16 * 2048


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("iso")
    tree = tmp / "tree"
    (tree / "dir1" / "dir2" / "dir3").mkdir(parents=True)
    (tree / "boot").mkdir()
    (tree / "hello.txt").write_text("hi\n")
    (tree / "dir1" / "A long name here.txt").write_text("x\n")
    (tree / "dir1" / "dir2" / "deep.dat").write_bytes(bytes(5000))
    (tree / "boot" / "boot.img").write_bytes(bytes(range(256)) * 16)
    (tree / "link").symlink_to("hello.txt")
    for i in range(30):
        (tree / "dir1" / f"many-{i:02}.txt").write_text(str(i))
    made = {"genisoimage": tmp / "g.iso", "xorriso": tmp / "x.iso"}
    tool("genisoimage", "-quiet", "-R", "-J", "-V", "FIELDS", "-p", "PREPARER", "-publisher", "PUBLISHER",
         "-A", "APPLICATION", "-b", "boot/boot.img", "-c", "boot/boot.cat", "-no-emul-boot",
         "-boot-load-size", "4", "-o", made["genisoimage"], tree)
    tool("xorriso", "-as", "mkisofs", "-quiet", "-V", "PLAIN", "-o", made["xorriso"], tree)
    return made


def isoinfo(path, *options):
    return tool("isoinfo", "-i", path, *options).stdout.decode("latin-1")


def isoinfo_tree(path, *options):
    """{directory: {name: (extent, size, is directory)}} from isoinfo -l."""
    tree, current = {}, None
    for line in isoinfo(path, "-l", *options).splitlines():
        m = re.match(r"Directory listing of (.*)$", line)
        if m:
            current = tree.setdefault(m.group(1).rstrip("/") or "/", {})
            continue
        m = re.match(r"^([dlcbps-])\S{9}.*?(\d+) \w{3} [ \d]\d \d{4} \[\s*(\d+) \d\d\]  (.*?) ?$", line)
        if m and current is not None:
            name = m.group(4).split(" -> ")[0]
            current[name] = (int(m.group(3)), int(m.group(2)), m.group(1) == "d")
    return tree


def records(listing, kind):
    """{directory path: [(header, {field name: line})]} for one tree kind."""
    out = {}
    lines = listing.lines
    for i, header in enumerate(lines):
        if not header.header or header.type != kind:
            continue
        rows = []
        for j in range(i + 1, len(lines)):
            line = lines[j]
            if line.level <= header.level:
                break
            if line.header and line.level == header.level + 1 and line.name.startswith("Record["):
                fields = {}
                for k in range(j + 1, len(lines)):
                    if lines[k].level <= line.level:
                        break
                    fields.setdefault(lines[k].name, lines[k])
                rows.append((line, fields))
        out[header.name] = rows
    return out


def test_volume_descriptors_match_isoinfo(images):
    path = images["genisoimage"]
    info = dict(re.findall(r"^([A-Z][\w ]+?)(?: is)?: ?(.*?)\s*$", isoinfo(path, "-d"), re.M))
    listing = run("iso9660", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    for name, key, offset in [("SystemIdentifier[32]", "System id", 8), ("VolumeIdentifier[32]", "Volume id", 40),
                              ("PublisherIdentifier[128]", "Publisher id", 318),
                              ("DataPreparerIdentifier[128]", "Data preparer id", 446),
                              ("ApplicationIdentifier[128]", "Application id", 574)]:
        line = listing.field(name)
        assert (line.value, line.offset) == ('"%s"' % info[key], PVD + offset), name
    for name, key, offset in [("VolumeSpaceSize", "Volume size", 80), ("VolumeSetSize", "Volume set size", 120),
                              ("LogicalBlockSize", "Logical block size", 128)]:
        line = listing.field(name)
        assert (line.number_value(), line.offset) == (int(info[key]), PVD + offset), name
    # The supplementary (Joliet) descriptor carries the same texts in UCS-2.
    assert listing.field("VolumeIdentifier[32]", 1).value == '"FIELDS"'
    level = re.search(r"Joliet with UCS level (\d)", isoinfo(path, "-d")).group(1)
    assert listing.field("EscapeSequences[32]").comment == f"Joliet level {level}"
    # El Torito: the catalog's place, and the default entry.
    catalog = int(re.search(r"boot catalog is in sector (\d+)", isoinfo(path, "-d")).group(1))
    boot_record = [h for h in listing.headers() if "boot record" in (h.comment or "")][0]
    line = listing.field("BootCatalog")
    assert (line.number_value(), line.offset) == (catalog, boot_record.offset + 71)
    text = isoinfo(path, "-d")
    sectors = int(re.search(r"Nsect (\d+)", text).group(1))
    load = int(re.search(r"Bootoff ([0-9a-fA-F]+)", text).group(1), 16)
    for name, value, offset in [("SectorCount", sectors, 38), ("LoadRba", load, 40), ("BootIndicator", 0x88, 32)]:
        line = listing.field(name)
        assert (line.number_value(), line.offset) == (value, catalog * 2048 + offset), name
    assert listing.field("Checksum").comment == "OK"
    assert "Rock Ridge signatures" in text and listing.named("NM")


def test_path_table_matches_isoinfo(images):
    for path in images.values():
        text = isoinfo(path, "-p")
        start, size = map(int, re.search(r"Path table starts at block (\d+), size (\d+)", text).groups())
        want = [(int(m.group(1)), int(m.group(2), 16), m.group(3))
                for m in re.finditer(r"^\s+\d+:\s+(\d+) ([0-9a-f]+) ?(.*)$", text, re.M)]
        listing = run("iso9660", path)
        assert_clean(listing)
        table = [h for h in listing.headers() if h.name == "PathTable"][0]
        assert table.offset == start * 2048
        extents = [l for l in listing.named("Extent") if l.type == "DWORD"]
        parents = listing.named("Parent")
        assert len(want) == len(parents) > 3
        at = start * 2048
        for i, (parent, extent, name) in enumerate(want):
            assert (parents[i].number_value(), extents[i].number_value()) == (parent, extent)
            assert extents[i].offset == at + 2
            at += 8 + max(1, len(name)) + (max(1, len(name)) % 2)


@pytest.mark.parametrize("image,options,kind", [
    ("genisoimage", [], "directory"), ("genisoimage", ["-J"], "joliet"), ("xorriso", [], "directory"),
])
def test_directories_match_isoinfo(images, image, options, kind):
    path = images[image]
    want = isoinfo_tree(path, *options)
    listing = run("iso9660", path)
    assert_clean(listing)
    data = path.read_bytes()
    got = records(listing, kind)
    assert set(got) == set(want)
    checked = 0
    for directory, entries in want.items():
        header = [h for h in listing.headers() if h.type == kind and h.name == directory][0]
        assert header.offset == entries["."][0] * 2048, directory
        found = {}
        for record, fields in got[directory]:
            name_line = [l for n, l in fields.items() if n and n.startswith("Name[")][0]
            name = name_line.value.strip('"')
            extent, size = fields["Extent"], fields["DataLength"]
            assert extent.offset == record.offset + 2 and size.offset == record.offset + 10
            assert name_line.offset == record.offset + 33
            if kind == "directory" and name not in (".", ".."):
                assert data[name_line.offset:name_line.offset + len(name)] == name.encode()
            found[name] = (extent.number_value(), size.number_value(),
                           "directory" in (fields["Flags"].comment or ""))
            checked += 1
        assert found == entries, directory
    assert checked >= 12


def test_rock_ridge_names_match_isoinfo(images):
    path = images["genisoimage"]
    want = {name for entries in isoinfo_tree(path, "-R").values() for name in entries} - {".", ".."}
    listing = run("iso9660", path)
    names = {re.search(r'alternate name "(.*)"', l.comment).group(1) for l in listing.named("NM")}
    assert names == want
    link = [l for l in listing.named("SL")]
    assert link and link[0].comment.endswith('-> "hello.txt"')


@pytest.mark.parametrize("case,warning", [
    ("no terminator", "holds no volume descriptor"),
    ("record length", "does not fit: the directory is not read further"),
    ("directory loop", "was listed already: a loop"),
    ("cut in the tree", "past the end of the file"),
    ("validation checksum", "do not sum to zero"),
])
def test_damage_is_named(images, tmp_path, case, warning):
    path = images["genisoimage"]
    data = bytearray(path.read_bytes())
    listing = run("iso9660", path)
    root = [h for h in listing.headers() if h.type == "directory" and h.name == "/"][0].offset
    if case == "no terminator":
        terminator = [h for h in listing.headers() if "terminator" in (h.comment or "")][0].offset
        data[terminator + 1:terminator + 6] = b"XXXXX"
    elif case == "record length":
        data[root] = 20
    elif case == "directory loop":
        # /dir1's record points back at the root's extent.
        record = [h for h in listing.headers()
                  if h.name.startswith("Record[") and (h.comment or "").startswith('"DIR1"')][0].offset
        data[record + 2:record + 10] = data[root + 2:root + 10]
    elif case == "cut in the tree":
        data = data[:root + 2048]
    else:
        catalog = listing.field("BootCatalog").number_value() * 2048
        data[catalog + 4] ^= 0x20
    changed = tmp_path / "changed.iso"
    changed.write_bytes(bytes(data))
    listing = run("iso9660", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def specificity(template, data):
    return max((sum(b is not None for b in pattern) for _, pattern in signatures.matches(template, data)), default=0)


def test_signatures_match(images, tmp_path):
    for name, path in images.items():
        assert signatures.matches(TEMPLATE, path.read_bytes()[:40000]), name
    # A hybrid image, an MBR in the system area, is still picked as ISO.
    part = tmp_path / "part.bin"
    part.write_bytes(bytes(65536))
    hybrid = tmp_path / "hybrid.iso"
    tool("xorriso", "-as", "mkisofs", "-quiet", "-append_partition", "2", "0x83", part, "-o", hybrid,
         images["genisoimage"].parent / "tree")
    data = hybrid.read_bytes()[:40000]
    assert data[510:512] == b"\x55\xAA"
    mbr = ROOT / "templates" / "mbr.lua"
    assert specificity(TEMPLATE, data) > specificity(mbr, data) > 0
    listing = run("iso9660", hybrid)
    assert_clean(listing)
    assert "holds an MBR" in listing.lines[0].comment


@pytest.mark.parametrize("image", ["genisoimage", "xorriso"])
def test_survives_damage(images, tmp_path, image, full):
    count = 120 if full else 14
    assert_survives_damage("iso9660", images[image].read_bytes(), tmp_path, cuts=count, flips=count)
