"""The luks template against cryptsetup luksDump on LUKS1 and LUKS2 headers
cryptsetup luksFormat writes to a file: ciphers, key sizes, hashes, several
key slots, labels, a token, and larger metadata areas."""
import json
import re
import shutil
import struct

import pytest

from folds import blocks
from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not shutil.which("cryptsetup"), reason="cryptsetup (cryptsetup-bin) is needed")

TEMPLATE = ROOT / "templates" / "luks.lua"
FAST = {"luks1": ["--pbkdf-force-iterations", "1000"],
        "luks2": ["--pbkdf", "argon2id", "--pbkdf-memory", "32768", "--pbkdf-force-iterations", "4"]}
CASES = {
    "luks1": ("luks1", []),
    "luks1-cbc": ("luks1", ["--cipher", "aes-cbc-essiv:sha256", "--key-size", "256", "--hash", "sha1"]),
    "luks2": ("luks2", []),
    "luks2-labelled": ("luks2", ["--label", "data", "--subsystem", "backup", "--luks2-metadata-size", "64k",
                                 "--luks2-keyslots-size", "2m", "--sector-size", "512"]),
    "luks2-pbkdf2": ("luks2", ["--pbkdf", "pbkdf2", "--cipher", "aes-cbc-essiv:sha256", "--key-size", "256",
                               "--hash", "sha512"]),
}
TOKEN = {"type": "example", "keyslots": ["0"], "note": "made by the test"}


def cryptsetup(*args, key="pass"):
    return tool("cryptsetup", "-q", *args, input=key.encode())


