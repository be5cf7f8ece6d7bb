"""Git objects as git itself shows them, for the tests of the templates
that open them: their content from `git cat-file`, a commit's or tag's
header lines, a tree's entries."""
from listing import quoted, tool


def cat_file(repo, shas, env):
    """{sha: (type, content)} from git cat-file --batch."""
    out = tool("git", "cat-file", "--batch", input="".join(f"{s}\n" for s in shas).encode(), cwd=repo,
               env=env).stdout
    objects, at = {}, 0
    while at < len(out):
        head_end = out.index(b"\n", at)
        sha, kind, size = out[at:head_end].decode().split()
        start = head_end + 1
        objects[sha] = (kind, out[start:start + int(size)])
        at = start + int(size) + 1
    return objects


def header_lines(content):
    """A commit's or tag's header lines as (key, value, continuation lines),
    then ("Message", its first line)."""
    head, _, message = content.partition(b"\n\n")
    lines = []
    for line in head.split(b"\n"):
        if line.startswith(b" "):
            lines[-1][2] += 1
        else:
            key, _, value = line.partition(b" ")
            lines.append([key.decode(), value, 0])
    return [tuple(l) for l in lines] + [("Message", message.split(b"\n")[0], 0)]


def tree_entries(content, hash_size):
    """A tree's entries: (mode, name, object name in hex)."""
    entries, at = [], 0
    while at < len(content):
        space, zero = content.index(b" ", at), content.index(b"\0", at)
        entries.append((content[at:space].decode(), content[space + 1:zero], content[zero + 1:zero + 1 + hash_size].hex()))
        at = zero + 1 + hash_size
    return entries


def assert_content(lines, kind, content, hash_size):
    """The lines a template shows for the head of an object's content:
    a commit's or tag's header lines and its message's first line, a
    tree's first entries, a blob's first bytes."""
    if kind in ("commit", "tag"):
        expected = header_lines(content)
        assert [(l.name, l.value) for l in lines] == [(k, quoted(v)) for k, v, _ in expected]
        assert [l.comment for l in lines[:-1]] == [f"{n} more lines" if n else "" for _, _, n in expected[:-1]]
    elif kind == "tree":
        listed = [(l.type, l.value, l.comment.split()[-1]) for l in lines]
        entries = tree_entries(content, hash_size)
        assert listed and listed == [(m, quoted(n), h) for m, n, h in entries[:len(listed)]]
    else:
        assert [(l.name, l.value) for l in lines] == [(f"Head[{min(64, len(content))}]", quoted(content[:64]))]
