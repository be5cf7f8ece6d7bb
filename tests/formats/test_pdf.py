"""The pdf template against qpdf's cross-reference listing (--show-xref:
every uncompressed object's offset, every compressed object's object stream
and index) and pikepdf (version, trailer keys, dictionary keys, raw stream
data), on documents that pikepdf (qpdf's library) writes with classic
tables, with object and cross-reference streams, linearized, that pdfTeX
writes with object streams, and a copy whose table is damaged."""
import re
import shutil

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, listed, run, tool
import signatures
from folds import in_fold

pikepdf = pytest.importorskip("pikepdf")
pytestmark = pytest.mark.skipif(not shutil.which("qpdf"), reason="qpdf is missing")


def document():
    pdf = pikepdf.new()
    for i in range(12):
        pdf.add_blank_page(page_size=(200 + i, 200))
        page = pdf.pages[-1]
        page.Contents = pdf.make_stream(f"BT /F1 12 Tf 20 {100 + i} Td (Page {i}) Tj ET".encode() * 3)
    pdf.docinfo["/Title"] = "Fieldscope (test) document"
    return pdf


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pdf")
    pdf = document()
    files = {}
    files["classic.pdf"] = folder / "classic.pdf"
    pdf.save(files["classic.pdf"], object_stream_mode=pikepdf.ObjectStreamMode.disable,
             compress_streams=False)
    files["object-streams.pdf"] = folder / "object-streams.pdf"
    pdf.save(files["object-streams.pdf"], object_stream_mode=pikepdf.ObjectStreamMode.generate)
    files["linearized.pdf"] = folder / "linearized.pdf"
    pdf.save(files["linearized.pdf"], linearize=True)
    # The same classic file with its "xref" keyword spoiled: objects must be found by scanning.
    data = files["classic.pdf"].read_bytes()
    at = data.rindex(b"\nxref") + 1
    files["damaged-xref.pdf"] = folder / "damaged-xref.pdf"
    files["damaged-xref.pdf"].write_bytes(data[:at] + b"xrXf" + data[at + 4:])
    if shutil.which("pdftex"):
        (folder / "tex.tex").write_text("\\pdfobjcompresslevel=2 Two pages of plain \\TeX.\\vfill\\eject\n"
                                        "The second, in {\\it italics}.\\bye\n")
        tool("pdftex", "-interaction=batchmode", "tex.tex", cwd=folder)
        files["pdftex.pdf"] = folder / "tex.pdf"
    return files


def show_xref(path):
    out = tool("qpdf", "--show-xref", path).stdout.decode()
    uncompressed, compressed = {}, {}
    for line in out.splitlines():
        m = re.match(r"(\d+)/(\d+): uncompressed; offset = (\d+)", line)
        if m:
            uncompressed[int(m.group(1))] = int(m.group(3))
        m = re.match(r"(\d+)/(\d+): compressed; stream = (\d+), index = (\d+)", line)
        if m:
            compressed[int(m.group(1))] = (int(m.group(3)), int(m.group(4)))
    return uncompressed, compressed


def objects(listing, nested=False):
    """The objects listed at the top level, or those listed inside object streams."""
    return {int(re.match(r"Object\[(\d+)\]", l.name).group(1)): l for l in listing.headers()
            if l.type == "object" and (l.level > 0) == nested}


