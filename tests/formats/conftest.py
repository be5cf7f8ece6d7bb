"""Shared set-up of the format tests: `--full` for the long run, and a
settings folder of their own so no run touches the user's remembered
template."""
import os
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

_config = tempfile.mkdtemp(prefix="fieldscope-formats-")
os.environ["XDG_CONFIG_HOME"] = _config


def pytest_addoption(parser):
    parser.addoption("--full", action="store_true",
                     help="more real files and more damaged copies per format")


@pytest.fixture
def full(request):
    """True for the long run; tests gather more files and damage more."""
    return request.config.getoption("--full")
