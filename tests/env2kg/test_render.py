"""Default renderers, brace escaping, the input test and pc bindings."""
import pytest

from zut_instr import env2kg as k, misc

W = ("function:mul", (("other", ("function:add", (("other", "object:77"), ("self", "column:a")), 5)),
                      ("self", "column:b{1}")), 7)
W_EXPR = ("function:mul", {"other": ("function:add", {"other": "object:77", "self": "{other.self}"}, 5),
                           "self": "{self}"}, 7)
# an input is bound as its label (braces single); only text written into the template is escaped
W_BIND = {"#pc": [7, 5], "other.self": "column:a", "self": "column:b{1}"}


def test_identity_renderers_and_const():
    for f in (k.default_repr_col, k.default_repr_obj, k.default_repr_table, k.default_repr_file):
        s = "column:x"
        assert f(s) is s and f(None) is None
    assert k.default_repr_const("const:0.5") == "0.5"
    assert k.default_repr_const("const:'ab'") == "'ab'"
    p = {}
    t = k.default_repr_func("function:f", p, 3)
    assert t == ("function:f", {}, 3) and t[1] is p
    assert k.default_repr_func(f=1, param=2, pc=3) == (1, 2, 3)
    with pytest.raises(TypeError):
        k.default_repr_func(1, 2)


@pytest.mark.parametrize("key, out", [("_", "{_}"), ("a.b.0", "{a.b.0}"), ("", "{}"), ("{x}", "{{x}}")])
def test_default_repr_param(key, out):
    assert k.default_repr_param(key) == out


@pytest.mark.parametrize("bad", [0, None])
def test_default_repr_param_rejects_non_text(bad):
    with pytest.raises(TypeError):
        k.default_repr_param(bad)


def test_default_repr_const_reads_misc_at_each_call(monkeypatch):
    monkeypatch.setattr(misc, "remove_prefix", lambda c, p: ("called", c, p))
    assert k.default_repr_const("const:1") == ("called", "const:1", "const:")
    monkeypatch.delattr(misc, "remove_prefix")
    with pytest.raises(AttributeError):
        k.default_repr_const("const:1")


class Eq:
    def __eq__(self, other):
        return other == "const:0.0"


@pytest.mark.parametrize("cval", ["const:0", "const:1", "const:0.0", "const:1.0", Eq()])
def test_ignore_const_true(cval):
    assert k.default_ignore_const_func(cval) is True


@pytest.mark.parametrize("cval", ["const:1.00", "const:+1", "const:01", "const: 0", "const:0 ", "const:True",
                                  "const:False", "CONST:0", "column:0", "object:1", 0, 1, 0.0, 1.0, None, [], {}])
def test_ignore_const_false(cval):
    assert k.default_ignore_const_func(cval) is False


def test_update_pc_info():
    b = {}
    assert k.update_pc_info(3, b) is None
    k.update_pc_info(bindings=b, pc=3)
    assert b == {"#pc": [3, 3]}
    b = {"#pc": [1], "x": "t"}
    k.update_pc_info(5, b)
    assert b == {"#pc": [1, 5], "x": "t"}
    with pytest.raises(TypeError):
        k.update_pc_info(1, None)
    with pytest.raises(AttributeError):
        k.update_pc_info(1, {"#pc": ()})


@pytest.mark.parametrize("val, out", [
    ("column:a", ("{_}", {"_": "column:a"})),
    ("object:77", ("object:77", {})),
    ("column:b{1}", ("{_}", {"_": "column:b{1}"})),
    ("const:{1: 2}", ("{{1: 2}}", {})),
    ("table:1", ("table:1", {})),
    ("file:'x}'", ("file:'x}}'", {})),
    (("function:f", (), 3), (("function:f", {}, 3), {"#pc": [3]})),
    (("function:f", ((0, "column:a"), (1, "column:b")), 3),
     (("function:f", {0: "{0}", 1: "{1}"}, 3), {"#pc": [3], "0": "column:a", "1": "column:b"})),
    (W, (W_EXPR, W_BIND)),
])
def test_make_expr(val, out):
    e = k.Env2Kg()
    assert e.make_expr(val) == out
    assert e.make_expr(val, 99) == out


def test_make_expr_bindings_object_and_key_order():
    e = k.Env2Kg()
    b = {"#pc": [1]}
    r, got = e.make_expr(W, bindings=b)
    assert got is b and b["#pc"] == [1, 7, 5]
    empty = {}
    assert e.make_expr("column:a", None, empty)[1] is empty
    assert list(e.make_expr(W)[1]) == ["#pc", "other.self", "self"]
    assert e.make_expr("column:a")[1] is not e.make_expr("column:a")[1]


def test_make_expr_list_application_and_bad_values():
    e = k.Env2Kg()
    assert e.make_expr(["function:f", [["x", "column:a"]], 2]) == (("function:f", {"x": "{x}"}, 2),
                                                                    {"#pc": [2], "x": "column:a"})
    with pytest.raises(ValueError, match="^unsupported type of value: function:f$"):
        e.make_expr("function:f")
    with pytest.raises(IndexError):
        e.make_expr(("function:f", ()))
    b = {}
    with pytest.raises(ValueError, match="^unsupported type of value: $"):
        e.make_val("x", "", None, b)
    for bad, exc in [(("a", "b"), ValueError), (None, TypeError), (5, TypeError), ((1, 2, 3, 4), ValueError)]:
        with pytest.raises(exc):
            e.make_val("x", bad, None, b)
    assert b == {}


