"""Runs a template through the real command and reads its JSON listing.

The format tests compare what a template shows with what an independent
parser finds in the same file, so they need the listing as data: every line
with its offset, fold level and text, and declaration lines split into
type, name, value and comment by the styles the library gave them.
"""
import json
import os
import random
import re
import subprocess
from dataclasses import dataclass, field
from functools import cached_property
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
COMMAND = Path(os.environ.get("FIELDSCOPE_BIN", ROOT / "build" / "fieldscope"))
TEMPLATES = Path(os.environ.get("FIELDSCOPE_TEMPLATE_DIR", ROOT / "templates"))

STYLE_ERROR = 2
STYLE_COMMENT = 3
STYLE_TYPE = 5
STYLE_WARNING = 9


@dataclass
class Line:
    number: int
    offset: int          # relative to where the template started, unsigned
    level: int
    header: bool
    text: str            # the line's bytes as U+0000..U+00FF
    styles: list

    def has_style(self, style):
        return any(s == style for _, _, s in self.styles)

    @cached_property
    def decl(self):
        """(type, name, value, comment) of a declaration line, else None."""
        types = [(a, n) for a, n, s in self.styles if s == STYLE_TYPE]
        if not types:
            return None
        start, length = types[0]
        typ = self.text[start:start + length].strip()
        rest = self.text[start + length:]
        comment = ""
        cut = len(self.text)
        for a, n, s in self.styles:
            if a >= start + length and s in (STYLE_COMMENT, STYLE_WARNING) \
                    and self.text[a:a + n].lstrip().startswith("//"):
                cut = a
                comment = self.text[a:].lstrip()[2:].strip()
                break
        rest = self.text[start + length:cut].strip()
        name, _, value = rest.partition(" ")
        return typ, name, value.strip(), comment

    @property
    def type(self):
        return self.decl[0] if self.decl else None

    @property
    def name(self):
        return self.decl[1] if self.decl else None

    @property
    def value(self):
        return self.decl[2] if self.decl else None

    @property
    def comment(self):
        return self.decl[3] if self.decl else None

    def number_value(self):
        """The value as an integer (decimal, or 0x hexadecimal)."""
        return int(self.value.split()[0], 0)


@dataclass
class Listing:
    lines: list
    exit: int
    messages: list
    dialogs: list
    stderr: str = ""
    raw: dict = field(default_factory=dict)

    def named(self, name):
        """Every declaration line with this name, in listing order."""
        return [l for l in self.lines if l.name == name]

    def field(self, name, nth=0):
        found = self.named(name)
        assert len(found) > nth, f"no field {name!r} (#{nth}) in the listing:\n{self.text()}"
        return found[nth]

    def headers(self):
        return [l for l in self.lines if l.header]

    def errors(self):
        return [l for l in self.lines if l.has_style(STYLE_ERROR)]

    def warnings(self):
        return [l for l in self.lines if l.has_style(STYLE_WARNING)]

    def containing(self, text):
        return [l for l in self.lines if text in l.text]

    def text(self, limit=200):
        out = [f"{l.offset:08X} {'+' if l.header else ' '} {l.text}" for l in self.lines[:limit]]
        if len(self.lines) > limit:
            out.append(f"... {len(self.lines) - limit} more lines")
        return "\n".join(out)


def run(template, path, *options, timeout=60, templates=None):
    """Runs `template` (a name in the templates folder) over `path`."""
    args = [str(COMMAND), "--templates", str(templates or TEMPLATES), "--format", "json",
            "--timeout", str(timeout)]
    if template is not None:
        args += ["-t", template]
    args += [*options, str(path)]
    done = subprocess.run(args, capture_output=True, timeout=timeout + 30, stdin=subprocess.DEVNULL)
    out = done.stdout.decode("utf-8")
    lines, closing = [], {}
    for raw in out.splitlines():
        record = json.loads(raw)
        if "line" in record:
            lines.append(Line(record["line"], record["offset"] & 0xFFFFFFFF, record["level"],
                              record["header"], record["text"], record["styles"]))
        else:
            closing = record
    if not closing:
        # The module refused the run (exit 2): no listing at all.
        return Listing([], done.returncode, [], [], done.stderr.decode("utf-8", "replace"))
    return Listing(lines, closing["exit"], closing.get("messages", []), closing.get("dialogs", []),
                   done.stderr.decode("utf-8", "replace"), closing)


