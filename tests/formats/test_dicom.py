"""The dicom template against dcmtk's dcmdump (every element's tag, VR
and length in order, sequences, items, delimiters and pixel fragments, the
text values) on files that pydicom writes in four transfer syntaxes and
that dcmtk's img2dcm makes from a JPEG (encapsulated pixel data)."""
import re
import shutil

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures

pydicom = pytest.importorskip("pydicom")
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset  # noqa: E402
from pydicom.sequence import Sequence  # noqa: E402
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian  # noqa: E402

pytestmark = pytest.mark.skipif(not shutil.which("dcmdump"), reason="dcmdump (package dcmtk) is missing")


def pydicom_file(path, syntax, undefined=False):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.5.6.7"
    meta.TransferSyntaxUID = syntax
    ds = FileDataset(str(path), {}, file_meta=meta, preamble=b"\0" * 128)
    ds.PatientName = "Doe^Jane"
    ds.PatientID = "12345"
    ds.Modality = "OT"
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Rows, ds.Columns, ds.BitsAllocated, ds.BitsStored, ds.HighBit = 4, 3, 16, 12, 11
    ds.PixelRepresentation, ds.SamplesPerPixel, ds.PhotometricInterpretation = 0, 1, "MONOCHROME2"
    ds.PixelSpacing = [0.5, 0.25]
    ds.add_new(0x00280034, "IS", [1, 1])
    ds.add_new(0x00181063, "FL", 1.25)
    inner = Dataset()
    inner.PatientID = "nested"
    item = Dataset()
    item.ReferencedSOPClassUID = "1.2.3"
    item.ReferencedSOPInstanceUID = "1.2.3.4"
    item.ReferencedImageSequence = Sequence([inner])
    ds.ReferencedSeriesSequence = Sequence([item, Dataset()])
    ds.add_new(0x00091010, "LO", "private value")
    ds.PixelData = bytes(range(24))
    ds.is_little_endian = syntax != ExplicitVRBigEndian
    ds.is_implicit_VR = syntax == ImplicitVRLittleEndian
    if undefined:
        ds.ReferencedSeriesSequence.is_undefined_length = True
        for it in ds.ReferencedSeriesSequence:
            it.is_undefined_length_sequence_item = True
    ds.save_as(str(path), write_like_original=False)


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dicom")
    files = {}
    for name, syntax, undefined in [("explicit-le", ExplicitVRLittleEndian, False),
                                    ("implicit-le", ImplicitVRLittleEndian, False),
                                    ("explicit-be", ExplicitVRBigEndian, False),
                                    ("undefined-lengths", ExplicitVRLittleEndian, True)]:
        pydicom_file(folder / f"{name}.dcm", syntax, undefined)
        files[name] = folder / f"{name}.dcm"
    if shutil.which("img2dcm") and shutil.which("convert"):
        tool("convert", "-size", "16x8", "gradient:", folder / "g.jpg")
        tool("img2dcm", folder / "g.jpg", folder / "img2dcm.dcm")
        files["img2dcm-jpeg"] = folder / "img2dcm.dcm"
    return files


DUMP = re.compile(r"^\s*\(([0-9a-f]{4},[0-9a-f]{4})\) (\S\S) (.*?)\s+#\s*(\d+|u/l),")


def dcmdump(path):
    """(tag, VR, length or None for undefined, text value or None) of every
    element dcmdump reads, leaving out the delimiters it adds itself."""
    out = tool("dcmdump", "-q", "+L", path).stdout.decode("latin-1")
    found = []
    for line in out.splitlines():
        m = DUMP.match(line)
        if not m or "for re-encod" in line:
            continue
        tag, vr, value, length = m.groups()
        text = value[1:-1] if value.startswith("[") and value.endswith("]") else None
        found.append((tag.upper(), vr, None if length == "u/l" else int(length), text))
    return found


def listed(listing):
    """The same from the listing: the tag in the name (items, delimiters)
    or the comment (elements, sequences)."""
    found = []
    for line in listing.lines:
        tag = re.match(r"\(([0-9A-F]{4},[0-9A-F]{4})\)", line.name or "") or \
            re.match(r"\(([0-9A-F]{4},[0-9A-F]{4})\)", line.comment or "")
        if tag and line.level > 0:
            found.append((tag.group(1), line))
    return found


@pytest.mark.parametrize("name", ["explicit-le", "implicit-le", "explicit-be", "undefined-lengths", "img2dcm-jpeg"])
def test_elements_match_dcmdump(made, name):
    if name not in made:
        pytest.skip("img2dcm or ImageMagick is missing")
    path = made[name]
    listing = run("dicom", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    expected = dcmdump(path)
    shown = listed(listing)
    # dcmdump leaves out the meta group's length element when it prints.
    shown = [(t, l) for t, l in shown if t != "0002,0000"]
    expected = [e for e in expected if e[0] != "0002,0000"]
    assert [t for t, _ in shown] == [e[0] for e in expected]
    implicit = "implicit" in name
    for (tag, line), (_, vr, length, text) in zip(shown, expected):
        if tag.startswith("FFFE"):
            continue
        if line.header and "undefined length" in line.comment or "encapsulated" in (line.comment or ""):
            assert length is None, tag
        elif line.header:
            assert line.comment.endswith(f"{length} bytes"), tag
        else:
            assert line.comment == f"({tag}), {length} bytes"
        if not implicit and vr != "??":
            assert (line.type if not line.header else line.comment.split()[1].rstrip(",")) == vr, tag
        if text is not None and not line.header and line.value.startswith('"') and "\\" not in text:
            assert line.value.strip('"') == text.rstrip(" \0"), tag


def test_meta_group_length_and_overruns_are_shown(made, tmp_path):
    data = bytearray(made["explicit-le"].read_bytes())
    listing = run("dicom", made["explicit-le"])
    at = listing.field("FileMetaInformationGroupLength").offset
    data[at + 8] += 2
    (tmp_path / "meta.dcm").write_bytes(bytes(data))
    listing = run("dicom", tmp_path / "meta.dcm")
    assert listing.exit == 0
    assert any("the group length says" in l.text for l in listing.warnings())
    cut = made["explicit-le"].read_bytes()[:-10]
    (tmp_path / "cut.dcm").write_bytes(cut)
    listing = run("dicom", tmp_path / "cut.dcm")
    assert listing.field("PixelData").comment == "the value runs 10 bytes past the file"


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "dicom", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "dicom.lua", data), name
        count = 120 if full else 8
        assert_survives_damage("dicom", data, tmp_path, cuts=count, flips=count)
