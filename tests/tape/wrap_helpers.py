"""Helpers shared by the call-wrapping tests of tape."""
import os
import subprocess
import sys
import textwrap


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
