"""With templates of the user's own and nothing named or remembered, the
choice on the terminal lists the user's and the installed templates."""
import re

from terminal import run_on_terminal


def test_the_choice_lists_both_folders_and_runs_with_the_chosen_ones(program, tmp_path):
    data = tmp_path / "data"
    (data / "fieldscope" / "templates" / "Include").mkdir(parents=True)
    (data / "fieldscope" / "templates" / "mine.lua").write_text("-- Mine\nprint(require('helper'))\n")
    (data / "fieldscope" / "templates" / "Include" / "helper.lua").write_text("return 'from my Include'\n")
    env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "HOME": str(tmp_path), "XDG_DATA_HOME": str(data),
           "XDG_CONFIG_HOME": str(tmp_path / "config"), "PAGER": ""}
    target = str(tmp_path / "data" / "fieldscope" / "templates" / "mine.lua")
    shown = {}

    def choose(name):
        def answer(output):
            shown["list"] = output
            number = re.search(rf"^\s*(\d+)  {name}\s+(user|installed)", output, re.M)
            return (number.group(1) if number else "none").encode() + b"\n"
        return answer

    status, output = run_on_terminal([str(program), "--format", "text", target], env, keys=choose("mine"))
    assert status == 0, output
    assert re.search(r"^\s*\d+  mine\s+user\s+Mine$", shown["list"], re.M), shown["list"]
    assert re.search(r"^\s*\d+  png\s+installed\s+PNG", shown["list"], re.M), shown["list"]
    assert "from my Include" in output

    # Remembered: the next run asks nothing.
    status, output = run_on_terminal([str(program), "--format", "text", target], env)
    assert status == 0 and "from my Include" in output, output
    assert "Select Template" not in output

    # An installed one, chosen from the same list, runs with the installed Include.
    (tmp_path / "config").joinpath("fieldscope", "Fieldscope.ini").unlink()
    status, output = run_on_terminal([str(program), "--format", "text", target], env, keys=choose("demo"))
    assert status in (0, 1) and "from my Include" not in output and "Select Template" in output, output

    (tmp_path / "config").joinpath("fieldscope", "Fieldscope.ini").unlink(missing_ok=True)
    status, output = run_on_terminal([str(program), "--no-viewer", target], env, keys=b"x\n")
    assert status == 2 and "no template chosen" in output, output
