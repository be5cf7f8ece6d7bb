#!/usr/bin/env python3
"""The module's Windows face driven under Wine: the template browser, the
progress box and abort, the viewer's menu, keys and go-to, find, and the
dialogs a template opens. Each run of hexeditor.exe takes a scenario; its
user thread acts like a person and reports what it checked, and this script
checks the rest: the listing, the offset handed to the host, the settings
file, and what the browser showed against the folder laid out here.

Most scenarios act through the X server (real keys and clicks, from xdotool,
which Wine turns into Windows input); some post the windows their messages,
to test how the module handles each message on its own.

usage: scenarios.py RIG_DIR OUT_DIR SCREENS_DIR   (inside X, with Wine)
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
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


class InputDriver:
    """Serves hexeditor.exe's real input (--real-input PORT, see
    standins/win32/real_input.h): a line per request, xdotool does it, "ok"
    or what went wrong goes back."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            connection, _ = self.server.accept()
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        with connection, connection.makefile("rw", encoding="utf-8", newline="\n") as lines:
            for request in lines:
                lines.write(self.act(request.rstrip("\n")) + "\n")
                lines.flush()

    @staticmethod
    def act(request):
        verb, _, rest = request.partition(" ")
        if verb == "key":
            command = ["xdotool", "key", "--delay", "40", *rest.split()]
        elif verb == "type":
            command = ["xdotool", "type", "--delay", "40", "--", rest]
        elif verb == "click":
            x, y, button, clicks = rest.split()
            command = ["xdotool", "mousemove", "--sync", x, y, "click", "--repeat", clicks, "--delay", "80", button]
        else:
            return f"unknown request {request!r}"
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=20)
        except subprocess.TimeoutExpired:
            return "xdotool did not finish"
        return "ok" if done.returncode == 0 else f"xdotool failed: {done.stderr.strip()}"


driver = InputDriver()


class Run:
    def __init__(self, folder, name, *args, real=False, ready=False):
        shots = out / f"shots-{name}"
        shutil.rmtree(shots, ignore_errors=True)
        shots.mkdir(parents=True)
        command = [WINE, "./hexeditor.exe", "--shots", winpath(shots), *[str(a) for a in args]]
        if real:
            command[2:2] = ["--real-input", str(driver.port)]
        if ready:
            flag = out / f"ready-{name}"
            flag.unlink(missing_ok=True)
            command[2:2] = ["--ready", winpath(flag)]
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
LONG_FIRST_LINE = "Long " + "x" * 292  # 300 characters with the "-- " before it
BROWSER = {
    "alpha.lua": "-- Alpha template\nprint('alpha ran')\n",
    "Beta.lua": "print('beta ran')\n",
    "dashes.lua": "--    \nprint('dashes ran')\n",
    "gamma.v2.lua": "# Gamma, second version\nprint('gamma ran')\n",
    "hash.lua": "#\nprint('hash ran')\n",
    "long.lua": f"-- {LONG_FIRST_LINE}\nprint('long ran')\n",
    "noext": "-- No extension\nprint('noext ran')\n",
    "Sub/delta.lua": "-- Delta in a folder\nprint('delta ran')\n",
    "Sub/Deeper/epsilon.lua": "-- Epsilon, two folders down\nprint('epsilon ran')\n",
    "Include/helper.lua": "-- not a template\n",
    "Sub/Include/hidden.lua": "-- not a template either\n",
}
BROWSER_TREE = ("Sub\n  Deeper\n    epsilon.lua\n  delta.lua\nalpha.lua\nBeta.lua\ndashes.lua\ngamma.v2.lua\n"
                "hash.lua\nlong.lua\nnoext\n")
# A first line of 300 characters gives its first 255, less "--" and the space.
BROWSER_LIST = ("alpha | Alpha template\nBeta | \ndashes | \ndelta | Delta in a folder\n"
                "epsilon | Epsilon, two folders down\ngamma.v2 | Gamma, second version\nhash | \n"
                f"long | {LONG_FIRST_LINE[:252]}\nnoext | No extension\n")


