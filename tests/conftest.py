import json
import os
import subprocess
import sys
import textwrap

import pytest


def _clean_env(env):
    base = {k: v for k, v in os.environ.items() if not (k.startswith("ZUT_") or k == "DEBUG")}
    base.update(env or {})
    return base


def run_python(code, env=None, cwd=None, check=True):
    """Runs `code` in a fresh interpreter (settings are read once per process)
    with the ZUT_* variables of this process removed and `env` added."""
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=_clean_env(env),
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=120,
    )
    if check and proc.returncode != 0:
        raise AssertionError(f"subprocess failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return proc


def run_json(code, env=None, cwd=None):
    """Like run_python; the code prints one JSON value as its last line."""
    out = run_python(code, env, cwd).stdout.strip().splitlines()
    return json.loads(out[-1])


@pytest.fixture(autouse=True, scope="session")
def _work_in_a_scratch_directory(tmp_path_factory):
    """Files the package writes into the working directory (the column registry
    file, trace outputs) land in a scratch directory, never in the tree."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


@pytest.fixture
def py():
    return run_python


@pytest.fixture
def pyjson():
    return run_json
