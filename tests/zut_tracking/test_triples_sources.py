"""The functions each make_triples call makes beside its walk: the leaf test,
find_sources over the reverse graph and find_subexprs.  make_triples never
calls them; a subclass reaches them while the call runs, from the reorder
step it overrides."""
import gc

import pytest

from zut_instr import dependency as dep

NESTED = "Tracking.make_triples.<locals>."


@pytest.fixture(scope="module")
def zt():
    from zut_instr import zut_tracking
    return zut_tracking


def nested_now():
    """The nested functions alive now.  Those of earlier calls that only
    garbage still holds (a cycle through a test's own subclass keeps them) are
    collected first, so the functions found are those of the running call."""
    from zut_instr import zut_tracking
    native_function = type(zut_tracking.Tracking.make_env)
    gc.collect()
    return {f.__qualname__[len(NESTED):]: f for f in gc.get_objects()
            if type(f) is native_function and f.__qualname__.startswith(NESTED)}


@pytest.fixture
def during_make_triples(zt):
    """Runs make_triples on an empty environment with `graph` standing for its
    reverse graph, and returns the nested functions as they are while it runs."""
    def run(graph):
        seen = {}

        class Probe(zt.Tracking):
            def __init__(self):
                pass

            def get_env(self):
                return dep.Env()

            def make_reachability_graph(self, triples, reverse=False):
                seen["reverse"] = reverse
                return graph

            def reorder_summary(self, *summaries):
                seen.update(nested_now())
                return zt.Tracking.reorder_summary(*summaries)

        Probe().make_triples([])
        return seen
    return run


def test_made_for_each_call_and_released_after_it(during_make_triples):
    seen = during_make_triples({})
    assert seen["reverse"] is True
    assert {"is_leaf", "find_sources", "find_subexprs"} <= set(seen)
    assert str(__import__("inspect").signature(seen["find_sources"])) == "(objs)"
    del seen
    gc.collect()
    assert not {"is_leaf", "find_sources", "find_subexprs"} & set(nested_now())


@pytest.mark.parametrize("value, leaf", [
    ("const:1", True), ("const:", True), ("column:const:x", False), ("CONST:1", False),
    (("k", "const:1"), False), (None, False), (5, False), ("column:a", False),
])
def test_leaf_test(during_make_triples, value, leaf):
    assert during_make_triples({})["is_leaf"](value) is leaf


class Lines:
    """A stand-in for the package logger that keeps its debug lines."""
    def __init__(self):
        self.lines = []

    def debug(self, text):
        self.lines.append(text)

    def warn(self, text):
        self.lines.append(text)


GRAPH = {
    "x": [("s", ("function:add", 1), ("const:1", "const:x")),
          ("s", ("function:mul", 2), ("const:1", "column:a")),
          ("t", ("function:read", 3), ()),
          ("t", ("function:read", 3), ()),
          ("s", ("function:sub", 4), ("column:b", 5))],
    "column:a": [("u", ("function:f", 6), ("const:2",))],
}


def test_functions_found_are_those_of_the_running_call(during_make_triples):
    # The functions of a call over another graph, left in a cycle of garbage
    # that has aged into the oldest generation, are not taken for this call's.
    stale = during_make_triples(GRAPH)
    stale["self"] = stale
    gc.collect()
    del stale
    assert during_make_triples({})["find_sources"](["x"]) == set()


def test_sources_are_the_steps_whose_targets_are_all_constants(zt, during_make_triples, monkeypatch):
    find = during_make_triples(GRAPH)["find_sources"]
    log = Lines()
    monkeypatch.setattr(zt, "logging", log)
    assert find(["x"]) == {("x", ("function:add", ("const:1", "const:x"), 1)),
                           ("x", ("function:read", (), 3)),
                           ("column:a", ("function:f", ("const:2",), 6))}
    # one line per step checked, in the walk's order, then the result
    assert log.lines[:3] == ["find_sources: checking (x, ('function:add', 1), ('const:1', 'const:x')).",
                             "find_sources: checking (x, ('function:mul', 2), ('const:1', 'column:a')).",
                             "find_sources: checking (column:a, ('function:f', 6), ('const:2',))."]
    assert len(log.lines) == 7 and log.lines[-1].startswith("find_source: found {")
    assert log.lines[-1].endswith(" for ['x'].")


