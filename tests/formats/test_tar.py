"""tar: archives made by GNU tar in its three formats, compared header by
header with Python's tarfile (names, sizes, owners, times, header and data
offsets), plus checksums, end blocks and damaged copies."""
import os
import shutil
import tarfile
from pathlib import Path

import pytest

import signatures
from listing import ROOT, assert_clean, assert_survives_damage, run, tool

TEMPLATE = ROOT / "templates" / "tar.lua"
EXTENSIONS = ("GNU long name", "GNU long link name", "pax extended header", "pax global header",
              "Solaris extended header")

pytestmark = pytest.mark.skipif(not shutil.which("tar"), reason="GNU tar missing")


def make_tree(root, link=120):
    """A small tree with what tar formats differ on: a deep path, a name
    past 100 bytes, a symbolic link with a long target (ustar cannot hold
    one past 100 bytes), a sparse file."""
    deep = root / ("d" * 60) / "sub"
    deep.mkdir(parents=True)
    (root / "a.txt").write_text("hello\n")
    (deep / ("longname" * 10 + ".bin")).write_bytes(os.urandom(3000))
    (root / "empty").write_bytes(b"")
    os.symlink("t" * link, root / "longlink")
    with open(root / "sparse", "wb") as f:
        f.truncate(100000)
        f.seek(50000)
        f.write(b"x" * 700)
    return root


def members_and_groups(listing):
    """Header folds grouped per member: extension headers go with the
    member header after them. Returns [(first header line, member header line)]."""
    groups, first = [], None
    for line in listing.headers():
        if not line.name.startswith("Header["):
            continue
        if first is None:
            first = line
        if line.comment in EXTENSIONS:
            continue
        groups.append((first, line))
        first = None
    return groups


def fields_of(listing, header):
    """The declaration lines of one header fold, by name."""
    lines = listing.lines
    start = lines.index(header)
    out = {}
    for line in lines[start + 1:]:
        if line.level <= header.level:
            break
        out.setdefault(line.name, line)
    return out


CASES = [
    ("gnu", ["--format=gnu"]),
    ("posix", ["--format=posix"]),
    ("ustar", ["--format=ustar"]),
    ("gnu-sparse", ["--format=gnu", "-S"]),
    ("posix-sparse", ["--format=posix", "-S"]),
    ("gnu-base256", ["--format=gnu", "--owner=big:3000000", "--mtime=@9999999999"]),
    ("oldgnu", ["--format=oldgnu"]),
    ("v7", ["--format=v7"]),
]


def tree_for(label, root):
    """v7 holds no long names, long links or sparse files."""
    if label != "v7":
        return make_tree(root, 90 if label == "ustar" else 120)
    (root / "dir").mkdir(parents=True)
    (root / "a.txt").write_text("hello\n")
    (root / "dir" / "b.bin").write_bytes(os.urandom(1500))
    os.symlink("a.txt", root / "link")
    return root


@pytest.mark.parametrize("label,options", CASES, ids=[c[0] for c in CASES])
def test_headers_match_tarfile(label, options, tmp_path):
    tree = tree_for(label, tmp_path / "tree")
    archive = tmp_path / f"{label}.tar"
    tool("tar", *options, "-cf", archive, "-C", tree, ".")
    listing = run("tar", archive)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()

    with tarfile.open(archive) as tf:
        members = tf.getmembers()
        end = tf.offset
    groups = members_and_groups(listing)
    assert len(groups) == len(members)
    for (first, header), member in zip(groups, members):
        assert first.offset == member.offset, member.name
        assert header.comment.rstrip("/") == member.name
        f = fields_of(listing, header)
        assert f["Checksum[8]"].comment.endswith("OK")
        assert f["Uid[8]"].number_value() == member.uid
        assert f["Gid[8]"].number_value() == member.gid
        assert f["Mode[8]"].number_value() == member.mode
        assert f["Mtime[12]"].number_value() == int(member.mtime)
        flag = member.type.decode().replace("\0", "\\x00")   # the listing escapes a zero byte
        assert f["TypeFlag"].value == f'"{flag}"'
        data = [l for n, l in f.items() if n.startswith("Data[")]
        if member.isreg() and member.size > 0:
            assert len(data) == 1 and data[0].offset == member.offset_data, member.name
            if not member.issparse():
                assert data[0].name == f"Data[{member.size}]"
                assert f["Size[12]"].number_value() == member.size
        else:
            assert not data
    # The end-of-archive blocks start where tarfile stopped reading.
    assert listing.field("EndBlock[0]").offset == end
    assert listing.field("EndBlock[1]").offset == end + 512


