"""Real files of every format, for the tests that run every template.

Each format's own test module knows how to make its files with Debian's
tools; MAKERS only picks a few of them, preferring kinds that carry names
and text, by calling that module's producers. A template in the folder
without an entry here fails the tests that use this, so a new format is
covered as soon as it lands."""
import importlib
from pathlib import Path

import pytest

from listing import ROOT, tool


class _Factory:
    """Stands in for pytest's tmp_path_factory when a module-scoped
    fixture's function is called directly."""

    def __init__(self, folder):
        self.folder = folder

    def mktemp(self, name):
        path = self.folder / name
        path.mkdir(parents=True, exist_ok=True)
        return path


def _fixture(function, work):
    """The value of a module-scoped fixture that takes tmp_path_factory."""
    return function.__pytest_wrapped__.obj(_Factory(work))


def _dir(work, name):
    """A folder of its own for each file a maker makes, as the format tests
    make each in a fresh tmp_path."""
    path = work / name
    path.mkdir(parents=True, exist_ok=True)
    return path


def _made_by(write, path):
    write(path)
    return path


def _tar(m, w):
    archive = w / "gnu.tar"
    tool("tar", "--format=gnu", "-cf", archive, "-C", m.tree_for("gnu", w / "tree"), ".")
    return archive


def _some(made, *names):
    """The files of a format test's fixture that `names` pick, in that order."""
    return [made[n] for n in names if made and n in made]


def _head(paths, n):
    """The first `n` bytes of each image: its metadata, without the
    megabytes of empty space a file system image holds after it."""
    return [Path(p).read_bytes()[:n] for p in paths]


def _wine(module):
    if not module.WINE.exists():
        pytest.skip("Wine is needed to make these files")
    return True


