#!/usr/bin/env python3
"""The module's Windows face driven under Wine: the template browser, the
progress box and abort, the viewer's menu, keys and go-to, find, and the
dialogs a template opens. Each run of hexeditor.exe takes a scenario; its
user thread acts like a person and reports what it checked, and this script
checks the rest: the listing, the offset handed to the host, the settings
file, and what the browser showed against the folder laid out here.

usage: scenarios.py RIG_DIR OUT_DIR SCREENS_DIR   (inside X, with Wine)
"""
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

WINE = "/usr/lib/wine/wine64"
HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
rig, out, screens = (Path(p).resolve() for p in sys.argv[1:4])
failures = []


def check(name, ok, detail=""):
    print(f"{'ok  ' if ok else 'FAIL'} {name}{': ' + str(detail) if detail and not ok else ''}")
    if not ok:
        failures.append(name)


def winpath(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class Run:
    def __init__(self, folder, name, *args):
        shots = out / f"shots-{name}"
        shutil.rmtree(shots, ignore_errors=True)
        shots.mkdir(parents=True)
        command = [WINE, "./hexeditor.exe", "--shots", winpath(shots), *[str(a) for a in args]]
        # Output to files, not pipes: a Wine server that the run may start
        # would hold a pipe open long after the program has ended.
        with open(out / f"{name}.json", "wb") as stdout, open(out / f"{name}.err", "wb") as stderr:
            done = subprocess.run(command, cwd=folder, stdout=stdout, stderr=stderr, timeout=120,
                                  env=dict(os.environ, HEXEDITOR_TRACE="1"))
        self.exit = done.returncode
        self.stderr = (out / f"{name}.err").read_text(errors="replace")
        listing = (out / f"{name}.json").read_text(encoding="utf-8")
        rows = [json.loads(l) for l in listing.splitlines() if l.startswith("{")]
        self.lines = [r for r in rows if "line" in r]
        self.summary = next((r for r in rows if "exit" in r), {})
        self.texts = [l["text"] for l in self.lines]
        # The user's own checks, each reported here under the scenario's name.
        for c in self.summary.get("checks", []):
            check(f"{name}: {c['name']}", c["ok"], c["detail"])
        for bmp in sorted(shots.glob("*.bmp")):
            screens.mkdir(parents=True, exist_ok=True)
            subprocess.run(["convert", str(bmp), str(screens / f"{name}-{bmp.stem}.png")], check=False)

    @property
    def observed(self):
        return self.summary.get("observed", {})


def fresh_rig(name, layout):
    """A copy of the rig with its own templates folder and settings file."""
    folder = out / f"rig-{name}"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for f in rig.iterdir():
        if f.is_file():
            shutil.copy(f, folder)
    templates = folder / "LuaScripts" / "Fieldscope"
    for path, text in layout.items():
        (templates / path).parent.mkdir(parents=True, exist_ok=True)
        (templates / path).write_text(text)
    return folder


def selected_in_settings(folder):
    ini = (folder / "Fieldscope.ini").read_text(errors="replace")
    for line in ini.splitlines():
        if line.lower().startswith("selected="):
            return line.split("=", 1)[1].strip()
    return None


# ---------------------------------------------------------------- the browser
BROWSER = {
    "alpha.lua": "-- Alpha template\nprint('alpha ran')\n",
    "Beta.lua": "print('beta ran')\n",
    "gamma.v2.lua": "# Gamma, second version\nprint('gamma ran')\n",
    "noext": "-- No extension\nprint('noext ran')\n",
    "Sub/delta.lua": "-- Delta in a folder\nprint('delta ran')\n",
    "Sub/Deeper/epsilon.lua": "-- Epsilon, two folders down\nprint('epsilon ran')\n",
    "Include/helper.lua": "-- not a template\n",
    "Sub/Include/hidden.lua": "-- not a template either\n",
}
BROWSER_TREE = ("Sub\n  Deeper\n    epsilon.lua\n  delta.lua\nalpha.lua\nBeta.lua\ngamma.v2.lua\nnoext\n")
BROWSER_LIST = ("alpha | Alpha template\nBeta | \ndelta | Delta in a folder\n"
                "epsilon | Epsilon, two folders down\ngamma.v2 | Gamma, second version\nnoext | No extension\n")


def browser_scenarios():
    folder = fresh_rig("browser", BROWSER)
    data = REPO / "tests" / "differential" / "sample.bin"
    templates = "Z:" + str(folder / "LuaScripts" / "Fieldscope").replace("/", "\\")

    keys = Run(folder, "browser-keys", "--scenario", "browser-keys", "--template", "alpha.lua", winpath(data))
    check("browser: the tree, folders first, Include left out", keys.observed.get("tree") == BROWSER_TREE,
          keys.observed.get("tree"))
    check("browser: the list with descriptions, sorted", keys.observed.get("list") == BROWSER_LIST,
          keys.observed.get("list"))
    check("browser: the remembered template is preselected", keys.observed.get("preselected") == "alpha",
          keys.observed.get("preselected"))
    check("browser: Down and Enter run the next template", keys.texts[:1] == ["beta ran"], keys.texts[:3])
    check("browser: the choice is written at unload",
          (selected_in_settings(folder) or "").lower() == (templates + "\\Beta.lua").lower(),
          selected_in_settings(folder))

    again = Run(folder, "browser-next-load", "--scenario", "browser-cancel", winpath(data))
    check("browser: the next load preselects the remembered choice", again.observed.get("preselected") == "Beta",
          again.observed.get("preselected"))
    check("browser: Esc cancels, nothing runs", again.lines == [] and again.exit == 2, (again.exit, again.texts[:3]))

    click = Run(folder, "browser-dblclick", "--scenario", "browser-dblclick", "--pick", "epsilon", winpath(data))
    check("browser: a double click runs the row's template", click.texts[:1] == ["epsilon ran"], click.texts[:3])
    check("browser: the double-clicked choice is remembered",
          (selected_in_settings(folder) or "").lower() == (templates + "\\Sub\\Deeper\\epsilon.lua").lower(),
          selected_in_settings(folder))


# ---------------------------------------------------- the rest, on one rig copy
def scenario_rig():
    layout = {p.name: p.read_text() for p in (HERE / "scenarios").glob("*.lua")}
    layout["offset_start.lua"] = (REPO / "tests" / "differential" / "offset_start.lua").read_text()
    return fresh_rig("scenarios", layout)


def main_scenarios():
    folder = scenario_rig()
    data = winpath(REPO / "tests" / "differential" / "sample.bin")

    for how in ("abort-esc", "abort-click"):
        run = Run(folder, how, "--scenario", how, "--template", "endless.lua", data)
        check(f"{how}: the listing ends with the abort message",
              bool(run.texts) and run.texts[-1] == "Script aborted", run.texts[-2:])
        check(f"{how}: the run ends as aborted (exit 1)", run.exit == 1, run.exit)

    run = Run(folder, "viewer", "--scenario", "viewer", "--template", "folds.lua", data)
    check("viewer: the run ends normally", run.exit == 0, run.exit)
    run = Run(folder, "menu-plain", "--scenario", "menu-plain", "--template", "plain.lua", data)
    check("menu-plain: the run ends normally", run.exit == 0, run.exit)
    run = Run(folder, "find", "--scenario", "find", "--template", "find.lua", data)
    check("find: the run ends normally", run.exit == 0, run.exit)

    # Go to offset three ways; each hands the host base + the line's state.
    for how in ("goto-enter", "goto-menu", "goto-dblclick"):
        run = Run(folder, how, "--scenario", how, "--template", "offset_start.lua", "--offset", "12", "--goto", "3",
                  data)
        line3 = next((l for l in run.lines if l["line"] == 3), None)
        expected = 12 + line3["offset"] if line3 else None
        check(f"{how}: the host is sent to base + line 3's offset",
              line3 is not None and line3["offset"] != 0 and run.summary.get("goto") == expected,
              (run.summary.get("goto"), expected))

    run = Run(folder, "dialogs", "--scenario", "dialogs", "--template", "dialogs.lua",
              "--answer", "yes", "--answer", "no", "--answer", "0", "--answer", "cancel", data)
    check("dialogs: the answers reach the template",
          run.texts[:5] == ["before", "yes=true", "no=false", "choice=0", "cancel=nil"], run.texts[:6])
    dialogs = [(d["kind"], d["caption"], d["text"], d["answer"]) for d in run.summary.get("dialogs", [])]
    check("dialogs: kinds, captions, texts and answers", dialogs == [
        ("warning", "Rig Warning", "Mind the gap", "ok"),
        ("question", "Fieldscope Question", "Go on?", "yes"),
        ("question", "Rig Question", "Really?", "no"),
        ("choice", "Fieldscope User Choice", "Pick one", "0"),
        ("choice", "Fieldscope User Choice", "Pick again", "cancel"),
        ("error", "Fieldscope Error", "Stopped on purpose", "ok"),
    ], dialogs)
    choices = [(d["items"], d["preselect"]) for d in run.summary.get("dialogs", []) if d["kind"] == "choice"]
    check("dialogs: the lists and their preselection",
          choices == [(["red", "green", "blue"], 2), (["x", "y"], 0)], choices)
    check("dialogs: ErrorBox ends the template", run.exit == 1 and run.texts[-1:] == ["Stopped on purpose"],
          (run.exit, run.texts[-2:]))


browser_scenarios()
main_scenarios()
print(f"scenarios: {len(failures)} failed")
sys.exit(1 if failures else 0)
