"""Shared set-up of the command's tests: where the command is, a folder for
the pictures they keep, and a settings folder of their own so that no run
touches the user's remembered template."""
import os
import tempfile
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
os.environ["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="fieldscope-command-")
# The user's own templates folder stays empty and out of the way.
os.environ["XDG_DATA_HOME"] = tempfile.mkdtemp(prefix="fieldscope-command-data-")
for name in ("FIELDSCOPE_TEMPLATES", "FIELDSCOPE_PAGER", "PAGER", "LESS", "NO_COLOR"):
    os.environ.pop(name, None)


@pytest.fixture(scope="session")
def program():
    """The command under test: $FIELDSCOPE_BIN, else build/fieldscope."""
    path = Path(os.environ.get("FIELDSCOPE_BIN", REPO / "build" / "fieldscope"))
    if not path.exists():
        pytest.fail(f"no command at {path}; build it or set FIELDSCOPE_BIN")
    return path


@pytest.fixture(scope="session")
def pictures(program):
    """Screenshots are kept beside the command, in its build folder."""
    folder = program.parent / "screenshots"
    folder.mkdir(exist_ok=True)
    return folder


@pytest.fixture
def templates(tmp_path):
    """A templates folder of the test's own; write(name, source)."""
    folder = tmp_path / "templates"
    folder.mkdir()

    def write(name, source):
        path = folder / name
        path.write_text(source, encoding="latin-1")
        return path

    write.folder = folder
    return write
