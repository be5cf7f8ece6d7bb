"""When nothing names a template and no signature matches, the choice on the
terminal lists the user's and the installed templates, the remembered one
marked and taken by Enter; without a terminal the run ends with status 2."""
import re

import pytest

from terminal import run_on_terminal


@pytest.fixture
def setting(tmp_path):
    data = tmp_path / "data"
    (data / "fieldscope" / "templates" / "Include").mkdir(parents=True)
    (data / "fieldscope" / "templates" / "mine.lua").write_text("-- Mine\nprint(require('helper'))\n")
    (data / "fieldscope" / "templates" / "Include" / "helper.lua").write_text("return 'from my Include'\n")
    env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "HOME": str(tmp_path), "XDG_DATA_HOME": str(data),
           "XDG_CONFIG_HOME": str(tmp_path / "config"), "PAGER": ""}
    # A file that no signature matches: a template's own text.
    target = str(data / "fieldscope" / "templates" / "mine.lua")
    return env, target, tmp_path / "config" / "fieldscope" / "Fieldscope.ini"


def choose(name, shown):
    def answer(output):
        shown["list"] = output
        number = re.search(rf"^.\s*(\d+)  {name}\s+(user|installed)", output, re.M)
        return (number.group(1) if number else "none").encode() + b"\n"
    return answer


def marked(listed):
    """The names marked as remembered in a list as shown."""
    return re.findall(r"^\*\s*\d+  (\S+)", listed, re.M)


def test_the_choice_lists_both_folders_and_runs_with_the_chosen_ones(program, setting):
    env, target, settings = setting
    shown = {}
    status, output = run_on_terminal([str(program), "--format", "text", target], env, keys=choose("mine", shown))
    assert status == 0, output
    assert re.search(r"^.\s*\d+  mine\s+user\s+Mine$", shown["list"], re.M), shown["list"]
    assert re.search(r"^.\s*\d+  png\s+installed\s+PNG", shown["list"], re.M), shown["list"]
    assert marked(shown["list"]) == []
    assert "from my Include" in output

    # The next run asks again, with the remembered one marked: Enter takes it.
    status, output = run_on_terminal([str(program), "--format", "text", target], env, keys=b"\n")
    assert status == 0 and "from my Include" in output, output
    assert marked(output) == ["mine"]

    # An installed one, chosen from the same list, runs with the installed Include.
    settings.unlink()
    status, output = run_on_terminal([str(program), "--format", "text", target], env, keys=choose("demo", shown))
    assert status in (0, 1) and "from my Include" not in output and "Select Template" in output, output

    settings.unlink(missing_ok=True)
    status, output = run_on_terminal([str(program), "--no-viewer", target], env, keys=b"x\n")
    assert status == 2 and "no template chosen" in output, output


@pytest.mark.parametrize("text", ["", "[Opt", "[Options]\nSelec", "[Options]\nSelected=TEMPLATES",
                                  "[Options]\nSelected=TEMPLATES/mi", "[Options]\nSelected=templates/mine.lua\n",
                                  "\0\0\0\0"])
def test_a_damaged_settings_file_remembers_nothing(program, setting, text):
    env, target, settings = setting
    settings.parent.mkdir(parents=True)
    settings.write_text(text.replace("TEMPLATES", str(target).rsplit("/", 1)[0]))
    status, output = run_on_terminal([str(program), "--format", "text", target], env, keys=b"x\n")
    assert status == 2 and "Select Template" in output, output
    assert marked(output) == []
