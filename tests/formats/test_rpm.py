"""The rpm template against rpm itself (`rpm -qp --xml`: every main header
tag's values; `rpm -qp --qf` for the signature's size and payload), on
binary and source packages rpmbuild makes with gzip, xz and zstd payloads."""
import shutil
import xml.etree.ElementTree as ET

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not shutil.which("rpmbuild") or not shutil.which("rpm"),
                                reason="rpmbuild and rpm (package rpm) are missing")

SPEC = """Name: fieldscope-hello
Version: 1.2
Release: 3
Summary: A test package
License: MIT
BuildArch: noarch
Requires: coreutils >= 8
%description
A package made for a test.
%install
mkdir -p %{buildroot}/usr/share/hello
echo hi > %{buildroot}/usr/share/hello/a.txt
printf 'there\\n' > %{buildroot}/usr/share/hello/b.txt
ln -s a.txt %{buildroot}/usr/share/hello/c.txt
%files
/usr/share/hello/a.txt
/usr/share/hello/b.txt
/usr/share/hello/c.txt
%changelog
* Mon Jan 04 2021 Some One <one@example.org> - 1.2-3
- First build
"""


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("rpm")
    (folder / "hello.spec").write_text(SPEC)
    files = {}
    for name, payload, stage in [("gzip", "w9.gzdio", "-bb"), ("xz", "w6.xzdio", "-bb"),
                                 ("zstd", "w19.zstdio", "-bb"), ("source", "w9.gzdio", "-bs")]:
        top = folder / name
        tool("rpmbuild", "--define", f"_topdir {top}", "--define", f"_binary_payload {payload}",
             "--define", f"_source_payload {payload}", stage, folder / "hello.spec")
        files[name] = next(top.rglob("*.rpm"))
    return files


def xml_tags(path):
    """{lower-case tag name: [values as text]} from rpm's XML dump."""
    root = ET.fromstring(tool("rpm", "-qp", "--xml", path).stdout)
    return {tag.get("name").lower(): [(v.text or "").strip() for v in tag] for tag in root}


@pytest.mark.parametrize("name", ["gzip", "xz", "zstd", "source"])
def test_tags_match_rpm(made, name):
    path = made[name]
    listing = run("rpm", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    tags = xml_tags(path)
    header = listing.field("Header")
    entries = [l for l in listing.lines[listing.lines.index(header):] if l.level == 2 and l.type]
    compared = 0
    for line in entries:
        expected = tags.get(line.name.lower())
        if expected is None or line.type == "BIN":
            continue
        values = line.value.removesuffix(" ...")
        if line.type in ("STRING", "I18NSTRING", "STRING_ARRAY"):
            shown = values[1:-1].split(" | ") if line.type == "STRING_ARRAY" else [values[1:-1]]
            shown = [s.replace("\\'", "'") for s in shown]
        else:
            shown = values.split(", ")
        assert shown == expected[:len(shown)], line.name
        compared += 1
    assert compared >= 25
    size, payload = tool("rpm", "-qp", "--qf", "%{SIGSIZE} %{PAYLOADCOMPRESSOR}", path).stdout.decode().split()
    assert listing.field("SigSize").value == size
    assert listing.field("Payload").comment.endswith(payload)


def test_size_and_store_damage_are_shown(made, tmp_path):
    data = made["gzip"].read_bytes()
    (tmp_path / "cut.rpm").write_bytes(data[:-50])
    listing = run("rpm", tmp_path / "cut.rpm")
    assert listing.exit == 0
    assert any("the signature's size is" in l.text for l in listing.warnings())
    header = run("rpm", made["gzip"]).field("Header")
    bad = bytearray(data)
    bad[header.offset + 16 + 2 * 16 + 8] = 0x7F     # the Name entry's offset, far past the store
    (tmp_path / "offset.rpm").write_bytes(bytes(bad))
    listing = run("rpm", tmp_path / "offset.rpm")
    assert listing.field("Name").comment == "its strings run past the data store"


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "rpm.lua", data), name
        assert signatures.picked(path) == "rpm", name
        count = 120 if full else 8
        assert_survives_damage("rpm", data, tmp_path, cuts=count, flips=count)
