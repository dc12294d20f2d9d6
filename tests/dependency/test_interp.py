import logging

import pytest

from zut_instr import dependency as dep

from dep_helpers import DF, SERIES, enc

S = enc(SERIES, 1001)
D = enc(DF, 2002)
E = ("function:[a]", (("self", "table:2002"),), 7)
LOGGER = "zut_instr.zut_logging"


def test_defaults_and_action_table():
    t = dep.TraceInterpreter()
    assert (t.repr_func, t.repr_col, t.repr_const) == (None, None, None)
    assert t.transitive is True and t.resolve_object is True and t.allow_dangling_object is False
    assert isinstance(t.env, dep.Env) and len(t.env) == 0 and t.env.only_column_expr is True
    assert list(t.actions) == ["ini", "get", "set", "call", "line", "meta"]
    assert t.actions["get"] == t.exec_get
    assert list(vars(t)) == ["repr_func", "repr_col", "repr_const", "transitive", "resolve_object",
                             "allow_dangling_object", "env", "actions"]
    assert dep.TraceInterpreter(None, None, None, 0, "", [], False).env.only_column_expr is False
    with pytest.raises(TypeError):
        dep.TraceInterpreter(1, 2, 3, 4, 5, 6, 7, 8, 9)


def test_given_env_is_extended_even_without_labels():
    empty = dep.Env()
    empty.metadata["filename"] = "s.py"
    t = dep.TraceInterpreter(env=empty, only_column_expr=False)
    assert t.env is empty and t.env.only_column_expr is True
    assert t.execute([["get", "a", S, D, 7]]) is empty
    assert empty.metadata["filename"] == "s.py"
    assert empty.value_metadata == {}  # only_column_expr of the given Env holds: no column value stored


def test_subclass_override_is_dispatched():
    seen = []

    class Interp(dep.TraceInterpreter):
        def exec_line(self, lineno, pc):
            seen.append((lineno, pc))

    Interp().execute([("line", 3, 0)])
    assert seen == [(3, 0)]


def test_execute_stops_at_the_failing_record_and_numbers_records_per_call(caplog):
    t = dep.TraceInterpreter()
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(KeyError) as info:
            t.execute([["line", 1, 0], ["Line", 5, 0], ["line", 2, 0]], extra=1)
    assert info.value.args == ("Line",)
    assert t.env.metadata["lineno"] == 1
    texts = [r.getMessage() for r in caplog.records if r.getMessage().startswith("instruction")]
    assert texts == ["instruction[0]: ['line', 1, 0]", "instruction[1]: ['Line', 5, 0]"]
    caplog.clear()
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        assert t.execute(trace=iter([("line", 4, 1)])) is t.env
    assert [r.getMessage() for r in caplog.records][0] == "instruction[0]: ('line', 4, 1)"


@pytest.mark.parametrize("record, exc", [([], IndexError), (5, TypeError), (["line", 1], TypeError)])
def test_malformed_records(record, exc):
    with pytest.raises(exc):
        dep.TraceInterpreter().execute([record])
    with pytest.raises(TypeError):
        dep.TraceInterpreter().execute(5)


def test_debug_texts_are_not_built_when_the_logger_drops_them():
    class Record(list):
        def __str__(self):
            raise AssertionError("debug text built")

    logger = logging.getLogger(LOGGER)
    old = logger.level
    logger.setLevel(logging.INFO)
    try:
        dep.TraceInterpreter().execute([Record(["line", 1, 0])])
    finally:
        logger.setLevel(old)