@pytest.mark.parametrize("graph, objs", [({}, []), ({}, ["nowhere"]), (GRAPH, set())])
def test_no_steps_no_sources(zt, during_make_triples, monkeypatch, graph, objs):
    find = during_make_triples(graph)["find_sources"]
    log = Lines()
    monkeypatch.setattr(zt, "logging", log)
    assert find(objs) == set()
    assert log.lines == [f"find_source: found set() for {objs}."]


@pytest.mark.parametrize("graph, objs, error, lines", [
    ({}, None, ValueError, 0),                              # no start labels: raised by the walk
    ({"x": [("s", None, ())]}, ["x"], TypeError, 1),         # a label triple has no (expr, pc)
    ({"x": [("s", ("f", 1, 2), ())]}, ["x"], ValueError, 1),  # expr_pc not a pair
    ({"x": [("s", ("f", 1))]}, ["x"], ValueError, 0),         # a step of two items
    ({"x": [("s", ("f", 1), 7)]}, ["x"], TypeError, 1),       # targets without a length
    ({"x": [("s", ("f", 1), [])]}, ["x"], TypeError, 1),      # a list of targets cannot be hashed
])
def test_errors_reach_the_caller(zt, during_make_triples, monkeypatch, graph, objs, error, lines):
    find = during_make_triples(graph)["find_sources"]
    log = Lines()
    monkeypatch.setattr(zt, "logging", log)
    with pytest.raises(error):
        find(objs)
    assert len(log.lines) == lines


A = ("function:a", (("x", "column:x"), ("k", "const:1")), 1)
B = ("function:b", (("y", "column:y"),), 2)
NESTED_APP = ("function:n", (("in", B),), 3)
TWICE = ("function:t", (("l", "column:z"), ("r", "column:z")), 4)
DEEP = ("function:d", (("p", ["function:l", [("q", "column:q")], 5]), ("r", TWICE)), 6)


@pytest.mark.parametrize("e, found", [
    ("column:x", []), (None, []), (5, []), (("function:f", (), 1), []),
    (A, [("column:x", A)]),
    (NESTED_APP, [("column:y", B)]),
    (TWICE, [("column:z", TWICE), ("column:z", TWICE)]),
    (DEEP, [("column:q", ["function:l", [("q", "column:q")], 5]), ("column:z", TWICE), ("column:z", TWICE)]),
    (("function:f", (("c", "column"), ("d", "table:1")), 1), []),
], ids=["label", "none", "number", "no-pairs", "one", "innermost", "twice", "depth-first", "not-columns"])
def test_find_subexprs(during_make_triples, e, found):
    gen = during_make_triples({})["find_subexprs"](e)
    assert gen.__qualname__ == NESTED + "find_subexprs"
    assert list(gen) == found


@pytest.mark.parametrize("e, error", [
    (("function:f",), IndexError), (("function:f", 5, 1), TypeError), (("function:f", (("a",),), 1), ValueError),
])
def test_find_subexprs_fails_when_iterated(during_make_triples, e, error):
    gen = during_make_triples({})["find_subexprs"](e)  # the call itself runs nothing
    with pytest.raises(error):
        next(gen)
    assert list(gen) == []


def test_find_subexprs_walks_deep_expressions(during_make_triples):
    e = "column:bottom"
    for i in range(5000):
        e = ("function:f", (("x", e),), i)
    assert list(during_make_triples({})["find_subexprs"](e)) == [("column:bottom", ("function:f", (("x", "column:bottom"),), 0))]
