"""The pager, run on a pseudo-terminal as a user's shell would: a long
listing goes through $PAGER, a short one or one into a pipe never does."""
import os
import subprocess
import time

import pytest

from terminal import run_on_terminal

LONG = "for i = 1, 60 do print('line ' .. i) end\n"
SHORT = "print('just one')\n"


@pytest.fixture
def env(tmp_path):
    environment = {k: v for k, v in os.environ.items()}
    environment["TERM"] = "xterm"
    return environment


def command(program, templates, name, *extra):
    # Printed on the terminal, where the pager is met, rather than browsed.
    return [str(program), "--no-viewer", "--templates", str(templates.folder), "-t", name, *extra,
            str(templates.folder / name)]


@pytest.mark.parametrize("case", [
    # (template, options, environment, paged)
    ("long", [], {"PAGER": "sed s/^/PAGED:/"}, True),
    ("long", [], {"FIELDSCOPE_PAGER": "sed s/^/PAGED:/", "PAGER": "false"}, True),
    ("long", ["--format", "ansi"], {"PAGER": "sed s/^/PAGED:/"}, True),
    ("short", [], {"PAGER": "sed s/^/PAGED:/"}, False),
    ("long", ["--no-pager"], {"PAGER": "sed s/^/PAGED:/"}, False),
    ("long", [], {"PAGER": ""}, False),
    ("long", ["--format", "json"], {"PAGER": "sed s/^/PAGED:/"}, True),
    ("long", ["--format", "html"], {"PAGER": "sed s/^/PAGED:/"}, False),
], ids=["long", "fieldscope-pager", "ansi", "fits", "no-pager", "empty", "json", "html"])
def test_pages_only_a_long_listing_on_a_terminal(program, templates, env, case):
    name, options, extra, paged = case
    templates("long", LONG)
    templates("short", SHORT)
    env.update(extra)
    status, output = run_on_terminal(command(program, templates, name, *options), env)
    assert status == 0, output
    listing = [line for line in output.splitlines() if "line " in line or "just one" in line]
    if "html" in options:
        listing = [line for line in output.splitlines() if "<" in line]
    assert listing, output
    assert all(line.startswith("PAGED:") for line in listing) == paged, output
    if paged:
        assert "PAGED:" in output and "line 60" in output


def test_cat_means_no_pager(program, templates, env, tmp_path):
    """PAGER=cat is not run at all: a `cat` that marks its lines shows it."""
    templates("long", LONG)
    tools = tmp_path / "bin"
    tools.mkdir()
    (tools / "cat").write_text("#!/bin/sh\nexec sed s/^/PAGED:/\n")
    (tools / "cat").chmod(0o755)
    env["PATH"] = f"{tools}:{env['PATH']}"
    env["PAGER"] = "cat"
    _, output = run_on_terminal(command(program, templates, "long"), env)
    assert "line 60" in output and "PAGED:" not in output, output
    env["PAGER"] = "cat -u"  # anything else is a pager
    _, output = run_on_terminal(command(program, templates, "long"), env)
    assert "PAGED:line 60" in output.replace("00000000  ", ""), output


def test_less_gets_frx_unless_the_user_set_less(program, templates, env):
    templates("long", LONG)
    env["PAGER"] = 'echo "LESS=[$LESS]"; cat'
    _, output = run_on_terminal(command(program, templates, "long"), env)
    assert "LESS=[FRX]" in output
    env["LESS"] = "-S"
    _, output = run_on_terminal(command(program, templates, "long"), env)
    assert "LESS=[-S]" in output


def test_the_pager_keeps_the_terminal_and_the_exit_status(program, templates, env):
    """The real less: it holds the screen until q, then the command ends with
    the template's own status."""
    templates("failing", LONG + "error('at the end')\n")
    env.pop("PAGER", None)
    started = time.monotonic()
    status, output = run_on_terminal(command(program, templates, "failing"), env, keys=b"q")
    assert status == 1, output
    assert "line 1" in output
    # Only the first screenful was shown before q; the error reached
    # standard error, not yet the paged listing.
    assert "line 60" not in output, output
    assert output.count("at the end") == 1 and "failing: failing:2: at the end" in output, output
    assert time.monotonic() - started < 15


def test_leaving_the_pager_early_keeps_the_exit_status(program, templates, env):
    """q on the first screen of a listing far longer than the pipe holds."""
    templates("huge", "for i = 1, 20000 do print('line ' .. i) end\nerror('at the end')\n")
    env.pop("PAGER", None)
    status, output = run_on_terminal(command(program, templates, "huge"), env, keys=b"q")
    assert status == 1, output
    assert "line 1" in output and "line 20000" not in output


def test_never_pages_into_a_pipe(program, templates, env):
    templates("long", LONG)
    env["PAGER"] = "sed s/^/PAGED:/"
    run = subprocess.run(command(program, templates, "long"), env=env, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=30)
    assert run.returncode == 0, run.stderr
    assert "PAGED:" not in run.stdout
    assert "line 60" in run.stdout