def assert_clean(listing):
    """The template ran to its end without a Lua error."""
    assert listing.exit == 0, f"exit {listing.exit}: {listing.stderr}\n{listing.text()}"
    errors = listing.errors()
    assert not errors, "Lua error in the listing:\n" + "\n".join(l.text for l in errors)


def listed(count, limit, tail=16):
    """The entries (numbered from 0) of a table or run of `count` that a
    template lists under `limit`, as Include/rows.lua chooses them: all of
    them, or the first ones and the last `tail` within the limit."""
    if count <= limit:
        return list(range(count))
    tail = min(tail, limit)
    return list(range(limit - tail)) + list(range(count - tail, count))


_ESCAPES = {7: "\\a", 8: "\\b", 9: "\\t", 10: "\\n", 11: "\\v", 12: "\\f", 13: "\\r", 0x22: '\\"', 0x27: "\\'"}


def quoted(data):
    """Bytes as the library shows a quoted string: C escapes, \\xNN for the
    other control and high bytes, the first 512 bytes and then "..."."""
    text = "".join(_ESCAPES.get(b) or (chr(b) if 32 <= b < 127 else f"\\x{b:02x}") for b in data[:512])
    return '"' + text + ("..." if len(data) > 512 else "") + '"'


def damaged_copies(data, seed=1, cuts=24, flips=24):
    """Cut-short copies and copies with bytes changed, reproducibly.

    Cuts fall at the first bytes, evenly over the file and at random;
    flips set random bytes to random values, to 0x00 and to 0xFF (sizes and
    counts at their extremes are where templates go wrong)."""
    rng = random.Random(seed)
    size = len(data)
    points = set(range(0, min(size, 16)))
    points.update(size * i // cuts for i in range(cuts))
    points.update(rng.randrange(size) for _ in range(cuts) if size)
    for p in sorted(points):
        if p < size:
            yield f"cut at {p}", data[:p]
    for i in range(flips):
        copy = bytearray(data)
        for _ in range(1 + i % 4):
            if not copy:
                break
            at = rng.randrange(len(copy))
            copy[at] = (rng.randrange(256), 0, 0xFF)[i % 3]
        yield f"flip #{i}", bytes(copy)


def assert_survives_damage(template, data, tmp_path, seed=1, cuts=24, flips=24):
    """Every damaged copy ends with exit 0 and no Lua error, in time."""
    path = Path(tmp_path) / "damaged"
    failures = []
    for label, copy in damaged_copies(data, seed, cuts, flips):
        path.write_bytes(copy)
        try:
            listing = run(template, path, timeout=20)
        except subprocess.TimeoutExpired:
            failures.append(f"{label}: hangs")
            continue
        if listing.exit != 0 or listing.errors():
            detail = listing.errors()[0].text if listing.errors() else listing.stderr.strip()
            failures.append(f"{label}: exit {listing.exit}: {detail}")
    assert not failures, f"{template} on damaged copies:\n" + "\n".join(failures[:20])


def tool(*args, **kwargs):
    """Runs a Debian tool that makes or reads a test file; fails loudly."""
    kwargs.setdefault("check", True)
    kwargs.setdefault("capture_output", True)
    return subprocess.run([str(a) for a in args], **kwargs)


def unquote(value):
    """The bytes of a string as the library quotes it: between double
    quotes, with \\xHH and C escapes (a backslash alone stays as it is)."""
    assert value.startswith('"') and value.endswith('"'), value
    simple = dict(zip("abtnvfr\"'", b"\a\b\t\n\v\f\r\"'"))
    out = bytearray()
    for m in re.finditer(r"\\x([0-9a-fA-F]{2})|\\([abtnvfr\"'])|(.)", value[1:-1], re.S):
        number, other, plain = m.groups()
        out += bytes([int(number, 16)]) if number else bytes([simple[other]]) if other else plain.encode("latin-1")
    return bytes(out)
