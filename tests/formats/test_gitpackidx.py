"""Git pack indexes made by git (version 2, version 2 with forced 64-bit
offsets, version 1, and one with more objects than the listing shows), read
back by the template and compared with `git show-index`: every object's
name, CRC-32 and pack offset (through the 64-bit table where it is used),
each read again at its line's offset, and the fan-out counts."""
import os
import shutil
import struct

import pytest

import signatures
from listing import TEMPLATES, assert_clean, assert_survives_damage, listed, run, tool

pytestmark = pytest.mark.skipif(not shutil.which("git"), reason="git is not installed")

ENV = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org", GIT_COMMITTER_NAME="t",
           GIT_COMMITTER_EMAIL="t@example.org", GIT_CONFIG_NOSYSTEM="1", HOME="/nonexistent")


def git(repo, *args, **kwargs):
    return tool("git", "-c", "init.defaultBranch=main", *args, cwd=repo, env=ENV, **kwargs).stdout


def make_pack(tmp_path, count, sha256=False):
    """A pack written by fast-import: blobs of varied sizes and one commit."""
    repo = tmp_path / f"repo{count}{'-sha256' if sha256 else ''}"
    repo.mkdir()
    git(repo, "init", "-q", *(["--object-format=sha256"] if sha256 else []))
    stream = []
    for k in range(count):
        body = (f"blob {k}\n" * (1 + k % 40)).encode()
        stream.append(b"blob\nmark :%d\ndata %d\n%s\n" % (k + 1, len(body), body))
    stream.append(b"commit refs/heads/main\ncommitter t <t@example.org> 0 +0000\ndata 3\nidx\n")
    stream += [b"M 100644 :%d f%d.txt\n" % (k + 1, k) for k in range(count)]
    git(repo, "-c", "fastimport.unpackLimit=1", "fast-import", "--quiet", input=b"".join(stream) + b"\n")
    return next((repo / ".git" / "objects" / "pack").glob("*.pack"))


def make(tmp_path, case):
    tmp_path = tmp_path / case
    tmp_path.mkdir()
    pack = make_pack(tmp_path, 2100 if case == "many" else 60, sha256=case == "sha256")
    if case in ("v2", "many", "sha256"):
        return pack.with_suffix(".idx")
    out = tmp_path / f"{case}.idx"
    version = {"v1": "1", "large": "2,0x200"}[case]
    tool("git", "index-pack", f"--index-version={version}", "-o", out, pack, env=ENV)
    return out


def show_index(path):
    # Beside the index: inside its repository, git knows the hash it uses.
    out = tool("git", "show-index", input=path.read_bytes(), env=ENV, cwd=path.parent).stdout.decode()
    rows = []
    for line in out.splitlines():
        parts = line.split()
        rows.append((int(parts[0]), parts[1], int(parts[2].strip("()"), 16) if len(parts) > 2 else None))
    return rows


@pytest.mark.parametrize("case", ["v2", "large", "v1", "sha256", "many"])
def test_matches_show_index(case, tmp_path):
    path = make(tmp_path, case)
    data = path.read_bytes()
    listing = run("gitpackidx", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    rows = show_index(path)
    count = len(rows)
    shown = count      # every one: 10000 are listed before the rest are summed up
    v2 = case != "v1"
    names = [l for l in listing.lines if l.name and (l.name.startswith("Name[") or l.name == "Name")]
    assert len(names) == shown
    for line, (_, sha, _) in zip(names, rows):
        assert line.value == sha == data[line.offset:line.offset + len(sha) // 2].hex()
    fanout = {}
    for line in listing.lines:
        if line.name and line.name.startswith("Fanout[") and not line.header:
            span = line.name[7:-1].split("..")
            for b in range(int(span[0], 16), int(span[-1], 16) + 1):
                fanout[b] = line.number_value()
    assert [fanout[b] for b in range(256)] == [sum(1 for r in rows if int(r[1][:2], 16) <= b) for b in range(256)]
    if v2:
        crcs = [l for l in listing.lines if not l.header and l.name and l.name.startswith("Crc32[")]
        assert [l.number_value() for l in crcs] == [r[2] for r in rows[:shown]]
        assert all(struct.unpack_from(">I", data, l.offset)[0] == l.number_value() for l in crcs)
        large = [l.number_value() for l in listing.lines if l.name and l.name.startswith("LargeOffset[")]
        offsets = [l for l in listing.lines if l.name and l.name.startswith("Offset[")]
        resolved = [large[o.number_value() & 0x7FFFFFFF] if o.number_value() >> 31 else o.number_value()
                    for o in offsets]
        assert resolved == [r[0] for r in rows[:shown]]
        if case == "large":
            assert len(large) == sum(1 for r in rows if r[0] > 0x200) > 0
    else:
        offsets = [l.number_value() for l in listing.lines if l.name == "Offset"]
        assert offsets == [r[0] for r in rows]
    size = 32 if case == "sha256" else 20
    pack_sum = listing.field("PackChecksum")
    assert pack_sum.value == data[-2 * size:-size].hex() and pack_sum.offset == len(data) - 2 * size


def test_limit_keeps_the_last_entries_of_each_table(tmp_path):
    path = make(tmp_path, "many")
    data = path.read_bytes()
    rows = show_index(path)
    listing = run("gitpackidx", path, "-D", "limit=100")
    assert_clean(listing)
    shown = listed(len(rows), 100)
    for prefix in ("Name[", "Crc32[", "Offset["):
        lines = [l for l in listing.lines if not l.header and (l.name or "").startswith(prefix)]
        assert [l.name for l in lines] == [f"{prefix}{i}]" for i in shown]
        # Each entry at its place in the table, the tail too.
        step = lines[1].offset - lines[0].offset
        assert [l.offset for l in lines] == [lines[0].offset + i * step for i in shown]
    assert [l.value for l in listing.lines if (l.name or "").startswith("Name[")] == [rows[i][1] for i in shown]
    notes = listing.containing("more entries not listed")
    assert [l.text.strip() for l in notes] == [f"// {len(rows) - 100} more entries not listed (-D limit=all lists them)"] * 3
    assert listing.field("IndexChecksum").value == data[-20:].hex()
    assert listing.field("IndexChecksum").comment == "SHA-1 of the index before it: OK"


def test_signature_and_damage(tmp_path, full):
    for case in ("v2", "large", "v1") if full else ("large",):
        data = make(tmp_path, case).read_bytes()
        if case != "v1":
            assert signatures.matches(TEMPLATES / "gitpackidx.lua", data)
        count = 150 if full else 24
        assert_survives_damage("gitpackidx", data, tmp_path, cuts=count, flips=count)
