"""The viewer on a terminal, driven in tmux as a user drives it: the listing
and its folds, find, go to offset, the context menu, the template browser,
the progress box, the template's dialogs, a resize, and the terminal as it
was after every way out."""
import json
import signal
import subprocess
import time

import pytest

from conftest import REPO
from tmux_session import Session

SAMPLE = REPO / "samples" / "sample.png"
MARGIN = 11  # the address bar and the fold column


@pytest.fixture
def viewer(tmp_path, program):
    """start(*arguments, env=, width=, height=) runs the command in a fresh
    terminal and waits for its status line."""
    sessions = []

    def start(*arguments, env=None, width=120, height=40, ready="F1 help"):
        folder = tmp_path / f"session{len(sessions)}"
        folder.mkdir()
        session = Session(folder, [program, *arguments], env, width, height)
        sessions.append(session)
        if ready:
            session.wait_text(ready)
        return session

    yield start
    for session in sessions:
        session.close()


@pytest.fixture(scope="module")
def sample_lines(program):
    """The sample's listing as the command prints it: line number to line."""
    run = subprocess.run([str(program), "--format", "json", str(SAMPLE)], capture_output=True, text=True, check=True)
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    return {line["line"]: line for line in lines if "line" in line}


def listing_rows(session):
    """The rows above the bytes pane."""
    rows = session.screen()
    return rows[:next(i for i, row in enumerate(rows) if row.startswith("\u2500"))]


def reversed_runs(session, row):
    """The runs of reversed cells in a row: what is selected or marked."""
    runs, run = [], ""
    for cell in session.cells()[row] + [None]:
        if cell and cell.reverse:
            run += cell.char
        elif run:
            runs.append(run)
            run = ""
    return runs


def row_of(session, needle):
    return next(i for i, row in enumerate(session.screen()) if needle in row)


def test_the_listing_shows_and_its_folds_contract_and_expand(viewer, sample_lines):
    session = viewer(SAMPLE)
    rows = listing_rows(session)
    # The address bar, the fold column (a header's mark) and the text.
    assert rows[0].startswith("00000000   BYTE        Signature[8]"), rows[0]
    assert rows[1].startswith("00000008 \u25be chunk       IHDR"), rows[1]
    assert "Length" in rows[2]
    assert session.status_line().startswith(" Line 1 of 40   0x00000000   png.lua")
    headers = [line for line in sample_lines.values() if line["header"]]

    session.keys("C-M-Left")  # contract all: only the headers and the top level stay
    session.wait_for(lambda text: "Length" not in "\n".join(listing_rows(session)), what="contracted")
    rows = [row for row in listing_rows(session) if row.strip()]
    assert [row[11:].split()[1] for row in rows if "\u25b8" in row] == [h["text"].split()[1] for h in headers]
    assert len(rows) == 1 + len(headers) + 1, rows

    session.keys("C-M-Right")
    session.wait_for(lambda text: "Length" in "\n".join(listing_rows(session)), what="expanded")

    # One fold: a click on its mark, then the viewer's own Alt+Right and
    # Alt+Left on the caret's header.
    session.click(9, 1)
    session.wait_text("00000008 \u25b8 chunk       IHDR")
    assert listing_rows(session)[2].startswith("00000021 \u25be chunk       gAMA")
    session.keys("Down", "M-Right")
    session.wait_text("00000008 \u25be chunk       IHDR")
    session.keys("M-Left")
    session.wait_text("00000008 \u25b8 chunk       IHDR")