@pytest.mark.parametrize("kinds, bound", [
    (["table", "column"], {"column:a", "table:1"}),
    (("col",), {"column:a"}),
    ([""], {"column:a", "table:1", "object:2", "const:3", "file:4"}),
    (["object"], {"object:2"}),
])
def test_input_types(kinds, bound):
    e = k.Env2Kg(input_types=kinds)
    labels = ["column:a", "table:1", "object:2", "const:3", "file:4"]
    for lab in labels:
        b = {}
        r = e.make_val("x", lab, None, b)
        text = "3" if lab == "const:3" else lab
        if lab in bound:
            assert (r, b) == ("{x}", {"x": text})
        else:
            assert (r, b) == (text, {})


def test_input_types_read_at_each_use():
    e = k.Env2Kg()
    e.input_types = []
    assert e.make_val("x", "column:a", None, {}) == "column:a"
    e.input_types = [1]
    with pytest.raises(TypeError):
        e.make_val("x", "column:a", None, {})
    e.input_types = 5
    with pytest.raises(TypeError):
        e.make_val("x", "column:a", None, {})


def test_worked_example_with_object_input():
    e = k.Env2Kg(input_types=["column", "object"])
    r, b = e.make_expr(W)
    assert r[1]["other"][1]["other"] == "{other.other}" and b["other.other"] == "object:77"


def test_repr_func_none_stops_the_walk():
    e = k.Env2Kg(repr_func=lambda f, p, pc: None if f == "function:add" else (f, p, pc))
    assert e.make_expr(W) == (None, {"#pc": [7, 5], "other.self": "column:a"})


def test_repr_param_none_stops_before_repr_func():
    calls = []
    e = k.Env2Kg(repr_param=lambda key: None, repr_func=lambda *a: calls.append(a))
    b = {}
    assert e.make_func("function:L", (("x", "column:c"), ("y", "column:d")), 4, b) is None
    assert calls == [] and b == {"#pc": [4], "x": "column:c"}


def test_make_func_prefix_keys_and_duplicates():
    e = k.Env2Kg()
    b = {}
    r = e.make_func("function:L{", (("y", "column:C"), (0, "const:1")), 2, b, "x.")
    assert r == ("function:L{", {"y": "{x.y}", 0: "1"}, 2) and b == {"#pc": [2], "x.y": "column:C"}
    b = {}
    assert e.make_func("function:L", (("x", "column:C"), ("x", "column:D")), 1, b)[1] == {"x": "{x}"}
    assert b == {"#pc": [1], "x": "column:D"}
    b = {}
    with pytest.raises(ValueError):
        e.make_func("function:L", (("x", "column:C"), ("y", "column:D", 3)), 1, b)
    assert b == {"#pc": [1], "x": "column:C"}
    with pytest.raises(TypeError):
        e.make_func("function:L", (("x", "column:C"),), 1, None)
    with pytest.raises(TypeError):
        e.make_func("function:L", 5, 1, {})


def test_failure_keeps_earlier_bindings():
    def bad_obj(o):
        raise RuntimeError("boom")
    e = k.Env2Kg(repr_obj=bad_obj)
    b = {}
    with pytest.raises(RuntimeError):
        e.make_expr(("function:f", (("a", "column:a"), ("b", "object:1")), 3), bindings=b)
    assert b == {"#pc": [3], "a": "column:a"}
    e = k.Env2Kg(repr_col=lambda c: 5)
    with pytest.raises(AttributeError):
        e.make_expr("column:a")
    e = k.Env2Kg(repr_col=lambda c: b"x")
    with pytest.raises(TypeError):
        e.make_expr("column:a")


def test_subclass_overrides_dispatch_through_the_instance():
    seen = []

    class Sub(k.Env2Kg):
        def make_val(self, key, val, pc, bindings, prefix=""):
            seen.append(key)
            return super().make_val(key, val, pc, bindings, prefix)

    Sub().make_expr(W)
    assert seen == ["other", "other.other", "other.self", "self"]


def test_deep_expression_raises_recursion_error():
    v = "column:a"
    for i in range(100000):
        v = ("function:f", (("x", v),), i)
    with pytest.raises(RecursionError):
        k.Env2Kg().make_expr(v)


def test_make_func_reads_update_pc_info_by_name(monkeypatch):
    seen = []
    monkeypatch.setattr(k, "update_pc_info", lambda pc, b: seen.append(pc))
    k.Env2Kg().make_expr(W)
    assert seen == [7, 5]
    monkeypatch.delattr(k, "update_pc_info")
    with pytest.raises(NameError):
        k.Env2Kg().make_expr(W)


def test_function_module_names():
    for name in ("split_input", "default_repr_col", "make_knowledge", "extract_columns"):
        assert getattr(k, name).__module__ == "zut_instr.env2kg"
