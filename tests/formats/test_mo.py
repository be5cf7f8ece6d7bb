"""The mo template against Python's gettext reader and msgunfmt, on
catalogs written by GNU msgfmt (both byte orders, with and without a hash
table, with system-dependent strings) and by Babel."""
import gettext
import shutil
import struct
import subprocess

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool, unquote
import signatures

pytestmark = pytest.mark.skipif(not shutil.which("msgfmt"), reason="msgfmt (gettext) is needed")

TEMPLATE = ROOT / "templates" / "mo.lua"

PO = r'''msgid ""
msgstr ""
"Project-Id-Version: demo 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n"

msgid "Hello"
msgstr "Cześć"

msgctxt "menu"
msgid "Open"
msgstr "Otwórz"

msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d plik"
msgstr[1] "%d pliki"
msgstr[2] "%d plików"

msgid "tab\there, quote \" and a backslash \\"
msgstr "ok"
'''

SYSDEP = r'''
#, c-format
msgid "size %<PRIu64> bytes"
msgstr "rozmiar %<PRIu64> bajtów"
'''


def many(n):
    return "".join(f'msgid "message number {i}"\nmsgstr "wiadomość {i}"\n\n' for i in range(n))


@pytest.fixture(scope="module")
def catalogs(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("mo")
    po = tmp / "demo.po"
    po.write_text(PO + many(300), encoding="utf-8")
    sysdep = tmp / "sysdep.po"
    sysdep.write_text(PO + SYSDEP, encoding="utf-8")
    made = {}
    for name, source, options in [("little", po, []), ("big", po, ["--endianness=big"]),
                                  ("no-hash", po, ["--no-hash"]), ("sysdep", sysdep, [])]:
        made[name] = tmp / f"{name}.mo"
        tool("msgfmt", *options, "-o", made[name], source)
    try:
        from babel.messages import pofile, mofile
    except ImportError:
        pass
    else:
        with open(po, "rb") as f:
            catalog = pofile.read_po(f)
        made["babel"] = tmp / "babel.mo"
        with open(made["babel"], "wb") as f:
            mofile.write_mo(f, catalog)
    return made


def listed_messages(listing):
    """{msgid bytes: msgstr bytes} as the listing shows them."""
    found = {}
    for block in blocks(listing, "Message["):
        msgid = unquote(block.field("Msgid").value)
        if block.named("Msgstr"):
            found[msgid] = unquote(block.field("Msgstr").value)
        else:
            found[msgid] = b"".join(unquote(l.value) for l in block.starting("Field["))
    return found


def gettext_messages(path):
    """The same from Python's reader: plural forms joined as the file has them."""
    with open(path, "rb") as f:
        catalog = gettext.GNUTranslations(f)._catalog
    plural = {}
    found = {}
    for key, text in catalog.items():
        if isinstance(key, tuple):
            plural.setdefault(key[0], {})[key[1]] = text
        else:
            found[key.encode()] = text.encode()
    raw = path.read_bytes()
    for msgid, forms in plural.items():
        # The catalog keeps only the singular msgid of a plural message.
        whole = next(k for k in listed_ids(raw) if k.split(b"\0")[0] == msgid.encode())
        found[whole] = b"\0".join(forms[i].encode() for i in sorted(forms))
    return found


def listed_ids(raw):
    order = ">" if raw[:4] == b"\x95\x04\x12\xde" else "<"
    count, orig = struct.unpack(order + "II", raw[8:16])
    for i in range(count):
        length, at = struct.unpack(order + "II", raw[orig + 8 * i:orig + 8 * i + 8])
        yield raw[at:at + length]


def test_messages_match_gettext(catalogs):
    assert {"little", "big", "no-hash", "sysdep", "babel"} - set(catalogs) <= {"babel"}
    for name, path in catalogs.items():
        listing = run("mo", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        expected = gettext_messages(path)
        assert listed_messages(listing) == expected, name
        assert listing.field("NumStrings").number_value() == len(expected)
        header = listing.field("Magic")
        assert ("big-endian" in header.comment) == (name == "big")
        # Every message's strings sit where the descriptors say.
        for i, block in enumerate(blocks(listing, "Message[")):
            described = listing.field(f"Original[{i}]").value.split()
            assert block.field("Msgid").offset == int(described[3], 16), (name, i)


def test_hash_table_lookups(catalogs, tmp_path):
    listing = run("mo", catalogs["little"])
    size = listing.field("HashTableSize").number_value()
    slots = [l for l in listing.lines if l.name and l.name.startswith("Slot[")]
    assert len(slots) == size and size > 300
    used = {l.number_value() - 1 for l in slots if l.number_value()}
    assert used == set(range(listing.field("NumStrings").number_value()))
    assert listing.containing("every message is found through the hash table")
    assert "no hash table" in run("mo", catalogs["no-hash"]).field("HashTableSize").comment
    # A message moved from its slot to an empty one: the lookup meets the
    # empty slot first and misses it.
    data = bytearray(catalogs["little"].read_bytes())
    at = listing.field("HashTableOffset").number_value()
    entry = lambda i: data[at + 4 * i:at + 4 * i + 4]
    full = next(i for i in range(size) if entry(i) != bytes(4))
    empty = next(i for i in range(size) if entry(i) == bytes(4))
    moved = struct.unpack("<I", entry(full))[0] - 1
    data[at + 4 * empty:at + 4 * empty + 4], data[at + 4 * full:at + 4 * full + 4] = entry(full), bytes(4)
    changed = tmp_path / "moved.mo"
    changed.write_bytes(bytes(data))
    missed = [l.text for l in run("mo", changed).warnings()]
    assert any(f"message {moved} " in m and "not found through the hash table" in m for m in missed), missed


def test_plural_forms_and_contexts(catalogs):
    listing = run("mo", catalogs["big"])
    plural = [b for b in blocks(listing, "Message[") if "plural" in b.field("Msgid").comment][0]
    assert plural.field("Msgid").comment == 'plural "%d files"'
    assert plural.field("Msgstr").comment == "3 plural forms"
    context = [b for b in blocks(listing, "Message[") if "context" in b.field("Msgid").comment][0]
    assert context.field("Msgid").comment == 'context "menu"' and context.header.comment == '"Open"'
    fields = [unquote(l.value) for l in blocks(listing, "HeaderEntry")[0].starting("Field[")]
    assert fields[1] == b"Content-Type: text/plain; charset=UTF-8\n"


def test_system_dependent_strings_match_msgunfmt(catalogs):
    path = catalogs["sysdep"]
    listing = run("mo", path)
    assert_clean(listing)
    assert listing.field("Revision").number_value() == 1
    unpacked = tool("msgunfmt", path).stdout.decode()
    assert 'msgid "size %<PRIu64> bytes"' in unpacked
    segments = [l for l in listing.lines if l.name and l.name.startswith("Segment[")]
    assert [s.comment for s in segments] == ['"PRIu64."']
    assert listing.field("NumSysdepStrings").number_value() == 1
    assert len(listing.named("SysdepString[0]")) == 2
    assert listing.named("SysdepRef[1]")[0].comment == "end"


@pytest.mark.parametrize("case,warning", [
    ("plural count", "3 plural forms; the header says 2"),
    ("string past the end", "runs past the end of the file"),
    ("no terminator", "has no terminating zero"),
    ("tables past the end", "the string tables run past the end of the file"),
    ("trailing", "4 bytes after the last string"),
])
def test_damage_is_named(catalogs, tmp_path, case, warning):
    data = bytearray(catalogs["little"].read_bytes())
    ids = list(listed_ids(bytes(data)))
    count, orig, trans = struct.unpack("<III", data[8:20])
    if case == "plural count":
        header = data.index(b"nplurals=3")
        data[header + 9] = ord("2")
    elif case == "string past the end":
        data[trans + 12:trans + 16] = struct.pack("<I", len(data) - 2)
    elif case == "no terminator":
        length, at = struct.unpack("<II", data[orig + 8:orig + 16])
        data[at + length] = ord("x")
    elif case == "trailing":
        data += b"junk"
    else:
        data[8:12] = struct.pack("<I", 0x10000000)
    assert len(ids) == count
    changed = tmp_path / "changed.mo"
    changed.write_bytes(bytes(data))
    listing = run("mo", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_limit_keeps_the_last_messages(catalogs):
    listing = run("mo", catalogs["little"], "-D", "limit=40")
    messages = blocks(listing, "Message[")
    count = listing.field("NumStrings").number_value()
    assert len(messages) == 40 and messages[-1].header.name == f"Message[{count - 1}]"
    assert listing.containing(f"{count - 40} more messages not listed (-D limit=all lists them)")
    assert len(blocks(run("mo", catalogs["little"], "-D", "limit=all"), "Message[")) == count


def test_detection_picks_mo(catalogs):
    for name, path in catalogs.items():
        assert signatures.picked(path) == "mo", name


@pytest.mark.parametrize("name", ["little", "big", "sysdep"])
def test_survives_damage(catalogs, tmp_path, name, full):
    count = 150 if full else 24
    assert_survives_damage("mo", catalogs[name].read_bytes(), tmp_path, cuts=count, flips=count)