def test_find_f3_a_failed_find_and_go_to_offset(viewer, sample_lines):
    session = viewer(SAMPLE)
    matches = [n for n, line in sample_lines.items() if "iend" in line["text"].lower()]
    session.keys("C-f")
    session.wait_text("Find what:")
    # The pre-fill is selected: typing replaces it.
    session.type("iend")
    session.keys("Enter")
    first = sample_lines[matches[0]]
    session.wait_text(f" Line {matches[0]} of 40   0x{first['offset']:08X}")
    session.wait_until(lambda: reversed_runs(session, row_of(session, "IEND"))[-1] == "IEND", what="IEND selected")
    # The header stands for its whole fold: the chunk's 12 bytes, marked in
    # the bytes pane.
    def marked():
        pane = row_of(session, "\u2500\u2500 bytes")
        return " ".join(reversed_runs(session, r)[0] for r in range(pane + 1, pane + 7)
                        if reversed_runs(session, r)).split()
    session.wait_until(lambda: marked()[:12] == "00 00 00 00 49 45 4E 44 AE 42 60 82".split(), what="the bytes")

    session.keys("F3")
    second = sample_lines[matches[1]]
    session.wait_text(f" Line {matches[1]} of 40   0x{second['offset']:08X}")
    session.keys("/")  # the terminal habit for Ctrl+F
    session.wait_text("Find what:")
    session.type("no such text")
    session.keys("Enter")
    session.wait_for(lambda text: "Find what" not in text, what="the dialog closed")
    time.sleep(0.3)
    assert session.status_line().startswith(f" Line {matches[1]} of 40"), session.text()
    assert reversed_runs(session, row_of(session, '"IEND"'))[-1] == "IEND"

    session.keys("Enter")
    assert session.ended() == 0
    assert f"goto 0x{second['offset']:08X}" in session.text()
    assert session.terminal_restored()


def menu_states(session):
    """Each entry of the open menus: greyed or not."""
    states = {}
    for row in session.cells():
        text = "".join(cell.char for cell in row)
        for entry in ("Current Fold", "All Folds", "Go To Current Offset", "Find..."):
            at = text.find(entry)
            if at >= 0:
                states.setdefault(entry, []).append(row[at].faint)
    return states


MENU_CASES = [
    # (template, lines down to the caret, expand's Current Fold greyed,
    #  contract's, All Folds greyed, Go To Current Offset greyed)
    ("sample", 0, True, True, False, False),  # a plain line
    ("sample", 1, True, False, False, False),  # an expanded header
    ("plain", 0, True, True, True, True),      # no folds, no address bar
]


@pytest.mark.parametrize("case", MENU_CASES, ids=["plain-line", "header", "no-folds-no-address-bar"])
def test_the_context_menu_greys_what_cannot_be_done(viewer, templates, case):
    name, down, expandGreyed, contractGreyed, allGreyed, gotoGreyed = case
    templates("plain.lua", "HideAddressBar()\nprint('one')\nprint('two')\n")
    arguments = [SAMPLE] if name == "sample" else ["--templates", templates.folder, "-t", "plain", SAMPLE]
    session = viewer(*arguments)
    session.keys(*["Down"] * down, "S-F10")
    session.wait_until(lambda: menu_states(session)["Go To Current Offset"] == [gotoGreyed], what="the menu")
    session.keys("Right")  # the Expand submenu
    session.wait_until(lambda: menu_states(session)["Current Fold"] == [expandGreyed] and
                       menu_states(session)["All Folds"] == [allGreyed], what="the expand submenu")
    session.keys("Left", "Down", "Right")  # back, then the Contract submenu
    session.wait_until(lambda: "Alt+Left" in session.text() and menu_states(session)["Current Fold"] == [contractGreyed],
                       what="the contract submenu")
    if not contractGreyed:
        # The item works: the header's fold contracts.
        session.keys("Enter")
        session.wait_text("00000008 \u25b8 chunk       IHDR")