def test_long_names_and_pax_records(tmp_path):
    tree = make_tree(tmp_path / "tree")
    gnu, pax = tmp_path / "gnu.tar", tmp_path / "pax.tar"
    tool("tar", "--format=gnu", "-cf", gnu, "-C", tree, ".")
    tool("tar", "--format=posix", "-cf", pax, "-C", tree, ".")
    long_name = "./" + "d" * 60 + "/sub/" + "longname" * 10 + ".bin"
    long_link = "t" * 120

    listing = run("tar", gnu)
    names = [l.value.strip('"') for l in listing.named("LongName")]
    links = [l.value.strip('"') for l in listing.named("LongLinkName")]
    assert long_name in names and links == [long_link]
    with tarfile.open(gnu) as tf:
        m = tf.getmember(long_name)
    # The long name's text stands in the data block right after its header.
    line = listing.named("LongName")[names.index(long_name)]
    assert line.offset == m.offset + 512

    listing = run("tar", pax)
    paths = [l for l in listing.named("path") if l.type == "pax"]
    assert long_name in [l.value.strip('"') for l in paths]
    assert [l.value.strip('"') for l in listing.named("linkpath")] == [long_link]


def test_checksum_mismatch_is_shown(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "f").write_bytes(b"data")
    archive = tmp_path / "a.tar"
    tool("tar", "--format=ustar", "-cf", archive, "-C", tree, "f")
    data = bytearray(archive.read_bytes())
    data[0] = ord("g")  # the name changes, the stored checksum does not
    archive.write_bytes(bytes(data))
    expected = tarfile.calc_chksums(bytes(data[:512]))[0]
    listing = run("tar", archive)
    assert_clean(listing)
    assert listing.field("Checksum[8]").comment.endswith(f"mismatch: computed {expected}")
    assert any("checksum mismatch" in l.text for l in listing.warnings())


def test_cut_archive_says_what_is_missing(tmp_path):
    tree = make_tree(tmp_path / "tree")
    archive = tmp_path / "a.tar"
    tool("tar", "--format=gnu", "-cf", archive, "-C", tree, "a.txt", "sparse")
    data = archive.read_bytes()
    (tmp_path / "cut.tar").write_bytes(data[:512 + 4000])
    listing = run("tar", tmp_path / "cut.tar")
    assert_clean(listing)
    texts = " ".join(l.text for l in listing.warnings())
    assert "only" in texts and "cut short" in texts


@pytest.mark.parametrize("label,options", CASES[:4], ids=[c[0] for c in CASES[:4]])
def test_signature_and_damage(label, options, tmp_path, full):
    tree = make_tree(tmp_path / "tree", 90 if label == "ustar" else 120)
    archive = tmp_path / f"{label}.tar"
    tool("tar", *options, "-cf", archive, "-C", tree, ".")
    data = archive.read_bytes()
    assert signatures.matches(TEMPLATE, data)
    if not full and label not in ("gnu", "posix"):
        return
    count = 120 if full else 16
    assert_survives_damage("tar", data, tmp_path, cuts=count, flips=count)


