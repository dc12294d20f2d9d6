"""Helpers shared by the call-wrapping tests of tape."""
import os
import subprocess
import sys
import textwrap
import types


def run_py(code, env=None, timeout=60):
    """Runs `code` in a fresh interpreter; returns its stdout (fails on a non-zero exit)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
        timeout=timeout,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


class Output:
    """A StringIO registered as a trace output; lines() splits records from texts."""

    def __init__(self, tape, key="wrap-test"):
        import io

        self.tape = tape
        self.key = key
        self.stream = io.StringIO()
        tape.add_output(self.stream, key)

    def close(self):
        self.tape.output.pop(self.key, None)

    def lines(self):
        return self.stream.getvalue().splitlines()

    def records(self):
        import json

        return [json.loads(line) for line in self.lines() if line.startswith("[")]

    def texts(self):
        return [line for line in self.lines() if not line.startswith("[")]


def module_with(**funcs):
    m = types.ModuleType("m")
    for name, f in funcs.items():
        setattr(m, name, f)
    return m
