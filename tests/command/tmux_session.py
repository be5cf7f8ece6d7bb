"""Runs the command in a tmux session as a user's terminal would: keys and
mouse clicks go in, the screen comes out as text and as cells with their
attributes, and the terminal's state is read back once the command ends."""
import os
import re
import shlex
import subprocess
import time
from dataclasses import dataclass

WIDTH, HEIGHT = 120, 40


@dataclass
class Cell:
    char: str
    bold: bool = False
    faint: bool = False
    reverse: bool = False
    underline: bool = False


def parse_cells(escaped):
    """The screen from `capture-pane -e` as rows of cells."""
    rows = []
    state = Cell(" ")
    for line in escaped.split("\n"):
        row = []
        for token in re.finditer(r"\x1b\[([0-9;]*)m|(.)", line):
            if token.group(2) is not None:
                row.append(Cell(token.group(2), state.bold, state.faint, state.reverse, state.underline))
                continue
            codes = [int(c) for c in token.group(1).split(";") if c] or [0]
            skip = 0
            for i, code in enumerate(codes):
                if skip:
                    skip -= 1
                elif code == 0:
                    state = Cell(" ")
                elif code in (38, 48):
                    skip = 4 if i + 1 < len(codes) and codes[i + 1] == 2 else 2
                else:
                    attribute = {1: "bold", 2: "faint", 7: "reverse", 4: "underline"}.get(code)
                    if attribute:
                        setattr(state, attribute, True)
                    off = {22: ("bold", "faint"), 27: ("reverse",), 24: ("underline",)}.get(code, ())
                    for name in off:
                        setattr(state, name, False)
        rows.append(row)
    return rows


class Session:
    def __init__(self, folder, command, env=None, width=WIDTH, height=HEIGHT):
        self.folder = folder
        self.socket = str(folder / "tmux.socket")
        config = folder / "tmux.conf"
        config.write_text('set -g default-terminal "tmux-256color"\nset -g status off\n')
        environment = dict(os.environ)
        environment.update(env or {})
        # The command's status and the terminal's modes before and after it.
        wrapped = (f"stty -g > {folder}/stty.before; {shlex.join(str(part) for part in command)}; "
                   f"s=$?; stty -g > {folder}/stty.after; echo $s > {folder}/status; sleep 600")
        tmux_env = [f"-e{name}={value}" for name, value in environment.items()
                    if name.startswith(("XDG_", "FIELDSCOPE", "NO_COLOR", "HOME", "LANG", "LC_"))]
        self.tmux("-f", str(config), "new-session", "-d", "-x", str(width), "-y", str(height), *tmux_env,
                  f"cd {shlex.quote(os.getcwd())} && {wrapped}")

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-S", self.socket, *arguments], capture_output=True, text=True,
                              check=True).stdout

    def command_pid(self):
        """The command's process: the child of the pane's shell."""
        shell = self.tmux("display", "-p", "#{pane_pid}").strip()
        return int(subprocess.run(["pgrep", "-P", shell, "-x", "fieldscope"], capture_output=True, text=True,
                                  check=True).stdout.split()[0])

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)

    def screen(self):
        return self.tmux("capture-pane", "-p").split("\n")[:-1]

    def text(self):
        return "\n".join(self.screen())

    def cells(self):
        return parse_cells(self.tmux("capture-pane", "-p", "-e"))

    def status_line(self):
        return [line for line in self.screen() if line.strip()][-1]

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def click(self, x, y, button=0, double=False):
        """A press and release of the mouse at (x, y), as the terminal
        reports them (xterm's normal tracking)."""
        def event(code):
            return ["1b", "5b", "4d", f"{32 + code:x}", f"{33 + x:x}", f"{33 + y:x}"]
        for _ in range(2 if double else 1):
            self.tmux("send-keys", "-H", *event(button), *event(3))

    def wheel(self, x, y, down=True):
        self.tmux("send-keys", "-H", "1b", "5b", "4d", f"{32 + (65 if down else 64):x}", f"{33 + x:x}",
                  f"{33 + y:x}")

    def wait_for(self, condition, timeout=20.0, what=""):
        """Waits until condition(screen text) holds; fails with the screen."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.text()
            if condition(text):
                return text
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what or condition}:\n{text}")
            time.sleep(0.05)

    def wait_text(self, needle, timeout=20.0):
        return self.wait_for(lambda text: needle in text, timeout, repr(needle))

    def wait_until(self, check, timeout=20.0, what=""):
        """Waits until check() holds: the screen may still be drawing, so a
        check that finds nothing yet (StopIteration, IndexError, KeyError) is tried
        again."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                if check():
                    return
            except (StopIteration, IndexError, KeyError, ValueError):
                pass
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what or check}:\n{self.text()}")
            time.sleep(0.05)

    def ended(self, timeout=20.0):
        """The command's exit status, once it has ended."""
        status = self.folder / "status"
        deadline = time.monotonic() + timeout
        while not status.exists() or not status.read_text().strip():
            if time.monotonic() > deadline:
                raise AssertionError(f"the command did not end:\n{self.text()}")
            time.sleep(0.05)
        return int(status.read_text())

    def terminal_restored(self):
        """After the command: the terminal's modes as they were, the main
        screen, the cursor shown, no mouse reporting, normal keypad."""
        modes = (self.folder / "stty.before").read_text() == (self.folder / "stty.after").read_text()
        flags = self.tmux("display", "-p",
                          "#{alternate_on} #{cursor_flag} #{mouse_any_flag} #{keypad_flag} #{keypad_cursor_flag}")
        return modes and flags.split() == ["0", "1", "0", "0", "0"]
