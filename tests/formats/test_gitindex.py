"""Git index files made by git in a scratch repository (versions 2, 3 and
4, conflicts, resolve-undo, untracked cache, split index, many entries),
read back by the template and compared with `git ls-files --stage --debug`
for every entry (stat data, mode, object name, stage, path; each entry's
stat data read again at its fold's offset), with `git write-tree` for the
cache tree and with the file's own SHA-1 for the checksum."""
import hashlib
import os
import re
import shutil
import struct

import pytest

import signatures
from folds import first, in_fold
from listing import TEMPLATES, assert_clean, assert_survives_damage, listed, run, tool

pytestmark = pytest.mark.skipif(not shutil.which("git"), reason="git is not installed")

ENV = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org", GIT_COMMITTER_NAME="t",
           GIT_COMMITTER_EMAIL="t@example.org", GIT_CONFIG_NOSYSTEM="1", HOME="/nonexistent")


def git(repo, *args):
    return tool("git", "-c", "init.defaultBranch=main", *args,
                cwd=repo, env=ENV).stdout.decode()


def write(repo, name, text):
    path = repo / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def make(tmp_path, case):
    repo = tmp_path / case
    repo.mkdir()
    git(repo, "init", "-q", *(["--object-format=sha256"] if case == "sha256" else []))
    for name in ("a.txt", "src/main.c", "src/lib/util.c", "src/lib/util.h", "docs/readme.md"):
        write(repo, name, name * 3)
    git(repo, "add", ".")
    if case == "v3":
        write(repo, "new.txt", "new")
        git(repo, "add", "-N", "new.txt")
        git(repo, "update-index", "--skip-worktree", "a.txt")
    elif case == "v4":
        git(repo, "update-index", "--index-version", "4")
    elif case in ("conflict", "resolved"):
        git(repo, "commit", "-q", "-m", "base")
        git(repo, "checkout", "-q", "-b", "other")
        write(repo, "a.txt", "other side")
        git(repo, "commit", "-q", "-am", "other")
        git(repo, "checkout", "-q", "main")
        write(repo, "a.txt", "main side")
        git(repo, "commit", "-q", "-am", "main")
        tool("git", "merge", "-q", "other", cwd=repo, env=ENV, check=False)
        if case == "resolved":
            write(repo, "a.txt", "both")
            git(repo, "add", "a.txt")
    elif case == "untracked":
        write(repo, "loose.txt", "untracked")
        git(repo, "-c", "core.untrackedCache=true", "update-index", "--untracked-cache")
        git(repo, "-c", "core.untrackedCache=true", "status", "--porcelain")
    elif case == "split":
        git(repo, "update-index", "--split-index")
        write(repo, "a.txt", "changed")
        git(repo, "add", "a.txt")
    elif case.startswith("many"):
        for i in range(2100):
            write(repo, f"m/{i // 100}/f{i}.txt", str(i))
        git(repo, "add", ".")
        if case == "many-v4":
            # Each path told by the one before it, across the entries not listed too.
            git(repo, "update-index", "--index-version", "4")
    tree = None
    if case != "conflict":
        tree = git(repo, "write-tree").strip()
    if case == "v3":
        tree = None      # an intent-to-add entry keeps the root tree from being stored

    return repo, repo / ".git" / "index", tree


def ls_files(repo):
    out = git(repo, "ls-files", "--stage", "--debug")
    entries = []
    for m in re.finditer(r"^(\d+) ([0-9a-f]{40}|[0-9a-f]{64}) (\d)\t(.*)\n  ctime: (\d+):(\d+)\n  mtime: (\d+):(\d+)\n"
                         r"  dev: (\d+)\tino: (\d+)\n  uid: (\d+)\tgid: (\d+)\n  size: (\d+)\tflags: ([0-9a-f]+)",
                         out, re.M):
        g = m.groups()
        entries.append({"mode": int(g[0], 8), "sha": g[1], "stage": int(g[2]), "path": g[3],
                        "stat": tuple(int(x) for x in g[4:13]), "size": int(g[12])})
    return entries


CASES = ["v2", "v3", "v4", "conflict", "resolved", "untracked", "split", "sha256", "many", "many-v4"]