@pytest.mark.parametrize("name", ["classic.pdf", "object-streams.pdf", "linearized.pdf", "pdftex.pdf"])
def test_objects_match_qpdf(made, name):
    if name not in made:
        pytest.skip("pdftex is not installed")
    path = made[name]
    data = path.read_bytes()
    listing = run("pdf", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text(400)
    uncompressed, compressed = show_xref(path)
    shown = objects(listing)
    assert {n: l.offset for n, l in shown.items()} == uncompressed
    for stream, _ in compressed.values():
        assert "object stream" in shown[stream].comment

    # Compressed objects are listed inside their object stream, at the
    # offsets of the deflate blocks they come from.
    nested = objects(listing, nested=True)
    assert set(nested) == set(compressed)
    for number, (stream, index) in compressed.items():
        header = nested[number]
        assert header in in_fold(listing, shown[stream])
        assert header.comment.startswith(f"{number} 0 obj, index {index} of object stream {stream}")
        data_line = next(l for l in in_fold(listing, shown[stream]) if (l.name or "").startswith("StreamData["))
        assert data_line.offset <= header.offset < data_line.offset + int(data_line.name[11:-1])

    pdf = pikepdf.open(path)
    assert listing.field("Version").value == f'"%PDF-{pdf.pdf_version}"'
    for number, header in {**shown, **nested}.items():
        obj = pdf.get_object((number, 0))
        assert header.comment.startswith(f"{number} 0 obj")
        lines = in_fold(listing, header)
        if isinstance(obj, (pikepdf.Dictionary, pikepdf.Stream)):
            keys = [l.name for l in lines if l.type == "KEY" and l.level == header.level + 1]
            assert sorted(keys) == sorted(obj.keys()), number
            for line in lines:
                if line.type == "KEY" and line.level == header.level + 1 and number in shown:
                    assert data[line.offset:line.offset + len(line.name)] == line.name.encode()
        if isinstance(obj, pikepdf.Stream):
            raw = obj.read_raw_bytes()
            stream = [l for l in lines if (l.name or "").startswith("StreamData[")]
            assert len(stream) == 1 and stream[0].name == f"StreamData[{len(raw)}]"
            assert data[stream[0].offset:stream[0].offset + len(raw)] == raw
        end = [l for l in lines if l.name == "EndObj"]
        if number in shown:
            assert len(end) == 1 and data[end[0].offset:end[0].offset + 6] == b"endobj"
        else:
            assert not end    # objects in object streams have no endobj

    xref_offset = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    assert listing.field("XrefOffset").number_value() == xref_offset
    assert data[listing.field("StartXrefKeyword").offset:].startswith(b"startxref")


@pytest.mark.parametrize("name", ["classic.pdf", "linearized.pdf"])
def test_xref_tables_and_trailers(made, name):
    path = made[name]
    data = path.read_bytes()
    listing = run("pdf", path)
    tables = [l for l in listing.headers() if l.name == "CrossReferenceTable"]
    starts = [m.start() for m in re.finditer(rb"(?<=[\r\n])xref[\r\n ]", data)]
    assert [t.offset for t in tables] == starts
    uncompressed, _ = show_xref(path)
    entries = {int(re.match(r"Object\[(\d+)\]", l.name).group(1)): l for l in listing.lines if l.type == "ENTRY"}
    for number, line in entries.items():
        if line.comment.startswith("in use"):
            assert int(line.value.strip('"').split()[0]) == uncompressed[number]
            assert data[line.offset:line.offset + 10] == line.value.strip('"')[:10].encode()
    trailer = pikepdf.open(path).trailer
    keys = {l.name for t in listing.headers() if t.name == "Trailer" for l in in_fold(listing, t) if l.type == "KEY"}
    assert set(trailer.keys()) <= keys


@pytest.mark.parametrize("name", ["object-streams.pdf", "pdftex.pdf"])
def test_cross_reference_stream_entries_match_qpdf(made, name):
    if name not in made:
        pytest.skip("pdftex is not installed")
    listing = run("pdf", made[name])
    uncompressed, compressed = show_xref(made[name])
    entries = {}
    for fold in [l for l in listing.headers() if l.name == "Entries"]:
        for line in in_fold(listing, fold):
            kind, a, b = map(int, line.value.split())
            entries[int(line.name[7:-1])] = (kind, a, b)
    assert {n: e[1] for n, e in entries.items() if e[0] == 1} == uncompressed
    assert {n: (e[1], e[2]) for n, e in entries.items() if e[0] == 2} == compressed
    assert not any("scanning" in l.text for l in listing.lines)


def test_damaged_table_falls_back_to_scanning(made):
    listing = run("pdf", made["damaged-xref.pdf"])
    assert_clean(listing)
    uncompressed, _ = show_xref(made["classic.pdf"])
    assert {n: l.offset for n, l in objects(listing).items()} == uncompressed
    assert any("scanning" in l.text for l in listing.lines)


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "pdf.lua", data), name
        count = 200 if full else 8
        assert_survives_damage("pdf", data, tmp_path, cuts=count, flips=count)


def test_limit_keeps_the_first_and_last_objects(made):
    path = made["classic.pdf"]
    listing = run("pdf", path, "-D", "limit=20")
    assert_clean(listing)
    uncompressed, _ = show_xref(path)
    in_order = sorted(uncompressed, key=uncompressed.get)
    assert len(in_order) > 20
    assert list(objects(listing)) == [in_order[i] for i in listed(len(in_order), 20)]
    note = listing.containing("more objects not listed")
    assert [l.text.strip() for l in note] == [f"// {len(in_order) - 20} more objects not listed (-D limit=all lists them)"]
    assert note[0].offset == uncompressed[in_order[4]]
    # Each subsection's entries likewise (object 0 is the free list's head);
    # the end of the file is listed.
    entries = [int(l.name[7:-1]) for l in listing.lines if l.type == "ENTRY"]
    assert entries == listed(len(in_order) + 1, 20)
    assert listing.field("XrefOffset").number_value() == int(re.findall(rb"startxref\s+(\d+)", path.read_bytes())[-1])
