import io
import json
import os
import subprocess
import sys
import textwrap

import pytest


def _clean_env(env, hashseed):
    base = {k: v for k, v in os.environ.items() if not (k.startswith("ZUT_") or k == "DEBUG")}
    if hashseed is not None:
        base["PYTHONHASHSEED"] = str(hashseed)
    base.update(env or {})
    return base


def _address_space_limit(nbytes):
    def apply():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (nbytes, nbytes))
    return apply


def run_python(code_or_script, env=None, cwd=None, check=True, args=(), hashseed=None, timeout=120,
               memory_limit=None):
    """Runs code (a string) or a script (a path object) in a fresh interpreter,
    since settings are read once per process: the ZUT_* variables of this
    process are removed, `env` is added, `hashseed` fixes PYTHONHASHSEED and
    `args` follow the code in sys.argv. `memory_limit` (bytes) caps the child's
    address space, for tests that provoke faults. Returns the completed process;
    with `check`, a non-zero exit fails the test with the child's output."""
    if isinstance(code_or_script, os.PathLike):
        cmd = [sys.executable, os.fspath(code_or_script), *args]
    else:
        cmd = [sys.executable, "-c", textwrap.dedent(code_or_script), *args]
    proc = subprocess.run(cmd, env=_clean_env(env, hashseed), cwd=cwd, capture_output=True, text=True,
                          timeout=timeout,
                          preexec_fn=_address_space_limit(memory_limit) if memory_limit else None)
    if check and proc.returncode != 0:
        raise AssertionError(f"subprocess failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return proc


def run_json(code_or_script, env=None, cwd=None, **kwargs):
    """Like run_python; the child prints one JSON value as its last line."""
    out = run_python(code_or_script, env, cwd, **kwargs).stdout.strip().splitlines()
    return json.loads(out[-1])


@pytest.fixture(autouse=True, scope="session")
def _work_in_a_scratch_directory(tmp_path_factory):
    """Files the package writes into the working directory (the column registry
    file, trace outputs) land in a scratch directory, never in the tree."""
    old = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("cwd"))
    yield
    os.chdir(old)


@pytest.fixture(scope="session")
def py():
    return run_python


@pytest.fixture(scope="session")
def pyjson():
    return run_json


@pytest.fixture(scope="session")
def debug_py():
    """Runs code in a fresh interpreter under Python's debug allocator, which
    fills freed memory, so that an object read after it was freed crashes the
    child (and fails the test with its output) instead of passing unseen.
    Takes run_python's arguments; gives the last line the child printed."""
    def run(code, env=None, **kwargs):
        proc = run_python(code, env={"PYTHONMALLOC": "debug", **(env or {})}, **kwargs)
        lines = proc.stdout.strip().splitlines()
        return lines[-1] if lines else ""
    return run


@pytest.fixture
def tape_state():
    """Puts back, after the test, the state of tape the recording core changes:
    the outputs, the traces and the guard."""
    from zut_instr import tape

    saved_output = dict(tape.output)
    saved_traces = dict(tape._traces)
    saved_depth = tape.depth_wrap
    yield tape
    tape.output.clear()
    tape.output.update(saved_output)
    tape._traces.clear()
    tape._traces.update(saved_traces)
    tape.depth_wrap = saved_depth


class Recording:
    """The only text output and the only trace registered during one test."""

    def __init__(self, tape):
        tape.output.clear()
        tape._traces.clear()
        self.stream = io.StringIO()
        tape.add_output(self.stream, "test")
        self.trace = tape.add_trace("test")

    def lines(self):
        return self.stream.getvalue().splitlines()

    def records(self):
        return [json.loads(line) for line in self.lines() if line.startswith("[")]

    def texts(self):
        return [line for line in self.lines() if not line.startswith("[")]

    def kinds(self):
        return [r[0] for r in self.records()]

    def clear(self):
        self.stream.seek(0)
        self.stream.truncate()
        self.trace.clear()


@pytest.fixture
def recording(tape_state):
    """What the test records, and only that: a fresh output and a fresh trace."""
    return Recording(tape_state)


# ---------------------------------------------------------------- tests that need a fresh process
#
# A test marked `fresh_process` checks what tape does on its own, before any
# library hooks are installed (which callables count as library ones, which
# type conversions exist): it runs alone in a new interpreter, whatever the
# tests before it imported into this one.

_CHILD = "ZUT_TESTS_FRESH_PROCESS"


def pytest_configure(config):
    config.addinivalue_line("markers", "fresh_process: runs the test alone in a new interpreter")


def _run_in_a_fresh_process(item):
    node = "::".join([str(item.path), *item.nodeid.split("::")[1:]])
    env = dict(os.environ, **{_CHILD: "1"})
    proc = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", node],
                          cwd=str(item.path.parent), env=env, capture_output=True, text=True, timeout=600)
    if proc.returncode != 0:
        pytest.fail(f"in a fresh process ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}", pytrace=False)


def pytest_collection_modifyitems(config, items):
    if os.environ.get(_CHILD):
        return
    for item in items:
        if item.get_closest_marker("fresh_process"):
            item.runtest = lambda item=item: _run_in_a_fresh_process(item)
            item.fixturenames[:] = []  # the child sets up the test's fixtures itself