@pytest.fixture(scope="module")
def volumes(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("luks")
    made = {}
    for name, (kind, options) in CASES.items():
        path = made[name] = tmp / f"{name}.img"
        path.write_bytes(b"")
        with open(path, "r+b") as f:
            f.truncate(20 << 20)
        fast = FAST["luks2"] if "--pbkdf" not in options else ["--pbkdf-force-iterations", "1000"]
        cryptsetup("luksFormat", "--type", kind, *(FAST[kind] if kind == "luks1" else fast), *options,
                   "--key-file", "-", path)
    # A second key slot in each kind, and a token.
    for name in ["luks1", "luks2"]:
        other = tmp / "other-key"
        other.write_text("other")
        cryptsetup("luksAddKey", *FAST[name], "--key-file", "-", made[name], other)
    token = tmp / "token.json"
    token.write_text(json.dumps(TOKEN))
    tool("cryptsetup", "token", "import", "--json-file", token, made["luks2"])
    return made


def dump(path):
    return tool("cryptsetup", "luksDump", path).stdout.decode()


def flatten(value, path=()):
    """{path: text} of every scalar in a JSON value."""
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            out.update(flatten(v, path + (k,)))
        return out
    if isinstance(value, list):
        out = {}
        for i, v in enumerate(value):
            out.update(flatten(v, path + (f"[{i}]",)))
        return out
    return {path: value if isinstance(value, str) else json.dumps(value)}


def listed_json(listing, fold="PrimaryJson"):
    """The same from the listing's tree: each line's path from its folds."""
    json_fold = blocks(listing, fold)[0]
    out, stack = {}, []
    for line in json_fold.lines:
        depth = line.level - json_fold.header.level - 1
        if line.name == "metadata" and depth == 0:
            continue
        del stack[depth - 1:]
        if line.header:
            stack.append(line.name)
        elif line.type in ("string", "value"):
            out[tuple(stack) + (line.name,)] = line.value[1:-1] if line.type == "string" else line.value
    return out


def test_luks2_metadata_matches_cryptsetup(volumes):
    for name in [n for n, (kind, _) in CASES.items() if kind == "luks2"]:
        path = volumes[name]
        listing = run("luks", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        metadata = json.loads(tool("cryptsetup", "luksDump", "--dump-json-metadata", path).stdout)
        assert listed_json(listing) == flatten(metadata), name
        text = dump(path)
        for header in ("PrimaryHeader", "SecondaryHeader"):
            fold = blocks(listing, header)[0]
            assert fold.field("Csum[64]").comment == "matches", (name, header)
            assert fold.field("SeqId").number_value() == int(re.search(r"Epoch:\s+(\d+)", text).group(1))
            assert fold.field("Uuid").value == '"' + re.search(r"UUID:\s+(\S+)", text).group(1) + '"'
        label = re.search(r"Label:\s+(.*)", text).group(1).strip()
        assert listing.field("Label").value == ('""' if label == "(no label)" else f'"{label}"')
        segment = metadata["segments"]["0"]
        assert listing.field("Segment[0]").offset == int(segment["offset"])
        for slot, value in metadata["keyslots"].items():
            assert listing.field(f"KeyslotArea[{slot}]").offset == int(value["area"]["offset"])
    assert listed_json(run("luks", volumes["luks2"]))[("tokens", "0", "note")] == "made by the test"


def test_luks1_header_matches_cryptsetup(volumes):
    for name in ["luks1", "luks1-cbc"]:
        path = volumes[name]
        listing = run("luks", path)
        assert_clean(listing)
        assert not listing.warnings(), (name, listing.text())
        text = dump(path)
        get = lambda label: re.search(label + r":\s+(.*)", text).group(1).strip()
        assert listing.field("CipherName").value == f'"{get("Cipher name")}"'
        assert listing.field("CipherMode").value == f'"{get("Cipher mode")}"'
        assert listing.field("HashSpec").value == f'"{get("Hash spec")}"'
        assert listing.field("PayloadOffset").number_value() == int(get("Payload offset"))
        assert listing.field("KeyBytes").number_value() * 8 == int(get("MK bits"))
        assert listing.field("MkDigestIter").number_value() == int(get("MK iterations"))
        assert listing.field("Uuid").value == f'"{get("UUID")}"'
        assert listing.field("MkDigest[20]").value == get("MK digest").replace(" ", "")
        slots = re.findall(r"Key Slot (\d): (ENABLED|DISABLED)", text)
        assert [b.header.comment for b in blocks(listing, "KeySlot[")] == [s.lower() for _, s in slots]
        offsets = [int(m) for m in re.findall(r"Key material offset:\s+(\d+)", text)]
        enabled = [b for b in blocks(listing, "KeySlot[") if b.header.comment == "enabled"]
        assert [b.field("KeyMaterialOffset").number_value() for b in enabled] == offsets
        assert [l.offset for l in listing.lines if l.name and l.name.startswith("KeyMaterial[")] == \
            [o * 512 for o in offsets]
    assert len([b for b in blocks(run("luks", volumes["luks1"]), "KeySlot[") if b.header.comment == "enabled"]) == 2


@pytest.mark.parametrize("case,warning", [
    ("checksum", "mismatch: SHA-256 is"),
    ("secondary json", "the secondary header's JSON differs"),
    ("broken json", "the JSON cannot be read"),
    ("cut", "no room for the secondary header"),
    ("header size", "not 16 KiB to 4 MiB"),
])
def test_damage_is_named(volumes, tmp_path, case, warning):
    data = bytearray(volumes["luks2"].read_bytes())
    if case == "checksum":
        data[4096 + 20] ^= 1
    elif case == "secondary json":
        data[16384 + 4096 + 20] ^= 1
    elif case == "broken json":
        data[4096] = ord("x")
    elif case == "cut":
        data = data[:20000]
    else:
        data[8:16] = struct.pack(">Q", 12345)
    changed = tmp_path / "changed.img"
    changed.write_bytes(bytes(data))
    listing = run("luks", changed)
    assert_clean(listing)
    assert any(warning in l.text for l in listing.warnings()), listing.text(400)


def test_detection_picks_luks(volumes):
    for name, path in volumes.items():
        assert signatures.picked(path) == "luks", name


@pytest.mark.parametrize("name", ["luks1", "luks2"])
def test_survives_damage(volumes, tmp_path, name, full):
    # The interesting bytes are the headers: damage the first 64 KiB only.
    count = 150 if full else 24
    head = volumes[name].read_bytes()[:65536]
    assert_survives_damage("luks", head, tmp_path, cuts=count, flips=count)
