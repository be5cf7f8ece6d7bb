"""The field tree (--format tree) of every bundled template: flattened, it
gives back the JSON listing line for line, and the fields a script looks up
in it agree with independent parsers."""
import json
import re
import subprocess
import zipfile

import pytest

import samples
from listing import COMMAND, ROOT, TEMPLATES, run, tool


def tree(template, path):
    done = subprocess.run([str(COMMAND), "--templates", str(TEMPLATES), "-t", template, "--format", "tree",
                           "--timeout", "60", str(path)], capture_output=True, timeout=90, stdin=subprocess.DEVNULL)
    lines = done.stdout.decode("utf-8").splitlines()
    assert len(lines) == 1, f"one document expected: {done.stderr!r}"
    return json.loads(lines[0])


def flatten(nodes, depth=0):
    for node in nodes:
        yield node, depth
        yield from flatten(node.get("children", []), depth + 1)


def nodes(document):
    return [node for node, _ in flatten(document["root"])]


def declaration_words(node):
    """The words of a declaration line, put back together from its parts."""
    name = node.get("name", "") + (f"[{node['index']}]" if "index" in node else "")
    words = [node.get("type", ""), name, node.get("value", "")]
    if "comment" in node:
        words += ["//", node["comment"]]
    return " ".join(words).split()


@pytest.mark.parametrize("template", samples.templates())
def test_tree_flattens_to_the_json_listing(template, tmp_path, full):
    for path in samples.files(template, tmp_path / "made", 2 if full else 1):
        listing = run(template, path)
        document = tree(template, path)
        assert document["exit"] == listing.exit and document["template"] == template
        flat = list(flatten(document["root"]))
        assert len(flat) == len(listing.lines), path
        for (node, depth), line in zip(flat, listing.lines):
            where = f"{path.name} line {line.number}: {line.text!r} -> {node}"
            assert (node["line"], node["offset"] & 0xFFFFFFFF, depth, "children" in node) == \
                (line.number, line.offset, line.level, line.header), where
            if line.decl is None:
                assert node["text"] == line.text, where
            else:
                # The type is exactly the type column; the rest of the line,
                # word for word, is in the name, value and comment.
                assert "text" not in node and node.get("type", "") == line.type, where
                assert declaration_words(node) == line.text.split(), where


def png_sizes(path):
    from PIL import Image
    with Image.open(path) as image:
        return list(image.size)


def elf_section_names(path):
    out = tool("readelf", "-SW", path).stdout.decode()
    return [m.group(1) for m in re.finditer(r"^\s*\[\s*\d+\] (\S*)", out, re.M)]


def zip_names(path):
    with zipfile.ZipFile(path) as archive:
        return archive.namelist()


def by_path(document, pattern):
    return [node for node in nodes(document) if re.fullmatch(pattern, node.get("path", ""))]


# What a script asks of the tree, and what an independent parser says.
QUERIES = [
    ("png", lambda d: [by_path(d, "IHDR/Width")[0]["number"], by_path(d, "IHDR/Height")[0]["number"]], png_sizes),
    ("elf", lambda d: [n.get("comment", "") for n in by_path(d, r"SectionHeaders\[\d+\]/Section\[\d+\]")],
     elf_section_names),
    ("zip", lambda d: [n["value"][1:-1] for n in by_path(d, r"CentralDirectory\[\d+\]/FileName\[\d+\]")], zip_names),
]


@pytest.mark.parametrize("template,query,parser", QUERIES, ids=[q[0] for q in QUERIES])
def test_queries_agree_with_independent_parsers(template, query, parser, tmp_path):
    paths = samples.files(template, tmp_path / "made", 4)
    paths += {"png": [ROOT / "samples" / "sample.png"], "elf": [ROOT / "samples" / "sample-x86_64.elf"],
              "zip": [ROOT / "samples" / "sample.zip"]}[template]
    for path in paths:
        expected = parser(path)
        assert expected, path
        assert query(tree(template, path)) == expected, path
