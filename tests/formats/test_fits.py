"""The fits template against astropy.io.fits (each unit's header and data
locations, every card's keyword, value and comment, the data's size) and
its checksum verification, on files that astropy and ImageMagick write."""
import shutil
import warnings

import pytest

from listing import ROOT, assert_clean, assert_survives_damage, run, tool
import signatures
from folds import in_fold

fits = pytest.importorskip("astropy.io.fits")
np = pytest.importorskip("numpy")


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("fits")
    files = {}
    primary = fits.PrimaryHDU(np.arange(100, dtype=">i2").reshape(10, 10))
    primary.header["OBJECT"] = ("M31 'quoted'", "a comment")
    primary.header["EXPTIME"] = (1.5e-3, "seconds")
    primary.header["HISTORY"] = "made for the fits template's test"
    table = fits.BinTableHDU.from_columns([fits.Column(name="a", format="J", array=np.arange(50)),
                                           fits.Column(name="s", format="8A", array=["x"] * 50),
                                           fits.Column(name="v", format="PJ()", array=[[1, 2]] * 50)])
    ascii_table = fits.TableHDU.from_columns([fits.Column(name="n", format="I5", array=np.arange(7))])
    image = fits.ImageHDU(np.ones((30, 40), dtype=">f8"), name="SCI")
    fits.HDUList([primary, table, ascii_table, image]).writeto(folder / "astropy-checksum.fits", checksum=True)
    files["astropy-checksum"] = folder / "astropy-checksum.fits"
    fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(np.zeros((5, 7, 3), dtype=np.uint8))]) \
        .writeto(folder / "astropy-empty-primary.fits")
    files["astropy-empty-primary"] = folder / "astropy-empty-primary.fits"
    if shutil.which("convert"):
        tool("convert", "-size", "20x10", "gradient:", folder / "magick.fits")
        files["magick"] = folder / "magick.fits"
    return files


@pytest.mark.parametrize("name", ["astropy-checksum", "astropy-empty-primary", "magick"])
def test_units_match_astropy(made, name):
    if name not in made:
        pytest.skip("ImageMagick is missing")
    path = made[name]
    listing = run("fits", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    with fits.open(path, checksum=True) as hdus:
        units = [l for l in listing.headers() if (l.name or "").startswith("Hdu[")]
        assert len(units) == len(hdus)
        for unit, hdu in zip(units, hdus):
            info = hdu.fileinfo()
            assert unit.offset == info["hdrLoc"]
            header = [l for l in listing.lines[listing.lines.index(unit):] if l.name == "Header"][0]
            cards = [l for l in in_fold(listing, header) if l.type == "card"]
            assert [c.name for c in cards[:-1]] == [k or "(blank)" for k in hdu.header.keys()]
            for line, card in zip(cards, hdu.header.cards):
                if card.keyword in ("COMMENT", "HISTORY", ""):
                    assert line.comment == str(card.value).rstrip()
                    continue
                if isinstance(card.value, str):
                    assert line.value == '"' + card.value.rstrip().replace("'", "\\'") + '"'
                elif isinstance(card.value, bool):
                    assert line.value == ("T" if card.value else "F")
                else:
                    assert float(line.value.replace("D", "E")) == pytest.approx(card.value)
                assert line.comment == card.comment
            size = hdu.size
            data = [l for l in listing.lines[listing.lines.index(unit):] if (l.name or "").startswith("Data[")]
            if size:
                assert data[0].offset == info["datLoc"] and data[0].name == f"Data[{size}]"
            if "DATASUM" in hdu.header:
                assert data[0].comment == "DATASUM matches"
    sums = listing.containing("CHECKSUM: the unit sums to -0, as it should")
    assert len(sums) == (len(units) if name == "astropy-checksum" else 0)


def test_changed_data_breaks_both_sums(made, tmp_path):
    path = made["astropy-checksum"]
    data = bytearray(path.read_bytes())
    with fits.open(path) as hdus:
        at = hdus[3].fileinfo()["datLoc"] + 100
    data[at] ^= 0x01
    bad = tmp_path / "bad.fits"
    bad.write_bytes(bytes(data))
    listing = run("fits", bad)
    assert_clean(listing)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with fits.open(bad, checksum=True) as hdus:
            hdus[3].data
    assert any("Checksum verification failed" in str(w.message) for w in caught)
    assert any("the data sums to" in l.text for l in listing.warnings())
    assert any("CHECKSUM: the unit sums to" in l.text and "not -0" in l.text for l in listing.warnings())


def test_cut_data_is_shown(made, tmp_path):
    data = made["astropy-checksum"].read_bytes()
    (tmp_path / "cut.fits").write_bytes(data[:-4000])
    listing = run("fits", tmp_path / "cut.fits")
    assert listing.exit == 0
    assert any("the file ends" in l.text for l in listing.warnings())


def test_damage_and_signature(made, tmp_path, full):
    for name, path in made.items():
        assert signatures.picked(path) == "fits", name
        data = path.read_bytes()
        assert signatures.matches(ROOT / "templates" / "fits.lua", data), name
        count = 120 if full else 8
        assert_survives_damage("fits", data, tmp_path, cuts=count, flips=count)