# Template name -> (format test module, maker of (module, work folder)).
# A maker returns paths, bytes, or dicts or sequences of them.
MAKERS = {
    "7z": ("test_7z", lambda m, w: m.make("plain", w)),
    "aiff": ("test_aiff", lambda m, w: _some(_fixture(m.made, w), "py-markers.aiff", "sox-float.aifc")),
    "androidboot": ("test_androidboot", lambda m, w: _some(_fixture(m.images, w), "v0", "vendor", "abootimg", "v2")),
    "androidsparse": ("test_androidsparse", lambda m, w: _some(_fixture(m.images, w), "4k", "split.1")),
    "ar": ("test_ar", lambda m, w: [m.make(k, _dir(w, k)) for k in ("bsd-library", "library")]),
    "au": ("test_au", lambda m, w: _some(_fixture(m.made, w), "sox-ulaw.au", "py-16.au")),
    "avro": ("test_avro", lambda m, w: _some(_fixture(m.made, w), "deflate-25", "null-20")),
    "bmp": ("test_bmp", lambda m, w: m.made("bmp5-24", w)),
    "bplist": ("test_bplist", lambda m, w: _some(_fixture(m.made, w), "plistlib", "plistutil")),
    "bson": ("test_bson", lambda m, w: _some(_fixture(m.made, w), "every-type", "perl")),
    "btrfs": ("test_btrfs", lambda m, w: _head(_some(_fixture(m.images, w), "default", "mixed"), m.SUPER + 8192)),
    "bzip2": ("test_bzip2", lambda m, w: m.make("small")),
    "cab": ("test_cab", lambda m, w: m.make("mszip", w)),
    "cbor": ("test_cbor", lambda m, w: _some(_fixture(m.made, w), "every-type", "perl")),
    "class": ("test_class", lambda m, w: sorted(_fixture(m.classes, w)[0].glob("*.class"))),
    "coff": ("test_coff", lambda m, w: [_fixture(m.made, w)(case) for case in m.CASES]),
    "cpio": ("test_cpio", lambda m, w: [m.make(k, _dir(w, k)) for k in ("newc", "bin")]),
    "dds": ("test_dds", lambda m, w: _some(_fixture(m.made, w), "im-dxt1-mips.dds", "cube-dxt1.dds")),
    "demo": ("test_bundled_samples", lambda m, w: ROOT / "samples" / "demo.bin"),
    "der": ("test_der", lambda m, w: _fixture(m.made, w)),
    "dex": ("test_dex", lambda m, w: _fixture(m.dex_files, w)),
    "dicom": ("test_dicom", lambda m, w: _some(_fixture(m.made, w), "explicit-le", "img2dcm-jpeg")),
    "elf": ("test_elf", lambda m, w: [m.build(k, _dir(w, k)) for k in ("shared", "object32")]),
    "exfat": ("test_exfat", lambda m, w: _head(_some(_fixture(m.volumes, w), "with-file", "default"), 0x204000)),
    "ext": ("test_ext", lambda m, w: _fixture(m.images, w)),
    "fat": ("test_fat", lambda m, w: _fixture(m.volumes, w)),
    "fdt": ("test_fdt", lambda m, w: _some(_fixture(m.blobs, w), "v17", "fit", "fit-external")),
    "fits": ("test_fits", lambda m, w: _some(_fixture(m.made, w), "astropy-checksum", "magick")),
    "flac": ("test_flac", lambda m, w: _fixture(m.made, w)),
    "gif": ("test_gif", lambda m, w: m.made("animation", w)),
    "gitindex": ("test_gitindex", lambda m, w: m.make(w, "v2")[1]),
    "gitpack": ("test_gitpack", lambda m, w: m.make(w, "gc")),
    "gitpackidx": ("test_gitpackidx", lambda m, w: m.make(w, "v2")),
    "gzip": ("test_gzip", lambda m, w: [m.make(k, _dir(w, k)) for k in ("named", "hand")]),
    "icc": ("test_icc", lambda m, w: _fixture(m.made, w)),
    "ico": ("test_ico", lambda m, w: _fixture(m.made, w)),
    "iso9660": ("test_iso9660", lambda m, w: _fixture(m.images, w)),
    "javaser": ("test_javaser", lambda m, w: _fixture(m.made, w)),
    "jp2": ("test_jp2", lambda m, w: _some(_fixture(m.made, w), "opj-tiled.jp2", "grok.j2k")),
    "jpeg": ("test_jpeg", lambda m, w: [m.made(k, _dir(w, k)) for k in ("metadata", "icc-exif")]),
    "lnk": ("test_lnk", lambda m, w: _some(_wine(m) and _fixture(m.shortcuts, w), "full", "unc")),
    "luac": ("test_luac", lambda m, w: m.make(w, "closures")),
    "luks": ("test_luks", lambda m, w: _head(_some(_fixture(m.volumes, w), "luks2-labelled", "luks1"), 1 << 20)),
    "lz4": ("test_lz4", lambda m, w: [m.make("frames"), m.make("legacy")]),
    "macho": ("test_macho", lambda m, w: [m.build(k, _dir(w, k)) for k in ("dylib", "x86_64")]),
    "matroska": ("test_matroska", lambda m, w: _some(_fixture(m.made, w), "mkvmerge-flac-chapters", "gst-vorbis-webm")),
    "mbr": ("test_mbr", lambda m, w: _fixture(m.images, w)),
    "midi": ("test_midi", lambda m, w: _fixture(m.made, w)),
    "minidump": ("test_minidump", lambda m, w: _some(_fixture(m.dumps, w), "yaml2obj", "normal")),
    "mo": ("test_mo", lambda m, w: _some(_fixture(m.catalogs, w), "sysdep", "big", "babel")),
    "mp3": ("test_mp3", lambda m, w: _fixture(m.made, w)),
    "mp4": ("test_mp4", lambda m, w: _fixture(m.made, w)),
    "msgpack": ("test_msgpack", lambda m, w: _some(_fixture(m.made, w), "every-format", "perl")),
    "ntfs": ("test_ntfs", lambda m, w: _head(_some(_fixture(m.volumes, w), "default", "4k-sectors"), 128 * 1024)),
    "ogg": ("test_ogg", lambda m, w: _fixture(m.made, w)),
    "ole": ("test_ole", lambda m, w: m.cfb(w, "small", 9)),
    "pcap": ("test_pcap", lambda m, w: _fixture(m.made, w)),
    "pcapng": ("test_pcapng", lambda m, w: _fixture(m.made, w)),
    "pdb": ("test_pdb", lambda m, w: _some(_fixture(m.pdbs, w), "msvc", "yaml")),
    "pdf": ("test_pdf", lambda m, w: _fixture(m.made, w)),
    "pe": ("test_pe", lambda m, w: [_fixture(m.made, w)("x64", "dll"), ROOT / "samples" / "sample-x86.exe"]),
    "png": ("test_png", lambda m, w: [m.made(k, _dir(w, k)) for k in ("texts", "palette")]),
    "psd": ("test_psd", lambda m, w: _some(_fixture(m.made, w), "layers.psd", "rgb-rle.psd")),
    "pyc": ("test_pyc", lambda m, w: m.make(w, "mixed")[1]),
    "qcow2": ("test_qcow2", lambda m, w: _some(_fixture(m.images, w), "overlay", "luks", "v3")),
    "regf": ("test_regf", lambda m, w: m.make(w, "values")),
    "rpm": ("test_rpm", lambda m, w: _some(_fixture(m.made, w), "gzip", "source")),
    "sqlite": ("test_sqlite", lambda m, w: m.make(w, "mixed")),
    "sqlitewal": ("test_sqlitewal", lambda m, w: _some(_fixture(m.made, w), "python-1024", "shell")),
    "squashfs": ("test_squashfs", lambda m, w: _fixture(m.images, w)),
    "tar": ("test_tar", _tar),
    "tga": ("test_tga", lambda m, w: _some(_fixture(m.made, w), "pil-rgba-rle.tga", "pil-palette.tga")),
    "tiff": ("test_tiff", lambda m, w: [m.made(k, _dir(w, k)) for k in ("exif", "little-lzw")]),
    "ttf": ("test_ttf", lambda m, w: _fixture(m.made, w)),
    "tzif": ("test_tzif", lambda m, w: _some(_fixture(m.zones, w), "Europe/Berlin", "zic-leap")),
    "vhd": ("test_vhd", lambda m, w: _some(_fixture(m.images, w), "dynamic", "fixed")),
    "vhdx": ("test_vhdx", lambda m, w: _some(_fixture(m.images, w), "dynamic", "small-blocks")),
    "vmdk": ("test_vmdk", lambda m, w: _some(_fixture(m.images, w), "sparse", "stream", "flat")),
    "wasm": ("test_wasm", lambda m, w: m.make(w, "mixed")),
    "wav": ("test_riff", lambda m, w: [m.made("bext", _dir(w, "bext")), _made_by(m.avi, w / "a.avi")]),
    "webp": ("test_webp", lambda m, w: m.made("metadata", w)),
    "woff": ("test_woff", lambda m, w: _some(_fixture(m.made, w), "sfnt2woff-meta", "cff-subset")),
    "woff2": ("test_woff2", lambda m, w: _some(_fixture(m.made, w), "collection", "cff-subset")),
    "xfs": ("test_xfs", lambda m, w: _head(_some(_fixture(m.images, w), "default", "v4"), 4096)),
    "xz": ("test_xz", lambda m, w: m.make("blocks")),
    "zip": ("test_zip", lambda m, w: [m.MAKERS["zip-comment"](_dir(w, "comment")), ROOT / "samples" / "sample.zip"]),
    "zlib": ("test_zlib", lambda m, w: [m.made(k, w) for k in ("level6", "pigz")]),
    "zstd": ("test_zstd", lambda m, w: m.make("frames", w)),
}


def templates():
    """Every template in the templates folder, by name."""
    from listing import TEMPLATES
    return sorted(p.stem for p in TEMPLATES.glob("*.lua"))


def _flatten(made, work, out):
    if made is None:
        return
    if isinstance(made, bytes):
        path = work / f"made-{len(out)}.bin"
        path.write_bytes(made)
        out.append(path)
    elif isinstance(made, dict):
        for value in made.values():
            _flatten(value, work, out)
    elif isinstance(made, (list, tuple)):
        for value in made:
            _flatten(value, work, out)
    elif Path(made).is_file():
        out.append(Path(made))


def files(template, work, count):
    """Up to `count` real files for `template`, made in `work`; skips when
    the format's tools are missing, fails when no maker is known."""
    assert template in MAKERS, f"no sample files for the {template} template: add a maker to samples.MAKERS"
    module_name, maker = MAKERS[template]
    module = importlib.import_module(module_name)   # importorskip in it skips here too
    work.mkdir(parents=True, exist_ok=True)
    out = []
    _flatten(maker(module, work), work, out)
    if not out:
        pytest.skip(f"no {template} file could be made here")
    return out[:count]
