import pytest

from zut_instr import dependency as dep

from dep_helpers import DF, NDARRAY, SERIES, enc

S = enc(SERIES, 1001)
D = enc(DF, 2002)
SET_E = lambda col, pc: ("function:<<-", (("column", "column:" + col),), pc)  # noqa: E731
F1 = ("function:f", (("x", "column:p"),), 1)
F2 = ("function:g", (("x", "column:q"),), 2)


def interp(**kw):
    kw.setdefault("only_column_expr", False)
    return dep.TraceInterpreter(**kw)


# ---- set records ----

def test_set_resolves_a_bound_object():
    t = interp()
    t.env["object:1001"] = {F1, F2}
    assert t.exec_set("b", S, D, 5) is None
    assert t.env["column:b"] == {F1, F2}
    assert t.env["table:2002"] == {SET_E("b", 5)}


def test_set_of_an_unbound_object_binds_nothing_to_the_column():
    t = interp()
    t.exec_set("b", S, D, 5)
    assert "column:b" not in t.env
    assert t.env["table:2002"] == {SET_E("b", 5)}


def test_set_without_resolving_adds_the_label_too():
    t = interp(resolve_object=False)
    t.env["object:1001"] = {F1}
    t.exec_set(cname="b", obj=S, tblobj=D, pc=5)
    assert t.env["column:b"] == {F1, "object:1001"}
    strict = interp(resolve_object=False, only_column_expr=True)
    strict.env["object:1001"] = {F1}
    strict.exec_set("b", S, D, 5)
    assert strict.env["column:b"] == {F1}


@pytest.mark.parametrize("resolve", [True, False])
def test_set_of_a_constant_or_a_table(resolve):
    t = interp(resolve_object=resolve)
    t.env["const:3"] = F1
    t.exec_set("b", enc("<class 'int'>", repr_="3"), D, 1)
    assert t.env["column:b"] == {F1, "const:3"}
    t.exec_set("c", enc(DF, 77), D, 2)
    assert t.env["column:c"] == {"table:77"}


def test_set_from_the_same_column_skips_the_columns_own_label():
    t = interp()
    t.env["object:1001"] = {"column:b", F1}
    t.exec_set("b", S, D, 3)
    assert t.env["column:b"] == {F1}


def test_set_records_table_information_and_piles_set_expressions():
    t = interp()
    table = enc(DF, 2002, columns=["a", "b"])
    t.execute([["set", "a", S, table, 1], ["set", "b", S, table, 2], ["set", "c", S, D, 3]])
    assert t.env["table:2002"] == {SET_E("a", 1), SET_E("b", 2), SET_E("c", 3)}
    assert t.env.table_info == {"table:2002": {(("a", "b"), 1), (("a", "b"), 2)}}
    none_table = enc("<class 'NoneType'>", 5, "None")
    t.execute([["set", "x", S, none_table, 4], ["set", "y", S, none_table, 5]])
    assert t.env["object:5"] == {SET_E("x", 4), SET_E("y", 5)}


def test_set_expression_follows_the_current_symbol(restore_module_names):
    dep.symbol_set = "=="
    t = interp()
    t.exec_set("a", S, D, 1)
    assert t.env["table:2002"] == {("function:==", (("column", "column:a"),), 1)}


# ---- ini records ----

def test_ini_expression_is_interpreted_without_error():
    for only_column_expr in (True, False):
        t = dep.TraceInterpreter(only_column_expr=only_column_expr)
        t.execute([["ini", ["b", "a"], D, 4]])
        cols = ("function:<list>", ((0, "const:column:a"), (1, "const:column:b")))
        assert t.env["table:2002"] == {(DF.join(["function:", ""]), (("columns", cols),), 4)}
        assert t.env.table_info == {}
        assert t.env.senv == {("table:2002", ("function:" + DF, (("columns", cols),), 0))}


def test_ini_orders_labels_as_text_and_keeps_duplicates():
    t = interp()
    t.exec_ini(cnames=[10, 9, "x", "x"], tblobj=enc(NDARRAY, 3, shape=[4]), pc=1)
    (expr,) = t.env["object:3"]
    assert expr[0] == "function:" + NDARRAY
    assert expr[1][0][1][1] == ((0, "const:column:10"), (1, "const:column:9"), (2, "const:column:x"),
                                (3, "const:column:x"))


def test_ini_without_names_is_dropped_by_the_column_filter():
    t = dep.TraceInterpreter()
    t.exec_ini((), D, 1)
    assert "table:2002" not in t.env
    for bad in (None, 3):
        with pytest.raises(TypeError):
            t.exec_ini(bad, D, 1)


def test_reset_pc_passes_over_the_column_list_only():
    cols = ("function:<list>", ((0, "const:column:a"),))
    assert dep.reset_pc(("function:T", (("columns", cols),), 9)) == ("function:T", (("columns", cols),), 0)
    with pytest.raises(ValueError):
        dep.reset_pc(("function:<other>", ((0, "x"),)))


# ---- line records ----

def test_line_records():
    t = dep.TraceInterpreter()
    md = t.env.metadata
    t.execute([["line", 12, 3], ["line", 12, 3]])
    assert md == {"lineno": 12, "lineno_max": 12, "executed_lines": [(12, 3)]}
    t.execute([["line", 12, 4], ["line", 9, 4], ["line", 12, 4], ["line", 0, 5]])
    assert md["executed_lines"] == [(12, 3), (12, 4), (9, 4), (12, 4), (0, 5)]
    assert md["lineno"] == 0 and md["lineno_max"] == 12
    with pytest.raises(TypeError):
        t.exec_line("x", 6)
    assert md["lineno"] == "x" and md["lineno_max"] == 12


