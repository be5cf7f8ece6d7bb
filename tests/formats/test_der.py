"""The der template against `openssl asn1parse` (every element's offset,
depth, header length, length, form and tag, and with -strparse the DER the
template opens inside bit and octet strings) and against the cryptography
module's reading of a certificate, on certificates, keys, a request, a
PKCS#12 file and a streamed (indefinite-length BER) CMS message that
openssl makes."""
import re
import shutil

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pytestmark = pytest.mark.skipif(not shutil.which("openssl"), reason="openssl is missing")

LINE = re.compile(r"\s*(\d+):d=\s*(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+|inf)\s+(cons|prim):\s*(.*?)\s*(?::(.*))?$")


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("der")
    ssl = lambda *args: tool("openssl", *args, cwd=folder)  # noqa: E731
    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "rsa.key", "-out", "rsa-cert.der",
        "-outform", "DER", "-subj", "/C=DE/O=Fieldscope Test/CN=test.example", "-days", "30",
        "-addext", "subjectAltName=DNS:test.example,DNS:www.test.example", "-addext", "keyUsage=digitalSignature")
    ssl("x509", "-in", "rsa-cert.der", "-inform", "DER", "-out", "rsa-cert.pem")
    ssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-outform", "DER", "-out", "ec.key.der")
    ssl("genpkey", "-algorithm", "ed25519", "-outform", "DER", "-out", "ed25519.p8")
    ssl("req", "-new", "-key", "rsa.key", "-subj", "/CN=request.example", "-outform", "DER", "-out", "request.csr")
    ssl("pkcs12", "-export", "-in", "rsa-cert.pem", "-inkey", "rsa.key", "-passout", "pass:secret",
        "-out", "bundle.p12")
    (folder / "message.txt").write_text("signed text\n")
    ssl("cms", "-sign", "-in", "message.txt", "-signer", "rsa-cert.pem", "-inkey", "rsa.key", "-outform", "DER",
        "-stream", "-out", "streamed.p7s")
    return {name: folder / name for name in
            ["rsa-cert.der", "ec.key.der", "ed25519.p8", "request.csr", "bundle.p12", "streamed.p7s"]}


def asn1parse(path, *extra):
    out = tool("openssl", "asn1parse", "-inform", "DER", "-i", "-in", path, *extra).stdout.decode("latin-1")
    found = []
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            offset, depth, header, length, form, tag, value = m.groups()
            tag = re.sub(r"\s*\[HEX DUMP\]$", "", tag.strip())
            found.append((int(offset), int(depth), int(header), length, form, tag, value))
    return found


def openssl_name(name):
    """Our tag name as openssl asn1parse prints it."""
    m = re.fullmatch(r"\[(?:(APPLICATION|PRIVATE)_)?(\d+)\]", name)
    if m:
        return {None: "cont", "APPLICATION": "appl", "PRIVATE": "priv"}[m.group(1)] + f" [ {m.group(2)} ]"
    return {"OBJECT_IDENTIFIER": "OBJECT"}.get(name, name.replace("_", " ").upper())


def elements(listing):
    found = {}
    for line in listing.headers():
        if line.type != "tlv":
            continue
        m = re.match(r"(constructed|primitive), (?:(\d+) bytes|indefinite length), header (\d+), depth (\d+)",
                     line.comment)
        form = "cons" if m.group(1) == "constructed" else "prim"
        found[line.offset] = (int(m.group(4)), int(m.group(3)), m.group(2) or "inf", form, openssl_name(line.name))
    return found


NAMES = ["rsa-cert.der", "ec.key.der", "ed25519.p8", "request.csr", "bundle.p12", "streamed.p7s"]