def test_expand_param():
    ep = dep.TraceInterpreter.expand_param
    assert ep({}) == [{}]
    assert ep({"left": {"column:a"}}) == [{"left": "column:a"}]
    assert ep({"left": ["a1", "a2"], "right": ["b1", "b2"]}) == [
        {"left": "a1", "right": "b1"}, {"left": "a1", "right": "b2"},
        {"left": "a2", "right": "b1"}, {"left": "a2", "right": "b2"}]
    assert ep({"x": [1, 2], "y": []}) == []
    assert [list(c) for c in ep({"right": ["b"], "left": ["a"]})] == [["right", "left"]]
    assert ep({"k": "ab"}) == [{"k": "a"}, {"k": "b"}]
    assert dep.TraceInterpreter().expand_param({"k": [1]}) == [{"k": 1}]
    with pytest.raises(TypeError):
        ep({"k": 1})
    with pytest.raises(TypeError):
        ep(param={})
    with pytest.raises(AttributeError):
        ep([1])


def test_expand_param_walks_keys_of_its_own_while_the_mapping_grows_its_keys_list(debug_py):
    # keys() hands out a list the mapping keeps; each lookup grows it (and moves its items)
    got = debug_py("""
from zut_instr import dependency as dep
class Param:
    def __init__(self):
        self.names = ["a" + str(i) for i in range(2)]
    def keys(self):
        return self.names
    def __getitem__(self, k):
        self.names.extend(["grown"] * 1000)
        return [k.upper()]
print(dep.TraceInterpreter.expand_param(Param()))
""")
    assert got == "[{'a0': 'A0', 'a1': 'A1'}]"


def test_param_key():
    t = dep.TraceInterpreter()

    class S(str):
        pass

    s = S("x")
    for k in ("self", "#self", s):
        assert t.param_key(k) is k
    assert [t.param_key(k) for k in (0, "_0", None, True, 2.5, (1, 2))] == ["_0", "_0", "_None", "_True", "_2.5",
                                                                             "_(1, 2)"]
    assert t.param_key(k=3) == "_3"


@pytest.mark.parametrize(
    "transitive, only_column_expr, env, history",
    [
        (False, False, {"column:a": {E}, "object:1001": {"column:a"}},
         [("column:a", E), ("object:1001", "column:a")]),
        (True, False, {"column:a": {E}, "object:1001": {"column:a", E}},
         [("column:a", E), ("object:1001", "column:a"), ("object:1001", E)]),
        (True, True, {"object:1001": {"column:a"}}, [("object:1001", "column:a")]),
        (False, True, {"object:1001": {"column:a"}}, [("object:1001", "column:a")]),
    ],
)
def test_exec_get(transitive, only_column_expr, env, history):
    t = dep.TraceInterpreter(transitive=transitive, only_column_expr=only_column_expr)
    assert t.exec_get("a", S, D, 7) is None
    assert t.env.env == env
    assert t.env.lenv == history


def test_exec_get_edge_cases():
    t = dep.TraceInterpreter(transitive=True, only_column_expr=False)
    none_table = enc("<class 'NoneType'>", 9, "None")
    t.exec_get(cname=0, obj=enc("<class 'str'>", repr_="'v'"), tblobj=none_table, pc=1)
    assert t.env["column:0"] == {("function:[0]", (("self", "object:9"),), 1)}
    assert t.env["const:'v'"] == {"column:0", ("function:[0]", (("self", "object:9"),), 1)}
    assert "object:9" not in t.env
    # a transitive snapshot: later values of the column do not reach the object
    t.exec_get("b", S, D, 2)
    t.env["column:b"] = ("function:g", (("x", "column:c"),), 3)
    assert ("function:g", (("x", "column:c"),), 3) not in t.env["object:1001"]
    with pytest.raises(KeyError):
        t.exec_get("a", {"id": 1}, D, 0)
    with pytest.raises(TypeError):
        t.exec_get("a", None, D, 0)


@pytest.mark.parametrize("ignore_pc, expected", [(False, 2), (True, 1)])
def test_exec_get_repeated_read(ignore_pc, expected):
    env = dep.Env(False, ignore_pc)
    env.ignore_pc = ignore_pc
    t = dep.TraceInterpreter(env=env)
    t.execute([["get", "a", S, D, 1], ["get", "a", S, D, 2]])
    assert len(env["column:a"]) == expected
