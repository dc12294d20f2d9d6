import io
import json

import pytest

from zut_instr import tape


class Recorder:
    """A text output and a trace registered for one test."""

    def __init__(self, stream, trace):
        self.stream = stream
        self.trace = trace

    def lines(self):
        return self.stream.getvalue().splitlines()

    def records(self):
        return [json.loads(line) for line in self.lines()]


@pytest.fixture
def tape_state():
    """Saves the module state the recording core changes and puts it back."""
    saved_output = dict(tape.output)
    saved_traces = dict(tape._traces)
    saved_depth = tape.depth_wrap
    yield tape
    tape.output.clear()
    tape.output.update(saved_output)
    tape._traces.clear()
    tape._traces.update(saved_traces)
    tape.depth_wrap = saved_depth


@pytest.fixture
def rec(tape_state):
    """Only a fresh output and a fresh trace receive what the test records."""
    tape.output.clear()
    tape._traces.clear()
    stream = io.StringIO()
    tape.add_output(stream, "test")
    return Recorder(stream, tape.add_trace("test"))


@pytest.fixture
def out():
    """A stream registered as a trace output for one test (see wrap_helpers.Output)."""
    from wrap_helpers import Output

    o = Output(tape)
    yield o
    o.close()
