"""Reads the signatures a template declares in its opening comment block:

    -- magic: OFFSET PATTERN...    (hex byte pairs, ?? for any byte, "ASCII text")
    -- extensions: ext ext ...

The command picks templates by these; the tests check each template's
declarations against the real files they make."""
import re
import subprocess
from pathlib import Path

TOKEN = re.compile(r'"([^"]*)"|(\?\?)|([0-9A-Fa-f]{2})(?![0-9A-Fa-f])|(\S+)')


def parse_pattern(text):
    pattern = []
    for quoted, wild, byte, bad in TOKEN.findall(text):
        if bad:
            raise ValueError(f"bad magic token {bad!r}")
        if wild:
            pattern.append(None)
        elif byte:
            pattern.append(int(byte, 16))
        else:
            pattern.extend(quoted.encode("latin-1"))
    return pattern


def read(path):
    """(magics, extensions): magics as [(offset, [int or None, ...])]."""
    magics, extensions = [], []
    for number, line in enumerate(Path(path).read_text(encoding="latin-1").splitlines()):
        if not line.startswith("--") and not line.startswith("#"):
            break
        body = line.lstrip("-#").strip()
        key, _, rest = body.partition(":")
        if number == 0:
            continue
        if key == "magic":
            offset, _, pattern = rest.strip().partition(" ")
            magics.append((int(offset, 0), parse_pattern(pattern)))
        elif key == "extensions":
            extensions.extend(rest.split())
    return magics, extensions


def matches(path, data):
    """The patterns of the template at `path` that match `data`."""
    return [(offset, pattern) for offset, pattern in read(path)[0]
            if len(data) >= offset + len(pattern)
            and all(b is None or data[offset + i] == b for i, b in enumerate(pattern))]


def picked(path, templates=None):
    """The template the command's detection picks for `path`, or None."""
    from listing import COMMAND, TEMPLATES
    done = subprocess.run([str(COMMAND), "--templates", str(templates or TEMPLATES), "--detect", str(path)],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    first = done.stdout.splitlines()[0] if done.stdout else ""
    if done.returncode != 0 or not first.startswith(f"{path}: "):
        return None
    return first[len(f"{path}: "):].split()[0]
