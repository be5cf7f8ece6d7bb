"""Runs the command on a pseudo-terminal, as from a user's shell."""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import termios
import time

ROWS, COLUMNS = 12, 80


def run_on_terminal(command, env, keys=None, wait=20.0):
    """Runs command with a pseudo-terminal as its controlling terminal and
    standard streams; returns (status, output). `keys` (bytes, or a function
    of the output so far that gives them) is typed once the output has gone
    quiet for a moment."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            # The size is set before the command starts, so that it never
            # asks before the terminal has one.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
            # As from a shell: Python ignores SIGPIPE, which a child would keep.
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            os.execve(command[0], command, env)
        finally:
            os._exit(127)
    output = b""
    deadline = time.monotonic() + wait
    typed = keys is None
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the child has gone and closed its side
                break
            if not chunk:
                break
            output += chunk
        elif not typed and output:
            os.write(master, keys(clean(output)) if callable(keys) else keys)
            typed = True
    else:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return os.waitstatus_to_exitcode(status), clean(output)


def clean(output):
    """The text without the terminal's control sequences (colours, the
    progress line) and carriage returns."""
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\r", "", output.decode("utf-8", "replace"))
