"""Building a graph from trace records: builders, CallTracer, DependencyAnalyzer."""
import json
import re

import pytest

from zut_instr import dependency as dep

from dep_helpers import DF, SERIES, enc

T = enc(DF, 1, "t")
S = enc(SERIES, 2, "s")
O = enc(SERIES, 7, "o")
GET_SET = [["get", "a", S, T, 0], ["set", "b", S, T, 1]]
EXPECTED = [("table:1", "column:a", None), ("column:a", "column:b", ""), ("column:b", "table:1", None)]


class Recorder:
    def __init__(self):
        self.calls = []

    def add(self, *args):
        self.calls.append(args)


def test_get_set_trace_end_to_end():
    g = dep.DependencyAnalyzer(GET_SET).analyze()
    assert list(g.edges()) == EXPECTED
    assert g.relations == {""} and g.nodes == {"table:1", "column:a", "column:b"}
    out = []
    g.print_dot(out.append)
    assert out == ["digraph Dependency {", '"table:1" -> "column:a" [label=""];',
                   '"column:a" -> "column:b" [label=""];', '"column:b" -> "table:1" [label=""];', "}"]
    out = []
    g.print_json(out.append)
    assert out == ["[", '["table:1", "column:a", null],', '["column:a", "column:b", ""],',
                   '["column:b", "table:1", null]', "]"]


def test_trace_text_through_calltracer():
    lines = [json.dumps(GET_SET[0]), "onexception in f: ValueError('x')", "", json.dumps(GET_SET[1]) + "\r", ""]
    ct = dep.CallTracer("\n".join(lines))
    assert ct.trace == GET_SET and list(ct) == GET_SET
    assert list(dep.DependencyAnalyzer(ct).analyze().edges()) == EXPECTED


@pytest.mark.parametrize("line, kept", [
    ('  ["get", "a"]  ', True), ('["get", NaN]', True), ('["get"]', True),
    ("", False), ("   ", False), ("{}", False), ("1", False), ('"x"', False), ("true", False),
    ("null", False), ('["GET", 1]', False), ("[1, 2]", False), ('["get"] ["get"]', False),
    ('["get", "a"', False), ("[]", False),
])
def test_calltracer_lines(line, kept):
    ct = dep.CallTracer(line)
    assert len(ct.trace) == (1 if kept else 0)


def test_calltracer_holds_other_traces_and_reads_keys_through_instance():
    recs = []
    ct = dep.CallTracer(recs, action_keys=["call"])
    assert ct.trace is recs
    it = iter(ct)
    recs.append(["get"])
    assert list(it) == [["get"]]

    class OnlyCalls(dep.CallTracer):
        ACTION_KEYS = ["call"]
    assert OnlyCalls('["get"]\n["call"]').trace == [["call"]]
    assert dep.CallTracer('["get"]', action_keys=["call"]).trace == [["get"]]


def test_call_record_builder():
    r = Recorder()
    inode, onode = dep.add_call(r, "f", {"x": "a"}, ["b"], {"y": O}, [T], None, 0)
    assert re.fullmatch(r"input:-?\d+_-?\d+", inode) and re.fullmatch(r"output:-?\d+_-?\d+", onode)
    assert inode.split("_")[0][6:] == onode.split("_")[0][7:] == str(hash("f"))
    assert inode == "input:%d_%d" % (hash("f"), hash(repr({"x": "a"}) + repr({"y": O})))
    assert r.calls == [
        (inode, onode, "in-out"), (inode, "function:f", "input"), ("function:f", onode, "output"),
        ("column:a", inode, "x"), (onode, "column:b"), ("object:7", inode, "y"), (onode, "table:1"),
    ]
    assert dep.add_call(r, "f", {"x": "a"}, ["b"], {"y": O}, [T], ["frame"], 9) == (inode, onode)