@pytest.mark.parametrize("name", NAMES)
def test_tree_matches_asn1parse(made, name):
    path = made[name]
    listing = run("der", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    mine = elements(listing)
    theirs = asn1parse(path)
    assert theirs
    for offset, depth, header, length, form, tag, _ in theirs:
        if tag == "EOC":
            continue   # an end-of-contents marker is a line of its own, checked below
        assert mine.get(offset) == (depth, header, length, form, tag), f"element at {offset}"
    if name == "streamed.p7s":
        assert any(e[2] == "inf" for e in mine.values())
        ends = [l for l in listing.lines if l.name == "EndOfContents[2]"]
        assert sorted(l.offset for l in ends) == sorted(o for o, *_, tag, _v in theirs if tag == "EOC")

    # Elements we show beyond openssl's sit inside strings it lists as
    # primitive; `-strparse` opens each the way we do.
    extra = sorted(set(mine) - {t[0] for t in theirs})
    strings = [(o, h, int(l)) for o, _, h, l, form, tag, _ in theirs
               if form == "prim" and tag in ("BIT STRING", "OCTET STRING")]
    opened = set()
    for offset in extra:
        holder = [s for s in strings if s[0] + s[1] <= offset < s[0] + s[1] + s[2]]
        assert holder, f"element at {offset} lies in no string"
        opened.add(holder[-1])
    for offset, header, length in sorted(opened)[:6]:
        start = offset + header + (1 if mine[offset][4] == "BIT STRING" else 0)
        inner = asn1parse(path, "-strparse", str(offset))
        base_depth = mine[offset][0] + 1
        for o, depth, h, l, form, tag, _ in inner:
            if tag == "EOC":
                continue
            assert mine.get(start + o) == (base_depth + depth, h, l, form, tag), f"inner element at {start + o}"


def test_certificate_fields_match_cryptography(made):
    x509 = pytest.importorskip("cryptography.x509")
    path = made["rsa-cert.der"]
    data = path.read_bytes()
    cert = x509.load_der_x509_certificate(data)
    listing = run("der", path)
    serial = cert.serial_number.to_bytes((cert.serial_number.bit_length() + 8) // 8, "big")
    serial_line = [l for l in listing.lines if (l.name or "").startswith("Value[")
                   and data[l.offset:l.offset + len(serial)] == serial]
    assert serial_line
    oids = [l.comment.split()[0] for l in listing.lines if l.type == "BYTE" and (l.name or "").startswith("Value[")
            and re.match(r"\d+\.\d+(\.\d+)+( |$)", l.comment or "")]
    subject = [a.oid.dotted_string for a in cert.subject]
    assert subject == [o for o in oids if o.startswith("2.5.4.")][-len(subject):]
    assert cert.signature_algorithm_oid.dotted_string in oids
    for extension in cert.extensions:
        assert extension.oid.dotted_string in oids
    texts = [l.value.strip('"') for l in listing.lines if l.type == "CHAR"]
    for attribute in cert.subject:
        assert attribute.value in texts
    names = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    for dns in names.get_values_for_type(x509.DNSName):
        assert dns in texts   # opened from the extension's octet string
    not_before = cert.not_valid_before.strftime("%Y-%m-%d %H:%M:%S UTC")
    assert not_before in [l.comment for l in listing.lines if l.type == "CHAR"]


def test_pem_is_refused_cleanly(made, tmp_path):
    pem = tmp_path / "cert.pem"
    pem.write_bytes(tool("openssl", "x509", "-inform", "DER", "-in", made["rsa-cert.der"]).stdout)
    listing = run("der", pem)
    assert listing.exit == 0 and "PEM" in listing.warnings()[0].text


def test_zeros_after_the_certificate_are_one_warning(made, tmp_path):
    # Two zero bytes read as an end-of-contents marker, which belongs only
    # inside an indefinite length: 4 KiB of zeros are not 2,048 elements.
    cert = made["rsa-cert.der"].read_bytes()
    path = tmp_path / "padded.der"
    path.write_bytes(cert + bytes(4096))
    listing = run("der", path)
    assert_clean(listing)
    assert [l.offset for l in listing.warnings()] == [len(cert)]
    assert not listing.containing("EOC")
    assert listing.field("Data[4096]").offset == len(cert)


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        if name != "ed25519.p8" and name != "ec.key.der":
            assert signatures.matches(ROOT / "templates" / "der.lua", data), name
        count = 200 if full else 8
        assert_survives_damage("der", data, tmp_path, cuts=count, flips=count)


def test_elements_beyond_2_gib(tmp_path):
    """A 3 GiB octet string (a sparse file): the integer after it is read at its offset."""
    import struct
    big = 3 * 1024 ** 3
    path = tmp_path / "big.der"
    with open(path, "wb") as f:
        f.write(b"\x30\x84" + struct.pack(">I", 6 + big + 3) + b"\x04\x84" + struct.pack(">I", big))
        f.seek(12 + big)
        f.write(b"\x02\x01\x05")
    listing = run("der", path)
    assert_clean(listing)
    integer = [l for l in listing.headers() if l.name == "INTEGER"]
    assert len(integer) == 1 and integer[0].offset == 12 + big
    assert listing.field("Value").number_value() == 5