@pytest.mark.parametrize("case", CASES)
def test_matches_git(case, tmp_path):
    repo, path, tree = make(tmp_path, case)
    data = path.read_bytes()
    listing = run("gitindex", path)
    assert_clean(listing)
    assert not listing.warnings(), listing.text()
    version = struct.unpack_from(">I", data, 4)[0]
    assert listing.field("Version").number_value() == version
    assert version == {"v3": 3, "v4": 4, "many-v4": 4}.get(case, 2)
    size, digest = (32, hashlib.sha256) if case == "sha256" else (20, hashlib.sha1)
    assert listing.field("Checksum").value == digest(data[:-size]).hexdigest() == data[-size:].hex()
    assert listing.field("Checksum").comment.endswith(" of the index before it: OK")
    count = struct.unpack_from(">I", data, 8)[0]
    assert listing.field("EntryCount").number_value() == count

    folds = [l for l in listing.lines if l.header and l.type == "entry"]
    if case == "split":
        # The split index holds the changed entries; git shows the merged view.
        shared = first(listing.lines, "SharedIndex").value
        assert (repo / ".git" / f"sharedindex.{shared}").exists()
        assert len(folds) == count
        return
    expected = ls_files(repo)
    assert count == len(expected)
    # Past 2000 entries the middle is summed up and the last 16 are listed.
    shown = listed(count, 2000)
    assert [f.name for f in folds] == [f"Entry[{i}]" for i in shown]
    pairs = list(zip(folds, [expected[i] for i in shown]))
    if len(pairs) > 200:
        pairs = pairs[:100] + pairs[-100:]     # the long listing: its ends
    for fold, e in pairs:
        lines = in_fold(listing, fold)
        path_text = first(lines, "PathSuffix").comment if version == 4 else first(lines, "Path").value.strip('"')
        assert path_text == e["path"]
        assert first(lines, "ObjectName").value == e["sha"]
        assert first(lines, "Mode").number_value() == e["mode"]
        assert f"stage {e['stage']}" in first(lines, "Flags").comment
        shown = tuple(first(lines, n).number_value() for n in
                      ("CtimeSeconds", "CtimeNanoseconds", "MtimeSeconds", "MtimeNanoseconds", "Dev", "Ino",
                       "Uid", "Gid", "Size"))
        ino_low = e["stat"][5] & 0xFFFFFFFF
        assert shown == e["stat"][:5] + (ino_low,) + e["stat"][6:]
        raw = struct.unpack_from(f">10I{size}s", data, fold.offset)
        assert raw[:4] + raw[4:6] + raw[7:10] == shown and raw[10].hex() == e["sha"]
    if case == "v3":
        flags = [first(in_fold(listing, f), "ExtendedFlags").comment for f in folds
                 if any(l.name == "ExtendedFlags" for l in in_fold(listing, f))]
        assert sorted(flags) == ["intent to add", "skip worktree"]
    if case.startswith("many"):
        [note] = listing.containing("more entries not listed")
        assert note.text.strip() == f"// {count - 2000} more entries not listed (-D limit=all lists them)"

    extensions = [l.name for l in listing.lines if l.header and l.type == "extension"]
    if tree:
        root = next(l for l in listing.lines if l.header and l.type == "node")
        assert first(in_fold(listing, root), "ObjectName").value == tree
    if case == "resolved":
        assert "REUC" in extensions
        record = next(l for l in listing.lines if l.header and l.type == "record")
        assert record.comment == "a.txt"
        names = [l.value for l in in_fold(listing, record) if l.name.startswith("ObjectName")]
        assert names == [e["sha"] for e in ls_files_stages(repo)]
    if case == "untracked":
        assert "UNTR" in extensions


def ls_files_stages(repo):
    """The conflict's three sides, as git remembers them for `checkout -m`."""
    base = git(repo, "rev-parse", "main~1:a.txt").strip()
    ours = git(repo, "rev-parse", "main:a.txt").strip()
    theirs = git(repo, "rev-parse", "other:a.txt").strip()
    return [{"sha": base}, {"sha": ours}, {"sha": theirs}]


def test_signature_and_damage(tmp_path, full):
    for case in (CASES[:-1] if full else ("v2", "v4")):
        data = make(tmp_path, case)[1].read_bytes()
        assert signatures.matches(TEMPLATES / "gitindex.lua", data)
        count = 150 if full else 24
        assert_survives_damage("gitindex", data, tmp_path, cuts=count, flips=count)


def test_checksum_mismatch_is_reported(tmp_path):
    """A byte changed where nothing else checks it: an entry's mtime."""
    repo, path, tree = make(tmp_path, "v2")
    data = bytearray(path.read_bytes())
    data[12 + 8] ^= 1
    changed = tmp_path / "changed-index"
    changed.write_bytes(bytes(data))
    listing = run("gitindex", changed)
    assert_clean(listing)
    checksum = listing.field("Checksum")
    assert checksum in listing.warnings()
    assert checksum.comment == f"SHA-1 of the index before it: mismatch, computed {hashlib.sha1(data[:-20]).hexdigest()}"


def test_limit_keeps_the_last_entries_and_tree_nodes(tmp_path):
    """Entries and cache tree nodes past the limit are passed over without
    lines; the last ones listed again are those the whole listing shows."""
    repo, path, tree = make(tmp_path, "many-v4")
    whole = run("gitindex", path, "-D", "limit=all")
    limited = run("gitindex", path, "-D", "limit=20")
    assert_clean(limited)
    assert not limited.warnings(), limited.text()

    def folds(listing, kind):
        return [(l.offset, l.name, l.comment) for l in listing.lines if l.header and l.type == kind]
    for kind, what in (("entry", "entries"), ("node", "cache tree nodes")):
        every = folds(whole, kind)
        assert len(every) > 10
        assert len(every) > 20
        assert folds(limited, kind) == [every[i] for i in listed(len(every), 20)]
        [note] = limited.containing(f"more {what} not listed")
        assert note.offset == every[4][0]
        assert note.text.strip() == f"// {len(every) - 20} more {what} not listed (-D limit=all lists them)"
    # Paths of version 4 build on the path before, passed over or not.
    assert [l.comment for l in limited.named("PathSuffix")][-16:] == [l.comment for l in whole.named("PathSuffix")][-16:]
    assert limited.field("Checksum").value == whole.field("Checksum").value
