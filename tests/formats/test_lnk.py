"""The lnk template against liblnk (pylnk and lnkinfo), on shortcuts that
Wine's shell link object writes (IShellLinkW and IPersistFile::Save, driven
by producers/mklnk.c built with mingw-w64): local, environment and UNC
targets, descriptions, arguments, working folders, icons, hot keys and show
commands."""
import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

WINE = Path("/usr/lib/wine/wine64")
pylnk = pytest.importorskip("pylnk")
pytestmark = pytest.mark.skipif(not (WINE.exists() and shutil.which("x86_64-w64-mingw32-gcc")
                                     and shutil.which("lnkinfo")),
                                reason="wine64, mingw-w64 and lnkinfo (liblnk-utils) are needed")

TEMPLATE = ROOT / "templates" / "lnk.lua"
PRODUCER = Path(__file__).resolve().parent / "producers" / "mklnk.c"

# output, target, arguments, description, working folder, icon, icon index,
# hot key, show command, relative path
SHORTCUTS = [
    ("full", r"C:\windows\system32\notepad.exe", "/x file.txt", "A note", r"C:\windows",
     r"C:\windows\system32\shell32.dll", "3", "0x0641", "3", ""),
    ("minimized", r"C:\windows\win.ini", "", "", "", "", "", "", "7", ""),
    ("environment", r"%windir%\notepad.exe", "", "", "", "", "", "", "", ""),
    ("unc", r"\\server\share\dir\file.txt", "", "Network file", "", "", "", "", "", ""),
    ("missing", r"C:\nothere\missing.doc", "-a -b", "", r"C:\nothere", "", "", "0x0270", "", ""),
]


