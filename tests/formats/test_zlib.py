"""zlib: streams made by Python's zlib at every level, by pigz and by git
(loose objects), compared with zlib's own reading (the header's fields,
where the deflate data ends, the Adler-32, what it inflates to) and, for
git objects, with `git cat-file`; cut and damaged copies."""
import os
import shutil
import struct
import zlib

import pytest

import signatures
from folds import blocks
from gitobjects import assert_content, cat_file
from listing import TEMPLATES, assert_clean, assert_survives_damage, quoted, run, tool

TEXT = b"".join(b"line %d of a text that compresses\n" % i for i in range(3000))


def made(kind, tmp_path):
    if kind.startswith("level"):
        return zlib.compress(TEXT, int(kind[5:]))
    if kind == "random":
        return zlib.compress(os.urandom(50000))
    if kind == "pigz":
        if not shutil.which("pigz"):
            pytest.skip("pigz is not installed")
        return tool("pigz", "-z", "-c", input=TEXT).stdout
    raise ValueError(kind)


KINDS = ["level0", "level1", "level6", "level9", "random", "pigz"]


@pytest.mark.parametrize("kind", KINDS)
def test_streams_match_zlib(kind, tmp_path):
    data = made(kind, tmp_path)
    path = tmp_path / "s.zz"
    path.write_bytes(data)
    assert signatures.matches(TEMPLATES / "zlib.lua", data)
    listing = run(None, path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    payload = zlib.decompress(data)
    assert listing.field("CMF").number_value() == data[0]
    assert listing.field("FLG").number_value() == data[1]
    level = data[1] >> 6
    assert listing.field("FLG").comment.startswith(("fastest", "fast", "default", "maximum")[level])
    deflate = listing.field(f"DeflateData[{len(data) - 6}]")
    assert deflate.offset == 2 and deflate.comment.endswith(f"inflates to {len(payload)} bytes")
    head = listing.field(f"Head[{min(64, len(payload))}]")
    assert head.value == quoted(payload[:64]) and head.offset == 2
    adler = listing.field("Adler32")
    assert adler.offset == len(data) - 4
    assert adler.number_value() == zlib.adler32(payload) == struct.unpack(">I", data[-4:])[0]
    assert adler.comment == "OK"


def test_large_stream_is_walked_beyond_what_is_kept(tmp_path):
    payload = TEXT * 20
    data = zlib.compress(payload, 9)
    path = tmp_path / "large.zz"
    path.write_bytes(data)
    listing = run("zlib", path, "-D", "inflate=100000")
    assert_clean(listing)
    assert listing.field(f"DeflateData[{len(data) - 6}]").comment.endswith(f"inflates to {len(payload)} bytes")
    adler = listing.field("Adler32")
    assert adler.offset == len(data) - 4 and "not checked" in adler.comment
    # Not walked, the Adler-32 is taken to be the last four bytes.
    listing = run("zlib", path, "-D", "walk=1000")
    assert listing.field("Adler32").offset == len(data) - 4
    assert "not walked" in listing.field(f"DeflateData[{len(data) - 6}]").comment


@pytest.mark.parametrize("cut,says", [
    (2, "the Adler-32 after the deflate data is missing"),
    (100, "its deflate data and the Adler-32 after it are missing"),
])
def test_cut_stream_has_no_adler32(cut, says, tmp_path):
    data = made("level6", tmp_path)
    path = tmp_path / "cut.zz"
    path.write_bytes(data[:-cut])
    listing = run("zlib", path)
    assert_clean(listing)
    assert not listing.named("Adler32")
    assert listing.warnings()[-1].text.strip() == "// the stream is cut short: " + says


def test_wrong_adler32_is_reported(tmp_path):
    data = bytearray(made("level6", tmp_path))
    data[-1] ^= 1
    path = tmp_path / "wrong.zz"
    path.write_bytes(bytes(data))
    listing = run("zlib", path)
    assert_clean(listing)
    adler = listing.field("Adler32")
    assert adler in listing.warnings()
    assert adler.comment == f"mismatch: computed 0x{zlib.adler32(TEXT):08x}"


ENV = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org", GIT_COMMITTER_NAME="t",
           GIT_COMMITTER_EMAIL="t@example.org", GIT_CONFIG_NOSYSTEM="1", HOME="/nonexistent")


@pytest.mark.skipif(not shutil.which("git"), reason="git is not installed")
def test_git_loose_objects_match_cat_file(tmp_path):
    repo = tmp_path / "repo"
    repo.mkdir()

    def git(*args):
        return tool("git", "-c", "init.defaultBranch=main", *args, cwd=repo, env=ENV).stdout.decode()
    git("init", "-q")
    (repo / "a.txt").write_text("alpha\n" * 40)
    (repo / "sub").mkdir()
    (repo / "sub" / "b.bin").write_bytes(bytes(range(256)))
    git("add", ".")
    git("commit", "-q", "-m", "first\n\nwith a body")
    git("tag", "-a", "-m", "a tag", "v1")
    files = {p.parent.name + p.name: p for p in (repo / ".git" / "objects").glob("??/*")}
    objects = cat_file(repo, files, ENV)
    assert {kind for kind, _ in objects.values()} == {"blob", "tree", "commit", "tag"}
    for sha, (kind, content) in objects.items():
        listing = run(None, files[sha])
        assert_clean(listing)
        assert not listing.warnings(), listing.text()
        [obj] = blocks(listing, "GitObject")
        assert obj.field("Type").value == f'"{kind}"'
        assert obj.field("Size").number_value() == len(content)
        assert obj.field("Size").comment == "bytes: OK"
        [inner] = obj.blocks("Content")
        assert_content([l for l in inner.lines if l.type], kind, content, 20)
        assert listing.field("Adler32").comment == "OK"


@pytest.mark.parametrize("kind", ["level6", "random"])
def test_damaged_streams(kind, tmp_path, full):
    count = 96 if full else 16
    assert_survives_damage("zlib", made(kind, tmp_path), tmp_path, cuts=count, flips=count)
