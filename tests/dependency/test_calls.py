import logging

import pytest

from zut_instr import dependency as dep

from dep_helpers import DF, SERIES, enc

LOGGER = "zut_instr.zut_logging"
A = ("function:sum", (("self", "column:a"),), 7)


def interp(**kw):
    kw.setdefault("only_column_expr", False)
    return dep.TraceInterpreter(**kw)


@pytest.fixture
def settings():
    cfg = dep.zut_config
    saved = cfg.ZUT_COMBINE_CONST_EXPR, cfg.ZUT_MAX_NUM_PARAMS, cfg.ZUT_COMBINE_EXPRS
    yield cfg
    cfg.ZUT_COMBINE_CONST_EXPR, cfg.ZUT_MAX_NUM_PARAMS, cfg.ZUT_COMBINE_EXPRS = saved


def test_call_without_inputs(caplog):
    t = interp()
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        t.exec_call("f", {}, ["out"], {}, [enc(SERIES, 5)], None, 3)
    res = ("function:f", (), 3)
    assert t.env["column:out"] == {res} and t.env["object:5"] == {res}
    assert "len(params)=1" in [r.getMessage() for r in caplog.records]


def test_column_inputs_with_and_without_transitive():
    for transitive, expected in [(True, {"column:a", A}), (False, {"column:a"})]:
        t = interp(transitive=transitive)
        t.env["column:a"] = A
        t.exec_call("g", {"x": "a"}, ["out"], {}, [], None, 9)
        got = {e[1][0][1] for e in t.env["column:out"]}
        assert got == expected
        assert t.env["column:a"] == {A}


def test_positional_keys_hash_keys_and_key_order():
    t = interp()
    t.exec_call("f", {2: "c", "#self": "h"}, ["out"], {"self": enc(DF, 1), "Axis": enc("<class 'int'>", repr_="0")},
                [], None, 1)
    (res,) = t.env["column:out"]
    assert [k for k, _ in res[1]] == ["Axis", "_2", "self"]


def test_object_inputs(settings):
    obj = enc(SERIES, 44)
    t = interp()
    t.env["object:44"] = A
    t.exec_call("f", {}, ["r"], {"self": obj}, [], None, 2)
    assert t.env["column:r"] == {("function:f", (("self", A),), 2)}
    t = interp(resolve_object=False, allow_dangling_object=True)
    t.env["object:44"] = A
    t.exec_call("f", {}, ["r"], {"self": obj}, [], None, 2)
    assert t.env["column:r"] == {("function:f", (("self", "object:44"),), 2)}
    t = interp()
    t.env["table:1"] = A
    t.exec_call("f", {}, ["r"], {"self": enc(DF, 1)}, [], None, 2)
    assert t.env["column:r"] == {("function:f", (("self", "table:1"),), 2)}


@pytest.mark.parametrize("combine, expected", [
    (True, {("function:<-", (("left", "const:5"), ("right", A)), 7),
            ("function:<-", (("left", "const:5"), ("right", "column:b")), 0)}),
    (False, {A, "column:b", "const:5"}),
])
def test_constant_inputs(settings, combine, expected):
    settings.ZUT_COMBINE_CONST_EXPR = combine
    for shrink in (True, False):
        settings.ZUT_COMBINE_EXPRS = shrink
        t = interp()
        t.env["const:5"] = {A, "column:b"}
        t.exec_call("f", {}, ["r"], {"n": enc("<class 'int'>", repr_="5")}, [], None, 8)
        assert {e[1][0][1] for e in t.env["column:r"]} == expected
    t = interp()
    t.exec_call("f", {}, ["r"], {"n": enc("<class 'int'>", repr_="6")}, [], None, 8)
    assert t.env["column:r"] == {("function:f", (("n", "const:6"),), 8)}


def test_dangling_objects_are_dropped_unless_allowed(caplog):
    for flag in (False, None, 0):
        t = interp(allow_dangling_object=flag)
        with caplog.at_level(logging.DEBUG, logger=LOGGER):
            t.exec_call("f", {}, ["r"], {"self": enc(SERIES, 9)}, [], None, 1)
        assert "column:r" not in t.env
        assert "len(params)=0" in [r.getMessage() for r in caplog.records]
    t = interp(allow_dangling_object=True)
    t.exec_call("f", {}, ["r"], {"self": enc(SERIES, 9)}, [], None, 1)
    assert t.env["column:r"] == {("function:f", (("self", "object:9"),), 1)}
    # a triple holding a dangling label is not looked into
    t = interp()
    inner = ("function:g", (("x", "object:404"),), 0)
    t.env["object:9"] = inner
    t.exec_call("f", {}, ["r"], {"self": enc(SERIES, 9)}, [], None, 1)
    assert t.env["column:r"] == {("function:f", (("self", inner),), 1)}


def test_too_many_combinations_fall_back_to_the_inputs_own_labels(settings, caplog):
    def run(limit):
        settings.ZUT_MAX_NUM_PARAMS = limit
        t = interp()
        for i, col in enumerate("ab"):
            t.env["column:" + col] = {("function:k", (("i", "column:z%d" % j),), j) for j in range(7)}
        t.exec_call("f", {"x": "a", 1: "b"}, ["r"], {}, [], None, 3)
        return t.env["column:r"]

    assert len(run(64)) == 64  # 8 x 8 combinations, none dropped
    with caplog.at_level(logging.INFO, logger=LOGGER):
        got = run(63)
    assert got == {("function:f", (("_1", "column:b"), ("x", "column:a")), 3)}
    infos = [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]
    assert infos == ["too many combinations of parameters: 64>ZUT_MAX_NUM_PARAMS(63)",
                     "only object labels are used as parameters: {'x': {'column:a'}, 1: {'column:b'}}"]
    settings.ZUT_MAX_NUM_PARAMS = -1
    t = interp()
    t.exec_call("f", {}, ["r"], {"self": enc(SERIES, 9)}, [], None, 1)
    assert t.env["column:r"] == {("function:f", (("self", "object:9"),), 1)}  # the fallback keeps dropped labels


def test_table_information_of_inputs_and_outputs():
    t = interp()
    frame = enc(DF, 1, columns=["a", "b"])
    t.exec_call("merge", {}, [], {"self": frame}, [enc(SERIES, 3), enc(DF, 2, columns=("c",)), frame], None, 4)
    assert t.env.table_info == {"table:1": {(("a", "b"), 4)}, "table:2": {(("c",), 4)}}
    t.exec_call("merge", {}, [], {"self": frame}, [enc(DF, 1, columns=["z"])], None, 5)
    assert t.env.table_info["table:1"] == {(("a", "b"), 4), (("a", "b"), 5), (("z",), 5)}


def test_same_argument_name_for_a_column_and_an_object():
    t = interp(allow_dangling_object=True)
    t.exec_call("f", {"self": "a"}, ["r", "r"], {"self": enc(SERIES, 9)}, [], None, 1)
    assert t.env["column:r"] == {("function:f", (("self", "object:9"),), 1)}


def test_failing_labels_leave_the_env_unchanged():
    t = interp()
    with pytest.raises(KeyError):
        t.exec_call("f", {}, ["r"], {"self": {"id": 1}}, [], None, 1)
    with pytest.raises(TypeError):
        t.exec_call(None, {}, ["r"], {}, [], None, 1)
    assert len(t.env) == 0 and t.env.table_info == {}
