"""Helpers shared by the column registry and script hook tests of tape."""
import io
import json
from pathlib import Path

import pytest

from zut_instr import tape, zut_config

SCRIPTS = Path(__file__).resolve().parent / "scripts"


class Recorder:
    """The trace output of one test: diagnostic lines and JSON records."""

    def __init__(self):
        self.buf = io.StringIO()

    def lines(self):
        return self.buf.getvalue().splitlines()

    def records(self):
        return [json.loads(line) for line in self.lines() if line.startswith("[")]

    def diag(self):
        return [line for line in self.lines() if not line.startswith("[")]

    def kinds(self):
        return [r[0] for r in self.records()]

    def clear(self):
        self.buf.seek(0)
        self.buf.truncate()


@pytest.fixture
def rec(monkeypatch):
    """An empty column registry, default settings and a fresh trace output."""
    saved = {name: dict(getattr(tape, name)) for name in ("_cobj_to_names", "_name_to_cobjs")}
    for name in saved:
        getattr(tape, name).clear()
    for setting, value in (("ZUT_COLUMN_INFERENCE", True), ("ZUT_RECOVER_EXCEPTION", True),
                           ("ZUT_TRACK_CALL_BY_INSTR", False), ("ZUT_ATTR_CONV", 1), ("ZUT_DEBUG", False)):
        monkeypatch.setattr(zut_config, setting, value)
    monkeypatch.setattr(tape, "inference_min_length", 3)
    monkeypatch.setattr(tape, "inference_min_ratio", 0.1)
    r = Recorder()
    tape.add_output(r.buf, "hooks-test")
    try:
        yield r
    finally:
        tape.output.pop("hooks-test", None)
        for name, content in saved.items():
            getattr(tape, name).clear()
            getattr(tape, name).update(content)


def script(name):
    """A script of scripts/, as a path (run_python runs it as a file)."""
    return SCRIPTS / name
