"""split_input, split_pcmap, expand_param and extract_columns."""
import pytest

from zut_instr import dependency as dep, env2kg as k


def test_split_input():
    pcs = [7, 5]
    b = {"x": "column:x", "#pc": pcs, "a#b": "column:a", "#other": 1, "y": "t"}
    param, args, pc_info = k.split_input(b)
    assert (param, args) == (["x", "a#b", "y"], ["column:x", "column:a", "t"]) and pc_info is pcs
    assert list(b) == ["x", "#pc", "a#b", "#other", "y"]
    first, second = k.split_input({}), k.split_input({})
    assert first == ([], [], []) and first[2] is not second[2]
    assert k.split_input({"_": "column:a"}) == (["_"], ["column:a"], [])
    for bad, exc in [(None, AttributeError), ({1: "a"}, AttributeError), ({b"#": 1}, TypeError)]:
        with pytest.raises(exc):
            k.split_input(bad)


def test_split_pcmap():
    assert k.split_pcmap({}) == ({}, {})
    newparam, pcmap = k.split_pcmap({1: (10, {7: 70}), 2: [20, {7: 71, 8: 80}, "extra"], 3: (30, [(9, 90)]),
                                     4: (40, {})})
    assert newparam == {1: 10, 2: 20, 3: 30, 4: 40}
    assert list(pcmap.items()) == [(7, 71), (8, 80), (9, 90)]
    v = object()
    assert k.split_pcmap({"a": (v, {})})[0]["a"] is v
    for bad, exc in [(None, AttributeError), ({1: (1,)}, IndexError), ({1: (1, 5)}, TypeError)]:
        with pytest.raises(exc):
            k.split_pcmap(bad)


def test_expand_param_uses_the_interpreter_rule(monkeypatch):
    assert k.expand_param({1: [10, 11], 2: [20, 21]}) == [{1: 10, 2: 20}, {1: 10, 2: 21}, {1: 11, 2: 20},
                                                           {1: 11, 2: 21}]
    assert k.expand_param({}) == [{}] and k.expand_param({1: []}) == []
    sentinel = []
    monkeypatch.setattr(dep.TraceInterpreter, "expand_param", staticmethod(lambda p: sentinel))
    assert k.expand_param({1: [1]}) is sentinel
    monkeypatch.undo()
    with pytest.raises(AttributeError):
        k.expand_param([1])
    with pytest.raises(TypeError):
        k.expand_param({1: 5})


class Graph:
    def __init__(self, edges):
        self._edges = edges

    def edges(self):
        return (e for e in self._edges)


@pytest.mark.parametrize("edges, cols", [
    ([], []),
    ([("column:a", "object:1", None)], []),
    ([("a", "column:x", "l1"), ("b", "column:x", "l2"), ("a", "column:x", None)], ["column:x"]),
    ([("s", "Column:x"), ("s", "columnx"), ("s", "column:"), ("s", "column:")], ["column:"]),
    ([("s", "column:b"), ("s", "column:B"), ("s", "column:a9"), ("s", "column:a10")],
     ["column:B", "column:a10", "column:a9", "column:b"]),
])
def test_extract_columns(edges, cols):
    g = Graph(edges)
    first = k.extract_columns(g)
    assert first == cols
    first.append("x")
    assert k.extract_columns(g) == cols


@pytest.mark.parametrize("edges, exc", [([("only",)], IndexError), ([("s", 5)], AttributeError)])
def test_extract_columns_failures(edges, exc):
    with pytest.raises(exc):
        k.extract_columns(Graph(edges))


@pytest.mark.skipif(not hasattr(dep, "Dependency"), reason="dependency graph not built yet")
def test_extract_columns_of_a_dependency_graph():
    d = dep.Dependency()
    d.add("column:a", "column:b", "f")
    d.add("column:a", "table:1", "g")
    d.add("table:1", "column:b")
    d.add("column:b", "column:c", "h")
    assert k.extract_columns(d) == ["column:b", "column:c"]