def browser_scenarios():
    folder = fresh_rig("browser", BROWSER)
    data = REPO / "tests" / "differential" / "sample.bin"
    templates = "Z:" + str(folder / "LuaScripts" / "Fieldscope").replace("/", "\\")

    # Posted: the list's own selection change, with the tree following.
    keys = Run(folder, "browser-keys", "--scenario", "browser-keys", "--template", "Sub/delta.lua", winpath(data))
    check("browser: the tree, folders first, Include left out", keys.observed.get("tree") == BROWSER_TREE,
          keys.observed.get("tree"))
    check("browser: the list with descriptions, sorted", keys.observed.get("list") == BROWSER_LIST,
          keys.observed.get("list"))
    check("browser: the remembered template is preselected, not the first row",
          keys.observed.get("preselected") == "delta", keys.observed.get("preselected"))
    check("browser: Down and Enter run the next template", keys.texts[:1] == ["epsilon ran"], keys.texts[:3])
    check("browser: the choice is written at unload",
          (selected_in_settings(folder) or "").lower() == (templates + "\\Sub\\Deeper\\epsilon.lua").lower(),
          selected_in_settings(folder))

    again = Run(folder, "browser-next-load", "--scenario", "browser-cancel", winpath(data), real=True)
    check("browser: the next load preselects the remembered choice, two folders down",
          again.observed.get("preselected") == "epsilon", again.observed.get("preselected"))
    check("browser: Esc cancels, nothing runs", again.lines == [] and again.exit == 2, (again.exit, again.texts[:3]))

    click = Run(folder, "browser-dblclick", "--scenario", "browser-dblclick", "--pick", "Beta", winpath(data),
                real=True)
    check("browser: a double click runs the row's template", click.texts[:1] == ["beta ran"], click.texts[:3])
    check("browser: the double-clicked choice is remembered",
          (selected_in_settings(folder) or "").lower() == (templates + "\\Beta.lua").lower(),
          selected_in_settings(folder))

    (folder / "Fieldscope.ini").unlink()
    close = Run(folder, "browser-folder", "--scenario", "browser-folder", winpath(data), real=True)
    check("browser: without a remembered template the first row is preselected",
          close.observed.get("preselected") == "alpha", close.observed.get("preselected"))
    check("browser: the close box cancels, nothing runs", close.lines == [] and close.exit == 2,
          (close.exit, close.texts[:3]))


# ---------------------------------------------------- the rest, on one rig copy
def scenario_rig():
    layout = {p.name: p.read_text() for p in (HERE / "scenarios").glob("*.lua")}
    layout["offset_start.lua"] = (REPO / "tests" / "differential" / "offset_start.lua").read_text()
    return fresh_rig("scenarios", layout)


def progress_scenarios(folder, data):
    for how in ("abort-esc", "abort-click"):
        run = Run(folder, how, "--scenario", how, "--template", "endless.lua", data, real=True)
        check(f"{how}: the listing ends with the abort message",
              bool(run.texts) and run.texts[-1] == "Script aborted", run.texts[-2:])
        check(f"{how}: the run ends as aborted (exit 1)", run.exit == 1, run.exit)

    run = Run(folder, "progress-quick", "--scenario", "progress-quick", "--template", "quick.lua", data)
    check("progress-quick: the box closed still showing 0 lines",
          run.observed.get("progress box closed showing") == "0", run.observed)
    check("progress-quick: the run ends normally", run.exit == 0 and run.texts[:2] == ["one", "two"],
          (run.exit, run.texts))

    # Posted: Esc must wait in the queue ahead of the message of the run's end.
    run = Run(folder, "esc-after-end", "--scenario", "esc-after-end", "--template", "waiting.lua", data, ready=True)
    check("esc-after-end: the template ran to its end, not aborted",
          run.exit == 0 and run.texts[:1] == ["waiting"] and "Script aborted" not in run.texts, (run.exit, run.texts))