# ---- table information ----

def test_add_table_info(capsys):
    e = dep.Env()
    e.add_table_info("table:1", ["a", "b"], 1)
    e.add_table_info("table:1", ("a", "b"), 1)
    e.add_table_info("table:1", ["a", "b"], 2)
    e.add_table_info("table:2", [], 1)
    e.add_table_info(val="table:3", columns="ab", pc=1)
    assert e.table_info == {"table:1": {(("a", "b"), 1), (("a", "b"), 2)}, "table:2": {((), 1)},
                            "table:3": {(("a", "b"), 1)}}
    with pytest.raises(TypeError):
        e.add_table_info("table:4", None, 1)
    with pytest.raises(TypeError):
        e.add_table_info("table:5", [["a"]], 1)
    out = capsys.readouterr()
    assert out.out == ""
    assert out.err.splitlines() == ["val = table:4, columns = None", "val = table:5, columns = [['a']]"]
    assert e.table_info["table:4"] == set()
    with pytest.raises(TypeError):
        e.add_table_info(["table:6"], ["a"], 1)
    assert capsys.readouterr().err == ""


class _HashRaises:
    def __hash__(self):
        raise ValueError("no hash")


@pytest.mark.parametrize("label, text", [
    (["a", "b"], "<unrepresentable: TypeError>"),
    ({"a": 1}, "<unrepresentable: TypeError>"),
    ({"a"}, "<unrepresentable: TypeError>"),
    (("t", ["x"]), "<unrepresentable: TypeError>"),
    (_HashRaises(), "<unrepresentable: ValueError>"),
])
@pytest.mark.parametrize("record", [
    lambda table: ["set", "a", S, table, 7],
    lambda table: ["call", "f", {}, [], {"self": table}, [], None, 7],
    lambda table: ["call", "f", {}, [], {}, [table], None, 7],
], ids=["set", "call input", "call output"])
def test_a_column_name_that_cannot_be_hashed_is_read_as_unrepresentable(capsys, label, text, record):
    columns = ["k", label, 3]
    table = enc(DF, 2002, columns=columns)
    t = interp()
    t.execute([record(table)])
    assert t.env.table_info == {"table:2002": {(("k", text, 3), 7)}}
    assert table["columns"] == ["k", label, 3]  # the record itself is left as it is
    assert capsys.readouterr() == ("", "")


# ---- shrink, incremental runs ----

def test_shrink_returns_the_env_with_column_labels_only():
    e = dep.Env(False)
    e["object:1"] = "column:a"
    e["column:a"] = F1
    e["column:b"] = F2
    e["table:1"] = F1
    e.lenv.append(["column:z", "column:y"])
    sets = dict(e.env)
    senv, ti = e.senv, e.table_info
    assert e.shrink() is e
    assert list(e.env) == ["column:a", "column:b"] and e.env["column:a"] is sets["column:a"]
    assert e.lenv == [("column:a", F1), ("column:b", F2), ("column:z", "column:y")]
    assert e.senv is senv and e.table_info is ti
    only_tables = dep.Env(False)
    only_tables["table:1"] = F1
    assert not only_tables.shrink()


TRACE = [
    ["meta", {"filename": "s.py", "loc": 9}, 0],
    ["line", 1, 0],
    ["get", "a", enc(SERIES, 11), enc(DF, 1, columns=["a", "b"]), 1],
    ["call", "add", {}, [], {"self": enc(SERIES, 11), "other": enc("<class 'int'>", 90, "2")},
     [enc(SERIES, 12)], None, 2],
    ["line", 2, 2],
    ["set", "b", enc(SERIES, 12), enc(DF, 1, columns=["a", "b"]), 3],
    ["get", "b", enc(SERIES, 13), enc(DF, 1), 4],
    ["call", "merge", {"on": "a"}, ["a"], {"self": enc(DF, 1, columns=["a", "b"]), "right": enc(DF, 2)},
     [enc(DF, 3, columns=["a", "b"])], None, 5],
    ["line", 3, 5],
    ["set", "c", enc(SERIES, 13), enc(DF, 3), 6],
]

FIELDS = ("env", "lenv", "senv", "value_metadata", "table_info", "metadata")


@pytest.mark.parametrize("cut", [1, 4, 7])
def test_two_runs_over_a_growing_trace_equal_one_run(cut):
    opts = dict(transitive=True, resolve_object=True, allow_dangling_object=True, only_column_expr=False)
    whole = dep.TraceInterpreter(**opts).execute(TRACE)
    env = dep.TraceInterpreter(**opts).execute(TRACE[:cut])
    env = dep.TraceInterpreter(env=env, **opts).execute(TRACE[cut:])
    for field in FIELDS:
        assert getattr(env, field) == getattr(whole, field), field
    assert whole["column:b"] == {("function:add", (("other", "const:2"), ("self", "column:a")), 2),
                                 ("function:add", (("other", "const:2"),
                                                   ("self", ("function:[a]", (("self", "table:1"),), 1))), 2),
                                 ("function:[b]", (("self", "table:1"),), 4)}
    positions = sorted(tuple(d.items()) for d in whole.yield_value_metadata("column:b"))
    assert positions == [(("filename", "s.py"), ("lineno", 2))]
