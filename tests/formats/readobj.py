"""Reads llvm-readobj's text dump (nested "Key {", "Key [", "Key: value"
lines) into lists of (key, value or children), for the object-format tests."""
import re
import shutil

import pytest

from listing import tool


def tree(path, *options):
    readobj = shutil.which("llvm-readobj")
    if not readobj:
        pytest.skip("llvm-readobj is not installed")
    out = tool(readobj, *options, path, text=True).stdout
    root = []
    stack = [root]
    for raw in out.splitlines():
        line = raw.strip()
        if not line:
            continue
        flags = re.match(r"^(\w+) \[ \((0x[0-9A-Fa-f]+)\)$", line)
        if flags:
            node = []
            stack[-1].append((flags.group(1), int(flags.group(2), 16)))
            stack[-1].append((flags.group(1) + " flags", node))
            stack.append(node)
        elif line.endswith("{") or line.endswith("["):
            node = []
            stack[-1].append((line[:-1].strip(), node))
            stack.append(node)
        elif line in ("}", "]"):
            if len(stack) > 1:
                stack.pop()
        elif ": " in line or line.endswith(":"):
            key, _, value = line.partition(":")
            stack[-1].append((key.strip(), value.strip()))
        else:
            stack[-1].append((line, None))
    return root


def get(node, key):
    return next(v for k, v in node if k == key)


def every(node, key):
    return [v for k, v in node if k == key]


def number(text):
    """The number in a value: "0x12C", "32", ".text (1)", "Static (0x3)"."""
    found = re.search(r"\((-?(?:0x)?[0-9A-Fa-f]+)\)\s*$", text)
    return int(found.group(1) if found else text.split()[0], 0)


class Index:
    """A listing's declaration lines by (name, offset)."""

    def __init__(self, listing):
        self.lines = {}
        for line in listing.lines:
            if line.decl:
                self.lines.setdefault((line.name, line.offset), line)

    def __call__(self, name, offset):
        line = self.lines.get((name, offset))
        assert line, f"no {name} line at {offset:#x}"
        return line

    def check(self, name, offset, value):
        line = self(name, offset)
        assert line.number_value() == value, f"{name} at {offset:#x}: {line.text}"
        return line