def viewer_scenarios(folder, data):
    run = Run(folder, "viewer", "--scenario", "viewer", "--template", "folds.lua", data)
    check("viewer: the run ends normally", run.exit == 0, run.exit)
    run = Run(folder, "viewer-keys", "--scenario", "viewer-keys", "--template", "folds.lua", data, real=True)
    check("viewer-keys: Exit ends the run normally, without go to", run.exit == 0 and run.summary.get("goto") is None,
          (run.exit, run.summary.get("goto")))
    run = Run(folder, "menu-plain", "--scenario", "menu-plain", "--template", "plain.lua", data)
    check("menu-plain: the run ends normally", run.exit == 0, run.exit)
    run = Run(folder, "find", "--scenario", "find", "--template", "find.lua", data)
    check("find: the run ends normally", run.exit == 0, run.exit)
    run = Run(folder, "find-keys", "--scenario", "find-keys", "--template", "find.lua", data, real=True)
    check("find-keys: the run ends normally", run.exit == 0, run.exit)

    # Go to offset three ways by real input, and the double click posted; each
    # hands the host base + the line's state.
    for name, how, real in (("goto-enter", "goto-enter", True), ("goto-menu", "goto-menu", True),
                            ("goto-dblclick", "goto-dblclick", True),
                            ("goto-dblclick-posted", "goto-dblclick", False)):
        run = Run(folder, name, "--scenario", how, "--template", "offset_start.lua", "--offset", "12", "--goto", "3",
                  data, real=real)
        line3 = next((l for l in run.lines if l["line"] == 3), None)
        expected = 12 + line3["offset"] if line3 else None
        check(f"{name}: the host is sent to base + line 3's offset",
              line3 is not None and line3["offset"] != 0 and run.summary.get("goto") == expected,
              (run.summary.get("goto"), expected))


DIALOG_ANSWERS = ("yes", "no", "0", "cancel", "dbl:1", "close")


def dialog_scenarios(folder, data):
    answers = [a for answer in DIALOG_ANSWERS for a in ("--answer", answer)]
    for name, real in (("dialogs", True), ("dialogs-posted", False)):
        run = Run(folder, name, "--scenario", "dialogs", "--template", "dialogs.lua", *answers, data, real=real,
                  ready=True)
        check(f"{name}: the answers reach the template", run.texts[:7] == [
            "before", "yes=true", "no=false", "choice=0", "cancel=nil", "double=1", "closed=nil"], run.texts[:8])
        dialogs = [(d["kind"], d["caption"], d["text"], d["answer"]) for d in run.summary.get("dialogs", [])]
        check(f"{name}: kinds, captions, texts and answers", dialogs == [
            ("warning", "Rig Warning", "Mind the gap", "ok"),
            ("question", "Fieldscope Question", "Go on?", "yes"),
            ("question", "Rig Question", "Really?", "no"),
            ("choice", "Fieldscope User Choice", "Pick one", "0"),
            ("choice", "Fieldscope User Choice", "Pick again", "cancel"),
            ("choice", "Fieldscope User Choice", "Double-click one", "dbl:1"),
            ("choice", "Fieldscope User Choice", "Close me", "close"),
            ("error", "Fieldscope Error", "Stopped on purpose", "ok"),
        ], dialogs)
        check(f"{name}: every dialog is owned by the progress box",
              run.observed.get("owners") == ", ".join(["progress box"] * 8), run.observed.get("owners"))
        choices = [(d["items"], d["preselect"]) for d in run.summary.get("dialogs", []) if d["kind"] == "choice"]
        check(f"{name}: the lists and their preselection",
              choices == [(["red", "green", "blue"], 2), (["x", "y"], 0), (["up", "down"], 0), (["only"], 0)],
              choices)
        check(f"{name}: ErrorBox ends the template", run.exit == 1 and run.texts[-1:] == ["Stopped on purpose"],
              (run.exit, run.texts[-2:]))


if not shutil.which("xdotool"):
    sys.exit("scenarios: xdotool is missing (scripts/setup installs it)")
browser_scenarios()
rig_copy, sample = scenario_rig(), winpath(REPO / "tests" / "differential" / "sample.bin")
progress_scenarios(rig_copy, sample)
viewer_scenarios(rig_copy, sample)
dialog_scenarios(rig_copy, sample)
print(f"scenarios: {len(failures)} failed")
sys.exit(1 if failures else 0)
