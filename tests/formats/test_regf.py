"""Registry hives grown by hivexsh from a minimal hive that a small writer
of our own makes (Debian ships no hive to start from), read back by the
template and compared with python3-hivex: every key (its cell offset, path,
time stamp, subkey and value counts) and every value (offset, name, type,
size and data), and the base block's checksum."""
import shutil
import struct

import pytest

import signatures
from folds import first, in_fold
from listing import TEMPLATES, assert_clean, assert_survives_damage, run, tool

hivex = pytest.importorskip("hivex")
pytestmark = pytest.mark.skipif(not shutil.which("hivexsh"), reason="hivexsh (libhivex-bin) is not installed")


def cell(data):
    size = (len(data) + 4 + 7) // 8 * 8
    return struct.pack("<i", -size) + data.ljust(size - 4, b"\0")


def minimal_hive(path):
    """A base block and one hive bin holding the root key and its security."""
    name = b"ROOT"

    def root(security):
        return b"nk" + struct.pack("<HQ4I2I3I6IHH", 0x2C, 0, 0, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                                   0, 0xFFFFFFFF, security, 0xFFFFFFFF, 0, 0, 0, 0, 0, len(name), 0) + name

    security = 32 + len(cell(root(0)))
    descriptor = struct.pack("<BBHIIII", 1, 0, 0x8004, 0, 0, 0, 0)
    cells = cell(root(security)) + cell(b"sk" + struct.pack("<HIIII", 0, security, security, 1, len(descriptor))
                                         + descriptor)
    free = 4096 - 32 - len(cells)
    cells += struct.pack("<i", free) + b"\0" * (free - 4)
    hbin = b"hbin" + struct.pack("<II", 0, 4096) + b"\0" * 20 + cells
    base = bytearray(4096)
    struct.pack_into("<4sIIQIIIIIII", base, 0, b"regf", 1, 1, 0, 1, 3, 0, 1, 32, 4096, 1)
    checksum = 0
    for i in range(127):
        checksum ^= struct.unpack_from("<I", base, i * 4)[0]
    struct.pack_into("<I", base, 508, checksum)
    path.write_bytes(bytes(base) + hbin)


SCRIPTS = {
    "values": """add Software
cd Software
add Vendor
add Other
cd Vendor
add Deep
setval 7
@
string:default text
Name
string:hello
Path
expandstring:%SystemRoot%\\system32
Count
dword:0x12345678
Big
qword:0x0123456789abcdef
Blob
hex:3:00,01,02,03,04,05,06,07,08,09,0a
Nothing
none
commit
""",
    "many": "add Keys\ncd Keys\n" + "".join(f"add Key{i:04d}\n" for i in range(700)) + "commit\n",
}


def make(tmp_path, name):
    path = tmp_path / f"{name}.hiv"
    minimal_hive(path)
    if name == "big":
        # hivexsh reads lines of limited length: the library writes long values.
        h = hivex.Hivex(str(path), write=True)
        h.node_set_value(h.root(), {"key": "Big", "t": 3, "value": bytes(i % 253 for i in range(20000))})
        h.node_set_value(h.root(), {"key": "Text", "t": 1, "value": "long text ".encode("utf-16-le") * 900})
        h.commit(None)
        return path
    tool("hivexsh", "-w", path, input=SCRIPTS[name].encode())
    return path


def hive_view(path):
    h = hivex.Hivex(str(path))
    keys, values = {}, {}

    def walk(node, prefix):
        children = h.node_children(node)
        vals = h.node_values(node)
        keys[node] = (prefix or "\\", h.node_timestamp(node), len(children), len(vals))
        for v in vals:
            kind, length = h.value_type(v)
            values[v] = (h.value_key(v), kind, length, h.value_value(v)[1])
        for child in children:
            walk(child, prefix + "\\" + h.node_name(child))

    walk(h.root(), "")
    return keys, values


@pytest.mark.parametrize("name", ["values", "many", "big"])
def test_matches_hivex(name, tmp_path):
    path = make(tmp_path, name)
    data = path.read_bytes()
    listing = run("regf", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    assert listing.field("Checksum").comment == "OK"
    keys, values = hive_view(path)
    cells = {l.offset: l for l in listing.lines if l.header and l.type == "cell"}
    for offset, (key_path, stamp, subkeys, nvalues) in keys.items():
        fold = cells[offset]
        assert fold.comment == "key " + key_path
        lines = in_fold(listing, fold)
        assert first(lines, "LastWritten").number_value() == stamp
        assert first(lines, "SubkeyCount").number_value() == subkeys
        assert first(lines, "ValueCount").number_value() == nvalues
        assert data[offset + 4:offset + 6] == b"nk"
    for offset, (key, kind, length, value) in values.items():
        fold = cells[offset]
        assert fold.comment == "value " + (key or "(default)")
        lines = in_fold(listing, fold)
        assert first(lines, "Type").number_value() == kind
        assert first(lines, "DataSize").number_value() == length
        note = next(l.text.strip()[len("// data: "):] for l in lines if l.text.strip().startswith("// data:"))
        if kind in (1, 2):
            text = value.decode("utf-16-le").rstrip("\0")
            assert note == ('"' + text + '"' if len(text) <= 200 else '"' + text[:200] + '" ...')
        elif kind == 4:
            assert note == f"dword {struct.unpack('<I', value)[0]}"
        elif kind == 11:
            assert note == f"qword {struct.unpack('<Q', value)[0]}"
        else:
            assert note == " ".join(f"{b:02X}" for b in value[:16]) + (" ..." if len(value) > 16 else "")
    assert len([l for l in cells.values() if l.comment.startswith("key ")]) == len(keys)
    assert len([l for l in cells.values() if l.comment.startswith("value ")]) == len(values)


def test_bad_checksum_and_key_loop(tmp_path):
    path = make(tmp_path, "values")
    data = bytearray(path.read_bytes())
    data[0x30] ^= 0xFF                              # a byte that the checksum covers
    keys, _ = hive_view(make(tmp_path, "values"))
    deep = next(o for o, k in keys.items() if k[0].endswith("\\Deep"))
    struct.pack_into("<I", data, deep + 4 + 16, deep - 4096)   # Deep names itself as its parent
    path.write_bytes(data)
    listing = run("regf", path)
    assert_clean(listing)
    assert listing.field("Checksum").comment.startswith("mismatch")
    assert any("(loop)" in l.text for l in listing.lines if l.header)


def test_signature_and_damage(tmp_path, full):
    data = make(tmp_path, "values").read_bytes()
    assert signatures.matches(TEMPLATES / "regf.lua", data)
    count = 150 if full else 24
    assert_survives_damage("regf", data, tmp_path, cuts=count, flips=count)