@pytest.fixture(scope="module")
def shortcuts(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("lnk")
    exe = tmp / "mklnk.exe"
    tool("x86_64-w64-mingw32-gcc", "-municode", "-O2", "-o", exe, PRODUCER, "-lole32", "-luuid")
    prefix = tmp / "prefix"
    drive = prefix / "drive_c"
    env = {**os.environ, "WINEPREFIX": str(prefix), "WINEDEBUG": "-all", "DISPLAY": "",
           "WINEDLLOVERRIDES": "mscoree,mshtml="}
    # The first run makes the prefix; the spec file goes into it then.
    subprocess.run([WINE, "cmd", "/c", "exit"], env=env, capture_output=True, timeout=300)
    lines = ["\t".join([f"C:\\{s[0]}.lnk", *s[1:]]) for s in SHORTCUTS]
    (drive / "spec.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")
    subprocess.run([WINE, exe, r"C:\spec.txt"], env=env, capture_output=True, timeout=300, check=True)
    made = {s[0]: drive / f"{s[0]}.lnk" for s in SHORTCUTS}
    assert all(p.exists() for p in made.values())
    return made


def liblnk(path):
    f = pylnk.file()
    f.open(str(path))
    return f


def text_of(listing, name):
    """A string field's text between its quotes: the library leaves a
    backslash as it is, and these strings have nothing it escapes."""
    found = listing.named(name)
    return found[0].value[1:-1] if found else None


def test_fields_match_liblnk(shortcuts):
    for name, path in shortcuts.items():
        listing = run("lnk", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        f = liblnk(path)
        assert listing.field("LinkFlags").number_value() == f.get_data_flags(), name
        assert listing.field("FileAttributes").number_value() == f.get_file_attribute_flags()
        assert listing.field("FileSize").number_value() == f.get_file_size()
        assert listing.field("IconIndex").number_value() == f.get_icon_index()
        for field, value in [("NameString", f.get_description()), ("WorkingDir", f.get_working_directory()),
                             ("CommandLineArguments", f.get_command_line_arguments()),
                             ("IconLocation", f.get_icon_location()), ("RelativePath", f.get_relative_path())]:
            assert text_of(listing, field) == value, (name, field)
        local = text_of(listing, "LocalBasePath")
        assert (local or None) == f.get_local_path(), name
        if f.get_drive_type() is not None:
            assert listing.field("DriveType").number_value() == f.get_drive_type()
            assert listing.field("DriveSerialNumber").number_value() == f.get_drive_serial_number()
            assert text_of(listing, "VolumeLabel") == f.get_volume_label()
        assert listing.lines[-1].offset == path.stat().st_size


def test_header_values_as_written(shortcuts):
    # liblnk of Debian 12 reports neither the show command nor the hot key,
    # so these are checked against what the producer was asked to write.
    for spec in SHORTCUTS:
        listing = run("lnk", shortcuts[spec[0]])
        show = listing.field("ShowCommand")
        assert show.number_value() == int(spec[8] or 1), spec[0]
        assert listing.field("HotKey").number_value() == int(spec[7] or "0", 0)
    listing = run("lnk", shortcuts["full"])
    assert listing.field("HotKey").comment == "Ctrl+Alt+A"
    assert listing.field("ShowCommand").comment == "maximized"
    assert run("lnk", shortcuts["missing"]).field("HotKey").comment == "Ctrl+F1"


def test_shell_items_match_lnkinfo(shortcuts):
    for name, path in shortcuts.items():
        listing = run("lnk", path)
        f = liblnk(path)
        data = f.get_link_target_identifier_data()
        if not data:
            assert not listing.named("LinkTargetIDList"), name
            continue
        items = blocks(listing, "ShellItem[")
        # The items tile the list's bytes up to the terminal zero.
        assert sum(b.field("Size").number_value() for b in items) + 2 == len(data), name
        names = [l.split(":", 1)[1].strip() for l in tool("lnkinfo", path).stdout.decode().splitlines()
                 if l.strip().startswith("Name") or l.strip().startswith("Volume name")]
        listed = [l.value[1:-1] for b in items
                  for l in b.lines if l.name in ("PrimaryName", "Name") and l.level == b.header.level + 1]
        assert listed == names, name


def test_known_folder_and_file_entries(shortcuts):
    listing = run("lnk", shortcuts["full"])
    items = blocks(listing, "ShellItem[")
    assert items[0].field("ShellFolder").comment == "My Computer"
    assert [b.header.comment for b in items] == ["root folder", "volume", "file entry", "file entry", "file entry"]
    assert items[2].field("ClassType").comment == "directory"
    assert items[4].field("ClassType").comment == "file"
    assert "HasLinkTargetIDList" in listing.field("LinkFlags").comment


@pytest.mark.parametrize("case,warning", [
    ("clsid", "not the shell link class"),
    ("item size", "does not fit the list"),
    ("link info size", "LinkInfo needs"),
    ("no terminal block", "no terminal block"),
    ("string count", "needs"),
])
def test_damage_is_named(shortcuts, tmp_path, case, warning):
    data = bytearray(shortcuts["full"].read_bytes())
    id_size = struct.unpack("<H", data[76:78])[0]
    info = 78 + id_size
    if case == "clsid":
        data[4] ^= 0xFF
    elif case == "item size":
        data[78:80] = struct.pack("<H", id_size + 40)
    elif case == "link info size":
        data[info:info + 4] = struct.pack("<I", len(data))
    elif case == "no terminal block":
        data = data[:-4]
    else:
        strings = info + struct.unpack("<I", data[info:info + 4])[0]
        data[strings:strings + 2] = struct.pack("<H", 0x7FFF)
    changed = tmp_path / "changed.lnk"
    changed.write_bytes(bytes(data))
    listing = run("lnk", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_lnk(shortcuts):
    for name, path in shortcuts.items():
        assert signatures.picked(path) == "lnk", name


@pytest.mark.parametrize("name", ["full", "unc"])
def test_survives_damage(shortcuts, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("lnk", shortcuts[name].read_bytes(), tmp_path, cuts=count, flips=count)
