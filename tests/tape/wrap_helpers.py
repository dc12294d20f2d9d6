"""Helpers shared by the call-wrapping tests of tape."""
import types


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
