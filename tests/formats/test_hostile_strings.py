"""Every template on real files whose names and strings were turned into
terminal control sequences: the text listing must carry none of those bytes
raw, since it goes to terminals as it is (`fieldscope f > x.txt; cat x.txt`).

No format needs a writer of its own: every word of printable ASCII or
UTF-16LE in a real file (4 characters or more, not a number) is overwritten
in place by control characters of the same length, so structures and
lengths stay and whatever the template reads as a name, a tag or a text
turns hostile."""
import re
import subprocess

import pytest

import samples
import signatures
from listing import COMMAND, TEMPLATES

# Title change (OSC 0), clipboard write (OSC 52), erase line (CSI 2K), the
# same through 8-bit C1 introducers, and other C0/C1 controls.
HOSTILE = b"\x1b]0;owned\x07\x1b]52;c;AAAA\x07\x1b[2K\x9b2J\x9d0;x\x9c\x90\x85\x8d\x07\x0e\x7f"
WORD = re.compile(rb"[\x21-\x7e]{4,}")
WORD16 = re.compile(rb"(?:[\x21-\x7e]\x00){4,}")
HOSTILE16 = bytes(b for c in HOSTILE for b in (c, 0))
NUMBER = re.compile(rb"(?:[0-9A-Fa-f]\x00?)+")
# Control bytes that must not reach a terminal: C0 but tab and line end,
# DEL, and C1.
RAW_CONTROL = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f\x80-\x9f]")


def hostile_copy(data, magics):
    """`data` with its words replaced by HOSTILE, the template's matching
    signatures kept so the template still takes the file for its own."""
    out = bytearray(data)
    for words, fill in ((WORD16, HOSTILE16), (WORD, HOSTILE)):
        for word in words.finditer(bytes(out)):
            if NUMBER.fullmatch(word.group()):
                continue
            start, end = word.span()
            out[start:end] = (fill * (1 + (end - start) // len(fill)))[:end - start]
    for offset, pattern in magics:
        for i, byte in enumerate(pattern):
            if byte is not None:
                out[offset + i] = byte
    return bytes(out)


def text_listing(template, path):
    done = subprocess.run([str(COMMAND), "--templates", str(TEMPLATES), "-t", template, "--format", "text",
                           "--timeout", "60", str(path)], capture_output=True, timeout=90, stdin=subprocess.DEVNULL)
    return done


@pytest.mark.parametrize("template", samples.templates())
def test_no_control_bytes_from_the_file_reach_the_listing(template, tmp_path, full):
    failures, changed = [], False
    for path in samples.files(template, tmp_path / "made", 4 if full else 2):
        data = path.read_bytes()
        copy = hostile_copy(data, signatures.matches(TEMPLATES / f"{template}.lua", data))
        changed |= copy != data
        target = tmp_path / f"hostile-{path.name}"
        target.write_bytes(copy)
        done = text_listing(template, target)
        assert done.returncode in (0, 1), f"{path.name}: exit {done.returncode}: {done.stderr[-400:]!r}"
        for number, line in enumerate(done.stdout.split(b"\n"), 1):
            if RAW_CONTROL.search(line):
                failures.append(f"{path.name} line {number}: {line[:160]!r}")
    assert changed, f"none of the {template} files has words to turn hostile"
    assert not failures, f"{template} writes control bytes from the file:\n" + "\n".join(failures[:12])