def test_the_template_browser_picks_a_template(viewer, templates, tmp_path):
    templates("zeta.lua", "-- Last by name\nprint('zeta ran')\n")
    templates("alpha.lua", "-- First by name\nprint('alpha ran')\n")
    (templates.folder / "nested").mkdir()
    templates("nested/middle.lua", "-- In a folder\nprint('middle ran')\n")
    (templates.folder / "Include").mkdir()
    templates("Include/shared.lua", "return 1\n")
    env = {"XDG_CONFIG_HOME": str(tmp_path / "config")}
    arguments = ["--templates", templates.folder, SAMPLE]
    session = viewer(*arguments, env=env, ready="Select Template")
    rows = session.screen()
    tree = [row.strip(" \u2502") for row in rows[row_of(session, "Select Template") + 1:row_of(session, "Template  Description")]]
    # Folders first; Include folders are not templates.
    assert [row.split()[-1] for row in tree if row] == ["nested", "alpha.lua", "zeta.lua"], tree
    listed = [row.strip(" \u2502").split(None, 1) for row in rows[row_of(session, "Template  Description") + 1:]
              if row.strip(" \u2502\u2514\u2518\u2500")]
    assert listed == [["alpha", "First by name"], ["middle", "In a folder"], ["zeta", "Last by name"]], listed
    session.keys("Tab", "Down", "Enter")  # the list, its second row
    session.wait_text("middle ran")
    session.keys("q")
    assert session.ended() == 0

    # Remembered: chosen again next time, in the list and the tree.
    session = viewer(*arguments, env=env, ready="Select Template")
    chosen = [r for r, row in enumerate(session.cells()) if any(cell.underline or cell.reverse for cell in row[3:])]
    assert any("middle" in session.screen()[r] for r in chosen), session.text()
    session.keys("Escape")
    assert session.ended() == 2
    assert "no template chosen" in session.text()


ENDLESS = "local n = 0\nwhile true do n = n + 1 if n % 20000 == 0 then print(n) end end\n"


@pytest.mark.parametrize("how", ["escape", "button"])
def test_the_progress_box_aborts_an_endless_template(viewer, templates, how):
    templates("endless.lua", ENDLESS)
    session = viewer("--templates", templates.folder, "-t", "endless", SAMPLE, ready="Lines generated")
    counts = set()
    while len(counts) < 2:  # the count moves, and the listing shows behind the box
        counts.add(session.wait_text("Lines generated").split("Lines generated:")[1].split()[0])
        time.sleep(0.1)
    assert "00000000 20000" in session.text()
    if how == "escape":
        session.keys("Escape")
    else:
        row = row_of(session, "[ Abort ]")
        session.click(session.screen()[row].index("[ Abort ]") + 2, row)
    session.wait_for(lambda text: "Lines generated" not in text, what="the box closed")
    session.keys("End")
    session.wait_text("Script aborted")
    session.keys("q")
    assert session.ended() == 1
    assert session.terminal_restored()


def test_the_templates_dialogs_are_answered_on_the_terminal(viewer, templates):
    templates("ask.lua", "print('chose', Choice('Pick one', {'alpha', 'beta', 'gamma'}, 1))\n"
                         "WarningBox('Something odd', 'Careful')\n"
                         "print('answer', YesNoBox('Go on?'))\n")
    session = viewer("--templates", templates.folder, "-t", "ask", SAMPLE, ready="Fieldscope User Choice")
    session.wait_until(lambda: reversed_runs(session, row_of(session, "beta"))[0].strip() == "beta",
                       what="beta preselected")
    session.keys("Down", "Enter")
    session.wait_until(lambda: "Careful" in session.screen()[row_of(session, "Something odd") - 2], what="the warning")
    session.keys("Enter")
    session.wait_text("Go on?")
    session.keys("y")
    session.wait_text("F1 help")
    assert "chose   2" in session.text() and "answer  true" in session.text()


def test_a_resize_lays_the_screen_out_again(viewer):
    session = viewer(SAMPLE)

    def laid_out(width, height, bytes_pane):
        rows = session.screen()
        return (len(rows) == height and all(len(row) <= width for row in rows) and
                rows[-1].rstrip().endswith("F1 help") and rows[0].startswith("00000000") and
                any(row.startswith("\u2500\u2500 bytes") for row in rows) == bytes_pane)

    session.tmux("resize-window", "-x", "80", "-y", "24")
    session.wait_until(lambda: laid_out(80, 24, True), what="80 by 24")
    # Too few rows for the bytes pane: the listing keeps them.
    session.tmux("resize-window", "-x", "60", "-y", "12")
    session.wait_until(lambda: laid_out(60, 12, False), what="60 by 12")


