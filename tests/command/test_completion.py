"""The bash completion: options, formats, colour choices and the names of
the templates a run would find."""
import os
import shlex
import subprocess

import pytest

from conftest import REPO


def complete(program, *words):
    """The completions bash offers for the last of `words`."""
    line = ["fieldscope", *words]
    script = (f"source {shlex.quote(str(REPO / 'cli' / 'fieldscope-completion.bash'))}\n"
              f"COMP_WORDS=({' '.join(shlex.quote(w) for w in line)})\n"
              f"COMP_CWORD={len(line) - 1}\n"
              "_fieldscope\n"
              'printf "%s\\n" "${COMPREPLY[@]}"\n')
    env = dict(os.environ, PATH=f"{program.parent}:{os.environ['PATH']}")
    run = subprocess.run(["bash", "--norc", "-c", script], capture_output=True, text=True, env=env, timeout=30)
    assert run.returncode == 0, run.stderr
    return sorted(filter(None, run.stdout.splitlines()))


@pytest.mark.parametrize("words, offered", [
    (["--for"], ["--format"]),
    (["--format", ""], ["ansi", "html", "json", "text", "tree"]),
    (["--color=a"], ["--color=always", "--color=auto"]),
    (["--color", "=", "a"], ["always", "auto"]),  # "=" breaking words, as by default
    (["--color", "="], ["always", "auto", "never"]),
    (["--no-p"], ["--no-pager"]),
    (["--vers"], ["--version"]),
])
def test_offers(program, words, offered):
    assert complete(program, *words) == offered


def test_offers_the_installed_template_names(program):
    names = complete(program, "-t", "p")
    assert {"pe", "png"} <= set(names) and all(name.startswith("p") for name in names), names


def test_template_names_follow_the_templates_option(program, templates):
    templates("mine.lua", "-- Mine\n")
    templates("other.lua", "-- Other\n")
    assert complete(program, "--templates", str(templates.folder), "-t", "") == ["mine", "other"]
