"""misc: prefix removal, the skip names and the text renderers."""
import pytest

from zut_instr import env2kg, misc


@pytest.mark.parametrize("text, prefix, out", [
    ("const:0.5", "const:", "0.5"),
    ("column:total", ["const:", "column:"], "total"),
    ("column:total", ("const:", "column:"), "total"),
    ("const:column:x", ["const:", "column:"], "column:x"),
    ("table:140", ["const:", "column:"], "table:140"),
    ("const:", "const:", ""),
    ("Column:x", "column:", "Column:x"),
    ("column:x", [], "column:x"),
    (5, "const:", 5),
    (None, ["column:"], None),
])
def test_remove_prefix(text, prefix, out):
    assert misc.remove_prefix(text, prefix) == out


def test_skip_dict():
    assert misc._skip_dict("str,dt,cat,astype") == {"str": True, "dt": True, "cat": True, "astype": True}
    assert list(misc._skip_dict(" a , ,b,")) == ["a", "b"]
    assert misc._skip_dict("x") is not misc._skip_dict("x")


def test_leaf_renderers():
    s = "column:a{b}"
    for f in (misc.default_repr_col, misc.default_repr_obj, misc.default_repr_table, misc.default_repr_file):
        assert f(s) is s
    assert misc.default_repr_const("const:'x'") == "'x'"
    assert misc.default_repr_param("other.self") == "{input[other.self]}"
    assert "{input[a]}".format(input={"a": 1}) == "1"


SKIP = misc._skip_dict("str,dt,cat,astype")


@pytest.mark.parametrize("f, param, full, simple", [
    ("function:[price]", {"self": "{input[self]}"}, "{input[self]}[price]", "{input[self]}[price]"),
    ("function:[a{b}]", {"self": "t"}, "t[a{{b}}]", "t[a{{b}}]"),
    ("function:<-", {"left": "L", "right": "R"}, "L<-R", "L<-R"),
    ("function:<<-", {"column": "C"}, "C", "C"),
    ("function:<class 'pandas.core.frame.DataFrame'>", {"data": "d"}, "DataFrame(data=d)", "DataFrame(d)"),
    ("function:pandas.DataFrame.merge", {"self": "a", "right": "b", "on": "'k'"}, "a.merge(right=b, on='k')",
     "a.merge(b, 'k')"),
    ("function:pandas.read_csv", {"filepath_or_buffer": "f"}, "pandas.read_csv(filepath_or_buffer=f)", "read_csv(f)"),
    ("function:numpy.where", {0: "c", 1: "x", 2: "y"}, "numpy.where(c, x, y)", "where(c, x, y)"),
    ("function:Series.astype", {"self": "s", "dtype": "int"}, "s.astype(dtype=int)", "s"),
    ("function:Series.__mul__", {"self": "a", "other": "b"}, "a * b", "a * b"),
    ("function:mul", {"other": "x + y", "self": "a"}, "a * (x + y)", "a * (x + y)"),
    ("function:Series.__rsub__", {"self": "a", "other": "1"}, "1 - a", "1 - a"),
    ("function:f{x}", {"k{": "v"}, "f{{x}}(k{{=v)", "f{{x}}(v)"),
])
def test_function_renderers(f, param, full, simple):
    assert misc.default_repr_func(f, param, 3) == full
    assert misc.default_repr_func_simple(f, param, 3, SKIP) == simple


def test_function_renderer_leaves_param_unchanged():
    p = {"self": "a", "x": "b"}
    misc.default_repr_func("function:g", p, 1)
    assert p == {"self": "a", "x": "b"}


def test_tracking_style_export_fills_into_lines():
    e2k = env2kg.Env2Kg(repr_col=misc.default_repr_col, repr_obj=misc.default_repr_obj,
                        repr_func=misc.default_repr_func, repr_const=misc.default_repr_const,
                        repr_param=misc.default_repr_param, input_types=["column", "table", "file"])
    val = ("function:Series.__mul__", (("other", ("function:[qty]", (("self", "table:7"),), 2)),
                                       ("self", "column:price")), 3)
    expr, b = e2k.make_expr(val)
    assert expr == "{input[self]} * {input[other.self]}[qty]"
    assert expr.format(input=b) == "column:price * table:7[qty]"
    expr, b = e2k.make_expr(("function:f", (("x", "const:'{a}'"),), 1))
    assert expr.format(input=b) == "f(x='{a}')"