WAYS_OUT = [
    # (template, keys or signal after it shows, exit status)
    ("sample", ["q"], 0),
    ("sample", ["Escape"], 0),
    ("sample", ["Down", "Enter"], 0),
    ("error", ["q"], 1),
    ("endless", ["C-c", "C-c"], 1),
    ("endless", signal.SIGTERM, 128 + signal.SIGTERM),
    ("endless", signal.SIGSEGV, 128 + signal.SIGSEGV),
]


@pytest.mark.parametrize("case", WAYS_OUT, ids=["q", "escape", "go-to", "lua-error", "ctrl-c", "sigterm", "crash"])
def test_the_terminal_is_restored_after_every_way_out(viewer, templates, case):
    name, action, status = case
    templates("endless.lua", ENDLESS)
    templates("error.lua", "print('before')\nerror('broken')\n")
    arguments = [SAMPLE] if name == "sample" else ["--templates", templates.folder, "-t", name, SAMPLE]
    session = viewer(*arguments, ready="Lines generated" if name == "endless" else "F1 help")
    if isinstance(action, list):
        for key in action:
            session.keys(key)
            time.sleep(0.3)
    else:
        subprocess.run(["kill", f"-{action.value}", str(session.command_pid())], check=True)
    assert session.ended() == status
    assert session.terminal_restored(), session.text()


@pytest.mark.parametrize("case", [
    # (code page, what the template prints, what the screen shows)
    (1251, "\\198\\232\\226", "\u0416\u0438\u0432"),
    (932, "\\147\\250\\150\\123|", "\u65e5\u672c|"),  # two wide characters: the bar stays right after them
    (1252, "a\\tb\\1", "a       b."),                   # a tab to the next stop; a control character as a dot
], ids=["1251", "932-wide", "tab-control"])
def test_text_is_converted_and_placed_for_the_terminal(viewer, templates, case):
    codepage, printed, shown = case
    templates("text.lua", f"HideAddressBar()\nprint('{printed}')\n")
    session = viewer("--templates", templates.folder, "-t", "text", "--ansi-codepage", str(codepage), SAMPLE,
                     env={"LANG": "C.UTF-8"})
    assert session.screen()[0].startswith(shown), session.screen()[0]


@pytest.mark.parametrize("no_color", [False, True], ids=["colours", "no-color"])
def test_colours_follow_no_color(viewer, no_color):
    env = {"NO_COLOR": "1"} if no_color else {}
    session = viewer(SAMPLE, env=env)
    escaped = session.tmux("capture-pane", "-p", "-e")
    colours = [code for code in ("[94m", "[35m", "[32m") if code in escaped]
    assert bool(colours) != no_color, escaped[:400]
    assert "[2m" in escaped  # the margin stays faint either way


def test_the_browser_shows_every_templates_folder(viewer, tmp_path):
    """The user's own templates and the installed ones, each folder at the
    top of the tree; one from the user's runs with the user's Include."""
    mine = tmp_path / "data" / "fieldscope" / "templates"
    (mine / "Include").mkdir(parents=True)
    (mine / "mine.lua").write_text("-- Mine\nprint(require('helper'))\n")
    (mine / "Include" / "helper.lua").write_text("return 'from my Include'\n")
    unknown = tmp_path / "data.unknown"
    unknown.write_bytes(b"\x00\x01 nothing any template knows \x02\x03")
    env = {"HOME": str(tmp_path), "XDG_DATA_HOME": str(tmp_path / "data"), "XDG_CONFIG_HOME": str(tmp_path / "c")}
    session = viewer(unknown, env=env, ready="Select Template")
    top = [row.strip(" \u2502")[2:] for row in session.screen() if "\u25be" in row or "\u25b8" in row]
    # The user's folder first, then the installed one, as -t searches them.
    assert top[0] == "~/data/fieldscope/templates" and top[1].endswith("/templates"), top
    session.keys("Tab")
    for _ in range(100):
        rows = [r for r in range(len(session.screen())) if any(cell.reverse for cell in session.cells()[r][3:])]
        if rows and session.screen()[rows[-1]].strip(" \u2502").startswith("mine "):
            break
        session.keys("Down")
        time.sleep(0.05)
    session.keys("Enter")
    session.wait_text("from my Include")
