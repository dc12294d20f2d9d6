"""Helpers shared by the column registry and script hook tests of tape."""
from pathlib import Path

SCRIPTS = Path(__file__).resolve().parent / "scripts"


def script(name):
    """A script of scripts/, as a path (run_python runs it as a file)."""
    return SCRIPTS / name
