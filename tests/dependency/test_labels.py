import pytest

from zut_instr import dependency as dep

from dep_helpers import DF, NDARRAY, SERIES, ZUT_NDARRAY, enc


@pytest.mark.parametrize(
    "obj, label",
    [
        (enc(DF, 2002), "table:2002"),
        (enc(DF, 2002, shape=[3]), "table:2002"),
        (enc(NDARRAY, 7, shape=[5, 2]), "table:7"),
        (enc(NDARRAY, 7, shape=(5, 2)), "table:7"),
        (enc(NDARRAY, 7, shape=[5]), "object:7"),
        (enc(NDARRAY, 7, shape=[2, 2, 2]), "object:7"),
        (enc(NDARRAY, 7), "object:7"),
        (enc(ZUT_NDARRAY, 7, shape=(5, 2)), "table:7"),
        (enc(ZUT_NDARRAY, 7, shape=[5]), "object:7"),
        (enc(ZUT_NDARRAY, 7), "object:7"),
        (enc("<class 'str'>", repr_="'a'"), "const:'a'"),
        (enc("<class 'int'>", repr_="3"), "const:3"),
        (enc("<class 'function'>", repr_="<function f>"), "const:<function f>"),
        (enc("<class 'type'>", repr_="{x}"), "const:{x}"),
        (enc("<class 'numpy.int64'>", repr_="5"), "const:5"),
        (enc(SERIES, 1001), "object:1001"),
        (enc("<class 'NoneType'>", 0, "None"), "object:0"),
        (enc("<class 'list'>", 5), "object:5"),
        (enc("<class 'numpy.bool_'>", 5, "True"), "object:5"),
        (enc("<class 'abc.ABCMeta'>", 5, "C"), "object:5"),
        (enc("<class 'Str'>", 5, "x"), "object:5"),
        (enc(SERIES, "abc"), "object:abc"),
    ],
)
def test_objlabel_by_type_tables(obj, label):
    assert dep.objlabel(obj) == label
    assert dep.objlabel(obj=obj) == label


@pytest.mark.parametrize(
    "obj, exc",
    [
        ({"repr": "x"}, KeyError),
        (enc("<class 'str'>", id_=1), KeyError),  # a constant needs "repr"
        (enc(SERIES, repr_="s"), KeyError),  # an object needs "id"
        (enc(NDARRAY, 7, shape=3), TypeError),  # a shape without a length
        (None, TypeError),
        (enc([1], 1), TypeError),  # an unhashable type text
    ],
)
def test_objlabel_errors(obj, exc):
    with pytest.raises(exc):
        dep.objlabel(obj)


def test_type_tables():
    assert len(dep.CONST_TYPES) == 15
    assert dep.CONST_TYPES[0] == "<class 'object'>" and dep.CONST_TYPES[-1] == "<class 'numpy.float64'>"
    assert list(dep.TABLE_TYPES) == [DF, NDARRAY, ZUT_NDARRAY]
    assert dep.FILE_TYPES == []
    df_test, nd_test, znd_test = dep.TABLE_TYPES.values()
    assert nd_test is not znd_test
    assert df_test({}) is True
    for x, expected in [({"shape": [3, 4]}, True), ({"shape": (3, 4)}, True), ({"shape": [3]}, False),
                        ({"shape": [2, 3, 4]}, False), ({}, False)]:
        assert nd_test(x) is expected and znd_test(x) is expected


def test_table_precedence_follows_the_tables_read_at_each_call(monkeypatch):
    monkeypatch.setattr(dep, "FILE_TYPES", [NDARRAY, "<class 'str'>"])
    # a passing table test wins over a file; a failing one falls through to it
    assert dep.objlabel(enc(NDARRAY, 7, "arr", shape=[2, 2])) == "table:7"
    assert dep.objlabel(enc(NDARRAY, 7, "arr", shape=[2])) == "file:arr"
    # a constant wins over a file
    assert dep.objlabel(enc("<class 'str'>", 1, "'p'")) == "const:'p'"
    monkeypatch.setitem(dep.TABLE_TYPES, "<class 'int'>", lambda x: True)
    assert dep.objlabel(enc("<class 'int'>", 1, "1")) == "const:1"


@pytest.mark.parametrize(
    "col, label",
    [("a", "column:a"), ("", "column:"), (3, "column:3"), (None, "column:None"),
     (("a", "b"), "column:('a', 'b')"), (["a", "b"], "column:['a', 'b']"), ("x y:z", "column:x y:z")],
)
def test_collabel(col, label):
    assert dep.collabel(col) == label


def test_oplabel():
    assert dep.oplabel("merge") == "function:merge"
    assert dep.oplabel({"type": "<class 'function'>", "repr": "f", "id": 1}) == "function:f"
    assert dep.oplabel(func="g") == "function:g"
    with pytest.raises(KeyError):
        dep.oplabel({"type": "<class 'function'>"})
    for bad in (None, {"repr": 5}):
        with pytest.raises(TypeError):
            dep.oplabel(bad)


def test_rebound_label_function_takes_effect_in_records(restore_module_names):
    dep.collabel = lambda col: "column:" + str(col).upper()
    env = dep.TraceInterpreter(only_column_expr=False).execute([["get", "a", enc(SERIES, 1), enc(DF, 2), 0]])
    assert "column:A" in env and "column:a" not in env


def test_a_rebound_label_function_that_rebinds_its_name_while_it_runs_finishes_its_call(debug_py):
    # the module alone holds the bound method, the method alone its text; formatting
    # the column rebinds the name while the method runs
    got = debug_py("""
from zut_instr import dependency as dep
class Col:
    def __format__(self, spec):
        dep.collabel = lambda col: "column:other"
        return "a"
dep.collabel = "".join(["column:", "{}", "-col"]).format
series = {"type": "<class 'pandas.core.series.Series'>", "id": 1}
frame = {"type": "<class 'pandas.core.frame.DataFrame'>", "id": 2}
env = dep.TraceInterpreter(only_column_expr=False).execute([["get", Col(), series, frame, 0]])
print(sorted(env.keys()))
""")
    assert got == "['column:a-col', 'object:1']"