def test_call_records_bypass_objects():
    a = ["call", "f", {"x": "a"}, ["b"], {}, [O], None, 0]
    b = ["call", "g", {}, [], {"y": O}, [], None, 1]
    g = dep.DependencyAnalyzer([a, b]).analyze()
    fi, fo = dep.add_call(Recorder(), *a[1:])
    gi, go = dep.add_call(Recorder(), *b[1:])
    assert sorted(g.edges(), key=repr) == sorted([
        (fi, fo, "in-out"), (fi, "function:f", "input"), ("function:f", fo, "output"),
        ("column:a", fi, "x"), (fo, "column:b", None), (fo, gi, "y"),
        (gi, go, "in-out"), (gi, "function:g", "input"), ("function:g", go, "output"),
    ], key=repr)
    again = dep.DependencyAnalyzer([a, a[:-2] + [["fr"], 5], b]).analyze()
    assert list(again.edges()) == list(g.edges())


NONE = enc("<class 'NoneType'>", 4242, "None")  # one id for every None of a process


def test_none_joins_nothing():
    gives = ["call", "f", {}, [], {"x": T}, [NONE], None, 0]
    takes = ["call", "g", {}, [], {"y": NONE}, [O], None, 1]
    read = ["get", "d", NONE, T, 2]      # a column read as None ...
    written = ["set", "c", NONE, T, 3]   # ... and another column set to None
    g = dep.DependencyAnalyzer([gives, takes, read, written]).analyze()
    fo = dep.add_call(Recorder(), *gives[1:])[1]
    gi = dep.add_call(Recorder(), *takes[1:])[0]
    assert gi not in g.reachable_nodes(fo)
    assert "column:c" not in g.reachable_nodes("column:d")
    assert not any(n.startswith("object:") for n in g.nodes)
    r = Recorder()
    dep.add_call(r, *gives[1:])
    dep.add_call(r, *takes[1:])
    none_nodes = [n for edge in r.calls for n in edge[:2] if n.startswith("object:None")]
    assert len(none_nodes) == len(set(none_nodes)) == 2


def test_in_memory_trace_with_argument_positions():
    a = ["call", "f", {}, [], {}, [O], None, 0]
    b = ["call", "g", {1: "a"}, [], {0: O}, [], None, 1]
    g = dep.DependencyAnalyzer([a, b]).analyze()
    fo = dep.add_call(Recorder(), *a[1:])[1]
    gi = dep.add_call(Recorder(), *b[1:])[0]
    assert g.get_label(fo, gi) == "0"
    assert g.get_label("column:a", gi) == 1
    assert '[label="1"]' in "\n".join(g.generate_dot())


def test_table_record_builders():
    r = Recorder()
    dep.add_get(r, "a", S, T, 0)
    dep.add_set(r, "b", S, T, 1)
    dep.add_ini(r, ["c", "d"], T, 2)
    dep.add_ini(r, [], None, 3)  # the table is never looked at
    assert r.calls == [("table:1", "column:a"), ("column:a", "object:2"), ("object:2", "column:b"),
                       ("column:b", "table:1"), ("column:c", "table:1"), ("column:d", "table:1")]


def test_edge_builders():
    r = Recorder()
    dep.add_edges(r, ["a", "b"], ("c", "d"), "l")
    assert r.calls == [("a", "c", "l"), ("a", "d", "l"), ("b", "c", "l"), ("b", "d", "l")]
    r = Recorder()
    dep.add_edges(r, "column:a", "column:b", None)  # one text is one node, not its letters
    assert r.calls == [("column:a", "column:b", None)]
    assert dep.nodes_of_obj(T) == ["table:1"] and dep.nodes_of_obj(["x"]) == [["x"]]
    r = Recorder()
    dep.add_objs(r, T, ("x", "y"), "l")
    assert r.calls == [("table:1", ("x", "y"), "l")]


