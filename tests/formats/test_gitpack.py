"""Git packs made by git in a scratch repository (gc with offset deltas,
pack-objects with name deltas, big and incompressible blobs, many objects
through fast-import),
read back by the template and compared with `git verify-pack -v`: every
object's offset, type, size, size in the pack and delta base, and the
checksum. The template finds each object's end by walking its zlib data, so
matching every offset checks that walk too."""
import hashlib
import os
import random
import re
import shutil

import pytest

import signatures
from folds import in_fold
from gitobjects import assert_content, cat_file
from listing import TEMPLATES, assert_clean, assert_survives_damage, listed, run, tool

pytestmark = pytest.mark.skipif(not shutil.which("git"), reason="git is not installed")

ENV = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org", GIT_COMMITTER_NAME="t",
           GIT_COMMITTER_EMAIL="t@example.org", GIT_CONFIG_NOSYSTEM="1", HOME="/nonexistent")


def git(repo, *args, **kwargs):
    return tool("git", "-c", "init.defaultBranch=main", "-c", "core.fsync=none", *args, cwd=repo, env=ENV,
                **kwargs).stdout


def history(repo, sha256=False):
    git(repo, "init", "-q", *(["--object-format=sha256"] if sha256 else []))
    rng = random.Random(5)
    for i in range(4):
        (repo / "numbers.txt").write_text("".join(f"{n}\n" for n in range(1, 3000 * (i + 1))))
        (repo / "noise.bin").write_bytes(bytes(rng.randrange(256) for _ in range(20000 + i)))
        (repo / "note.txt").write_text(f"version {i}\n" * 5)
        git(repo, "add", ".")
        git(repo, "commit", "-q", "-m", f"commit {i}")
    git(repo, "tag", "-a", "-m", "tagged", "v1")


def fast_import(repo, count):
    """Many small blobs written straight into a pack: loose objects are slow."""
    git(repo, "init", "-q")
    stream = []
    for k in range(count):
        body = f"file {k}\n".encode()
        stream.append(b"blob\nmark :%d\ndata %d\n%s\n" % (k + 1, len(body), body))
    stream.append(b"commit refs/heads/main\ncommitter t <t@example.org> 0 +0000\ndata 4\nmany\n")
    stream += [b"M 100644 :%d f%d.txt\n" % (k + 1, k) for k in range(count)]
    git(repo, "fast-import", "--quiet", input=b"".join(stream) + b"\n")


def make(tmp_path, case):
    repo = tmp_path / case
    repo.mkdir()
    if case == "many":
        fast_import(repo, 2100)
        return next((repo / ".git" / "objects" / "pack").glob("*.pack"))
    history(repo, sha256=case == "sha256")
    if case in ("gc", "sha256"):
        git(repo, "gc", "-q")
        pack = next((repo / ".git" / "objects" / "pack").glob("*.pack"))
    else:
        # pack-objects without --delta-base-offset names each delta's base.
        objects = git(repo, "rev-list", "--objects", "--all")
        out = tmp_path / "refdelta"
        name = git(repo, "pack-objects", "-q", out, input=objects).decode().strip()
        pack = tmp_path / f"refdelta-{name}.pack"
    return pack


def verify_pack(pack):
    # Inside the repository, so that git knows its hash.
    out = tool("git", "verify-pack", "-v", pack.with_suffix(".idx"), env=ENV, cwd=pack.parent).stdout.decode()
    rows = []
    for m in re.finditer(r"^([0-9a-f]{40}|[0-9a-f]{64}) (\w+) +(\d+) (\d+) (\d+)(?: (\d+) ([0-9a-f]{40}|[0-9a-f]{64}))?$", out, re.M):
        sha, kind, size, packed, offset, depth, base = m.groups()
        rows.append({"sha": sha, "type": kind, "size": int(size), "packed": int(packed), "offset": int(offset),
                     "base": base})
    return sorted(rows, key=lambda r: r["offset"])


@pytest.mark.parametrize("case", ["gc", "refdelta", "sha256", "many"])
def test_matches_verify_pack(case, tmp_path):
    pack = make(tmp_path, case)
    data = pack.read_bytes()
    listing = run("gitpack", pack)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    rows = verify_pack(pack)
    assert listing.field("ObjectCount").number_value() == len(rows)
    by_offset = {r["offset"]: r for r in rows}
    folds = [l for l in listing.lines if l.header and l.type == "object"]
    # Past 2000 objects the middle is summed up and the last 16 are listed.
    shown = listed(len(rows), 2000)
    assert [f.name for f in folds] == [f"Object[{i}]" for i in shown]
    size, digest = (32, hashlib.sha256) if case == "sha256" else (20, hashlib.sha1)
    ends = [rows[i + 1]["offset"] if i + 1 < len(rows) else len(data) - size for i in shown]
    everything = rows
    rows = [rows[i] for i in shown]
    contents = cat_file(tmp_path / case, {r["sha"] for r in rows} | {r["base"] for r in rows if r["base"]}, ENV)
    deltas = 0
    for fold, end, row in zip(folds, ends, rows):
        assert fold.offset == row["offset"]
        lines = in_fold(listing, fold)
        header = lines[0]
        kind = header.comment.split(",")[0]
        assert f", {row['size']} bytes" in header.comment
        if row["base"]:
            deltas += 1
            assert kind in ("ofs-delta", "ref-delta")
            if kind == "ofs-delta":
                base = next(l for l in lines if l.name == "BaseDistance")
                assert by_offset[row["offset"] - base.number_value()]["sha"] == row["base"]
            else:
                assert next(l for l in lines if l.name == "BaseName").value == row["base"]
        else:
            assert kind == row["type"]
        zlib_line = next(l for l in lines if l.type == "zlib")
        assert zlib_line.comment == f"inflates to {row['size']} bytes"
        # The head of the content, inflated.
        kind, content = contents[row["sha"]]
        inner = [l for l in lines if l.level == fold.level + 2 and l.type is not None]
        packed_end = zlib_line.offset + int(zlib_line.name[5:-1])
        assert inner and all(zlib_line.offset <= l.offset < packed_end for l in inner)
        if row["base"]:
            base_size = len(contents[row["base"]][1])
            assert [(l.name, l.number_value()) for l in inner] == [("BaseSize", base_size), ("ResultSize", len(content))]
        else:
            assert_content(inner, kind, content, size)
        assert end - fold.offset == row["packed"]
    assert deltas > 0 or case == "many"
    if case == "refdelta":
        assert not listing.containing("ofs-delta")
    assert listing.field("Checksum").value == digest(data[:-size]).hexdigest()
    assert listing.field("Checksum").comment.endswith(" of the pack before it: OK")
    if len(shown) < len(everything):
        assert listing.containing(f"{len(everything) - 2000} more objects not listed (-D limit=all lists them)")


def test_signature_and_damage(tmp_path, full):
    for case in ("gc", "refdelta") if full else ("gc",):
        data = make(tmp_path, case).read_bytes()
        assert signatures.matches(TEMPLATES / "gitpack.lua", data)
        count = 150 if full else 24
        assert_survives_damage("gitpack", data, tmp_path, cuts=count, flips=count)
