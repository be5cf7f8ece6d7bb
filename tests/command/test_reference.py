"""The template writers' reference, doc/fieldscope-templates.7, held to what a
template really meets: an entry for every global the command adds to Lua's,
for every helper of the layout module and for every Include module, and no
entry for one that is not there. Its walkthrough runs as the page shows it:
the template pieces make doc/farbfeld.lua, and each command prints what the
page says it prints."""
import os
import re
import shutil
import subprocess

import pytest

from conftest import REPO

PAGE = REPO / "doc" / "fieldscope-templates.7"
EXAMPLE = REPO / "doc" / "farbfeld.lua"
INCLUDE = REPO / "templates" / "Include"

# Prints every global a template sees and every key of the layout module,
# without the address column.
PROBE = """HideAddressBar()
for name in pairs(_G) do print("global " .. name) end
for name in pairs(require "layout") do print("layout S." .. name) end
"""

# The troff escapes the page's examples use, and the text each stands for.
ESCAPES = {"\\-": "-", "\\e": "\\", "\\(aq": "'", "\\(dq": '"', "\\&": ""}


def page_sections():
    """The page's lines by section title (.SH), quotes removed."""
    found = {}
    title = None
    for line in PAGE.read_text().splitlines():
        if line.startswith(".SH "):
            title = line[4:].strip('"')
            found[title] = []
        elif title:
            found[title].append(line)
    return found


def entry_names(lines):
    """The names an entry heads with: the line after each .TP or .TQ, from
    its first word up to a parenthesis."""
    names = set()
    for tag, head in zip(lines, lines[1:]):
        if tag not in (".TP", ".TQ"):
            continue
        text = re.sub(r"^\.\w+\s*", "", head).replace('"', "")
        text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-")
        name = re.match(r"[A-Za-z_][\w.]*", text)
        assert name, f"an entry without a name: {head}"
        names.add(name.group(0))
    return names


@pytest.fixture(scope="module")
def seen(program, tmp_path_factory):
    """What a template run through the command sees: its globals and the
    keys of the layout module."""
    probe = tmp_path_factory.mktemp("probe") / "probe.lua"
    probe.write_text(PROBE)
    run = subprocess.run([program, "-t", probe, probe], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    found = {"global": set(), "layout": set()}
    for line in run.stdout.splitlines():
        if line:
            kind, name = line.split(" ")
            found[kind].add(name)
    return found


def lua_globals():
    run = subprocess.run(["lua5.1", "-e", "for name in pairs(_G) do print(name) end"],
                         capture_output=True, text=True, check=True)
    return set(run.stdout.split())


def include_modules():
    return {path.stem for path in INCLUDE.glob("*.lua") if path.stem != "layout"}


@pytest.mark.parametrize("catalogue", ["globals", "layout", "modules"])
def test_every_name_has_an_entry_and_every_entry_a_name(seen, catalogue):
    """Globals: what the command adds to a plain Lua 5.1 must be documented
    (the library, the layout globals, Params), and a documented name must be
    one a template sees (Lua's own, such as print, may be documented too)."""
    sections = page_sections()
    if catalogue == "globals":
        documented = {name.split(".")[0] for section in ("LIBRARY", "RUNTIME")
                      for name in entry_names(sections[section])}
        existing = seen["global"]
        required = existing - lua_globals()
        assert {"Params", "ReadBits", "CommentPos"} <= required, "the probe saw no library"
    elif catalogue == "layout":
        documented = {name for name in entry_names(sections["LAYOUT MODULE"]) if name.startswith("S.")}
        existing = required = seen["layout"]
        assert "S.U" in existing, "the probe saw no layout module"
    else:
        documented = entry_names(sections["INCLUDE MODULES"])
        existing = required = include_modules()
    assert sorted(required - documented) == [], "without an entry in the reference"
    assert sorted(documented - existing) == [], "in the reference but not there"


def walkthrough_blocks():
    """The walkthrough's example blocks in order, as (kind, lines): each
    follows a comment that names its kind, its text unescaped."""
    lines = PAGE.read_text().splitlines()
    blocks = []
    for i, line in enumerate(lines):
        kind = re.fullmatch(r'\.\\" walkthrough: (\w+)', line)
        if not kind:
            continue
        assert lines[i + 1] == ".EX", f"line {i + 2}: the block after the walkthrough mark"
        end = lines.index(".EE", i + 2)
        blocks.append((kind.group(1), [unescape(text) for text in lines[i + 2:end]]))
    return blocks


def unescape(line):
    assert not line.startswith((".", "'")), f"a request inside an example: {line}"

    def plain(escape):
        assert escape.group(0) in ESCAPES, f"an escape the walkthrough check does not know: {line}"
        return ESCAPES[escape.group(0)]

    return re.sub(r"\\(\(..|.)", plain, line)


def test_walkthrough_runs_as_shown(program, tmp_path):
    blocks = walkthrough_blocks()
    pieces = ["\n".join(text) + "\n" for kind, text in blocks if kind == "template"]
    assert "\n".join(pieces) == EXAMPLE.read_text(), f"the page's template is not {EXAMPLE.name}"

    # A new user: nothing in the home folder but what the page says to put there.
    home = tmp_path / "home"
    home.mkdir()
    work = tmp_path / "work"
    work.mkdir()
    shutil.copy(EXAMPLE, work)
    env = dict(os.environ, HOME=str(home), PATH=f"{program.parent}:{os.environ['PATH']}")
    env.pop("XDG_DATA_HOME")
    env.pop("XDG_CONFIG_HOME")
    commands = [i for i, (kind, _) in enumerate(blocks) if kind == "shell"]
    assert commands, "no commands in the walkthrough"
    for i in commands:
        script = "\n".join(blocks[i][1])
        run = subprocess.run(["sh", "-e", "-c", script], cwd=work, env=env, capture_output=True, text=True,
                             timeout=60)
        assert run.returncode == 0, f"{script}\n{run.stderr}"
        shown = blocks[i + 1][1] if i + 1 < len(blocks) and blocks[i + 1][0] == "output" else []
        assert [line.rstrip() for line in run.stdout.splitlines()] == shown, script


def test_page_renders_without_warnings():
    run = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", PAGE], capture_output=True, text=True)
    assert (run.returncode, run.stderr) == (0, "")