@pytest.mark.parametrize("limit", [None, "100"])
def test_many_members_are_listed_to_the_end(limit, tmp_path, full):
    """Past the limit the middle is summed up; the last member and the end
    blocks are listed where tarfile finds them."""
    tree = tmp_path / "tree"
    tree.mkdir()
    count = 2500 if full else 300
    for i in range(count):
        (tree / f"f{i}").write_bytes(b"x" * (i % 3))
    (tree / ("z" * 150)).write_bytes(b"last")     # a long name: the last member has two headers
    archive = tmp_path / "many.tar"
    tool("tar", "--format=gnu", "--sort=name", "-cf", archive, "-C", tree, ".")
    with tarfile.open(archive) as tf:
        members = tf.getmembers()
        end = tf.offset
    listing = run("tar", archive, *(["-D", f"limit={limit}"] if limit else []))
    assert_clean(listing)
    assert not listing.warnings()
    headers = [l for l in listing.headers() if l.name.startswith("Header[")]
    total = len(members) + 1                      # and the long name's own header
    shown = int(limit or 2000)
    if total <= shown:
        assert len(headers) == total
        assert not listing.containing("not listed")
    else:
        assert len(headers) == shown + 2
        assert headers[-2:][0].offset == members[-1].offset
        assert headers[-1].name == f"Header[{total - 1}]" and headers[-1].comment == members[-1].name
        notes = listing.containing("not listed")
        assert [n.text.strip() for n in notes] == [f"// {total - shown - 2} more headers not listed (-D limit=all lists them)"]
        assert notes[0].offset == members[shown].offset
    assert listing.field("EndBlock[0]").offset == end


def test_signed_checksums_of_old_writers():
    """CPython's test archive: V7 and HP-UX headers whose checksum sums the
    bytes as signed chars, among ustar, GNU and pax members."""
    archive = Path("/usr/lib/python3.11/test/testtar.tar")
    if not archive.exists():
        pytest.skip("libpython3.11-testsuite is not installed")
    listing = run("tar", archive)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    with tarfile.open(archive) as tf:
        members = tf.getmembers()
        end = tf.offset
    groups = members_and_groups(listing)
    # A pax global header goes with the member after it here, not in tarfile.
    assert len(groups) == len(members)
    assert {m.offset for m in members} <= {l.offset for l in listing.headers() if l.name.startswith("Header[")}
    sums = [fields_of(listing, header)["Checksum[8]"].comment for _, header in groups]
    assert all(c.endswith("OK") or c.endswith("OK (bytes summed as signed)") for c in sums), sums
    signed = [m.name for m, checksum in zip(members, sums) if checksum.endswith("signed)")]
    assert len(signed) == 2 and all("signed-chksum" in name for name in signed)
    assert listing.field("EndBlock[0]").offset == end


def test_member_past_2_gib(tmp_path):
    """A member of 2.5 GiB (a sparse file here): its data is skipped, not
    read, and the end blocks after it carry offsets above 2^31."""
    size = 5 << 29
    info = tarfile.TarInfo("huge.bin")
    info.size = size
    header = info.tobuf(format=tarfile.GNU_FORMAT)
    path = tmp_path / "huge.tar"
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(len(header) + size + 1024)
    with tarfile.open(path) as tf:
        member = tf.getmembers()[0]
        end = tf.offset
    listing = run("tar", path)
    assert_clean(listing)
    assert listing.field(f"Data[{size}]").offset == member.offset_data
    assert listing.field("Size[12]").number_value() == size
    assert listing.field("EndBlock[0]").offset == end > 1 << 31


def test_bad_pax_record_length(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / ("n" * 120)).write_bytes(b"data")
    archive = tmp_path / "pax.tar"
    tool("tar", "--format=posix", "-cf", archive, "-C", tree, "n" * 120)
    data = bytearray(archive.read_bytes())
    assert data[512:514].isdigit()
    data[512:514] = b"99"   # the first record's length now runs past the others
    archive.write_bytes(bytes(data))
    listing = run("tar", archive)
    assert_clean(listing)
    assert any("pax records end here" in l.text for l in listing.warnings())