def test_synthetic_names(monkeypatch):
    monkeypatch.setattr(dep, "node_num", 5)
    assert dep.uniqnode() == "node:5" and dep.uniqnode("x") == "x:6" and dep.node_num == 7
    assert dep.node_of_cols(["a", "a"]) == "object:%d" % hash(repr({"a"}))
    assert dep.node_of_cols([["a"]]) == "object:%d" % hash(repr([["a"]]))
    assert dep.node_of_cols(5) == "object:%d" % hash("5")


def test_analyzer_dispatch_and_errors():
    assert dep.DependencyAnalyzer.ACTIONS["call"] is dep.add_call
    assert dep.DependencyAnalyzer.ACTIONS["line"](None, 3, 0) == 3
    meta = {"filename": "f.py"}
    assert dep.DependencyAnalyzer.ACTIONS["line"](dep=None, line=3, pc=0) == 3
    assert dep.DependencyAnalyzer.ACTIONS["meta"](dep=None, meta=meta, pc=0) is meta
    assert dep.DependencyAnalyzer.ACTIONS["meta"].__qualname__ == "DependencyAnalyzer.<lambda>"
    gen = (r for r in GET_SET)
    an = dep.DependencyAnalyzer(gen)
    assert list(an.analyze().edges()) == EXPECTED
    assert list(an.analyze().edges()) == []
    with pytest.raises(TypeError):
        dep.DependencyAnalyzer([["line", 3]]).analyze()
    with pytest.raises(KeyError):
        dep.DependencyAnalyzer([["line", 3, 0], ["sum", 1]]).analyze()
    seen = []

    class Mine(dep.DependencyAnalyzer):
        ACTIONS = dict(dep.DependencyAnalyzer.ACTIONS, line=lambda d, line, pc: seen.append(line))
    Mine([["line", 4, 0]]).analyze()
    assert seen == [4]


def test_module_names_in_order():
    names = [n for n in vars(dep) if not n.startswith("__")]
    want = ["special_symbols", "wrap_dot_text", "to_collection", "Dependency", "CONST_TYPES",
            "add_edges", "nodes_of_obj", "add_objs", "node_num", "uniqnode", "node_of_cols", "add_call",
            "add_ini", "add_get", "add_set", "eliminate_objects", "CallTracer", "DependencyAnalyzer",
            "derived_from_column"]
    assert [n for n in names if n in want] == want
    for cls in (dep.Dependency, dep.CallTracer, dep.DependencyAnalyzer):
        assert cls.__bases__ == (object,) and cls.__module__ == "zut_instr.dependency"
    assert dep.CallTracer.ACTION_KEYS == ["ini", "get", "set", "call", "line", "meta"]


def test_definitions_carry_names_and_take_keywords():
    g = dep.Dependency()
    assert dep.Dependency.add.__qualname__ == "Dependency.add"
    assert dep.Dependency.reachable_nodes.__qualname__ == "Dependency.reachable_nodes"
    assert dep.add_call.__qualname__ == "add_call" and dep.add_call.__module__ == "zut_instr.dependency"
    assert dep.Dependency.__doc__ is None and bool(g)
    g.add(s="a", d="b")
    g.add("a", "b", l="x")
    dep.Dependency.add(g, "c", "d")
    assert list(g.edges()) == [("a", "b", None), ("a", "b", "x"), ("c", "d", None)]
    assert list(g.copy(None).edges()) == list(g.edges())
    for bad in (lambda: dep.Dependency(1), lambda: g.print_dot(), lambda: g.add("a", z=1),
                lambda: g.add("a", "b", s="a"), lambda: g.eliminate_nodes({"a"})):
        with pytest.raises(TypeError):
            bad()
    with pytest.raises(AttributeError):
        dep.Dependency.wrap_dot_text


def test_deeply_nested_trace_line_raises_recursion_error():
    with pytest.raises(RecursionError):
        dep.CallTracer("[" * 100_000 + "]" * 100_000)
    g = dep.Dependency()
    with pytest.raises(RecursionError):
        g.load_json("[" * 100_000)
