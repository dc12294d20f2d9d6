"""Reference cycles that pass through the package's native callables and
lazy iterators are found and freed by the cycle collector."""
import gc
import types
import weakref

import pytest

from zut_instr import dependency as dep
from zut_instr import env2kg, tape


def freed(build):
    """build() makes a reference cycle and returns one of its members; True
    when the collector frees it once nothing outside the cycle holds it."""
    gc.collect()
    ref = weakref.ref(build())
    gc.collect()
    return ref() is None


class Concepts:
    """A concept map that keeps the completed map made from itself."""

    def __call__(self, c):
        return None


def closure_cycle():
    m = Concepts()
    m.completed = env2kg.complement_ccmap(m)  # the closure holds m
    assert m.completed("x") == [["x", "x"]]
    return m


def graph_keeping(method):
    def build():
        d = dep.Dependency()
        d.add("column:a", "column:b", "x")
        d.kept = getattr(d, method)()  # the iterator holds d
        return d
    return build


def env_keeping(method):
    def build():
        e = dep.Env(False)
        e["object:1"] = "column:a"
        e.kept = getattr(e, method)()
        return e
    return build


def started_walk():
    d = dep.Dependency()
    d.add("column:a", "column:b", "x")
    d.add("column:a", "column:c", "y")
    d.kept = d.edges()
    next(d.kept)  # the walk now holds iterators over d's own dicts
    d.g["column:a"]["x"].add(d)  # and d is reachable from them
    return d


@pytest.mark.parametrize("build", [
    closure_cycle,
    graph_keeping("edges"),
    graph_keeping("generate_dot"),
    graph_keeping("generate_json"),
    env_keeping("history"),
    env_keeping("pairs"),
    started_walk,
], ids=["closure", "edges", "dot", "json", "history", "pairs", "started-walk"])
def test_cycles_through_native_state_are_freed(build):
    assert freed(build)


def test_a_freed_closure_left_callable_elsewhere_still_works():
    m = Concepts()
    completed = env2kg.complement_ccmap(m)
    m.completed = completed
    del m
    gc.collect()  # the cycle is still reachable through `completed`
    assert completed("y") == [["y", "y"]]


def test_cycle_through_a_recording_wrapper_is_freed():
    def build():
        class Frame:
            def head(self):
                return super().__repr__()  # the method's __class__ cell holds the class

        tape.wrap(Frame, "head")  # the class holds the wrapper, which holds the method
        return Frame
    assert freed(build)


def test_wrapped_module_function_without_cycle_is_freed():
    def build():
        m = types.ModuleType("m")
        m.f = lambda x: x
        tape.wrap(m, "f")
        return m
    assert freed(build)
