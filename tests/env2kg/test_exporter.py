"""Exporter construction, the class shape and the module set-up."""
import pytest

from zut_instr import env2kg as k, misc


def f(x):
    return x


def g(x):
    return x


DEFAULTS = {"repr_func": "default_repr_func", "repr_col": "default_repr_col", "repr_const": "default_repr_const",
            "repr_obj": "default_repr_obj", "repr_table": "default_repr_table", "repr_file": "default_repr_file",
            "repr_param": "default_repr_param"}


def test_defaults_and_attribute_order():
    e = k.Env2Kg()
    assert list(vars(e)) == list(DEFAULTS) + ["input_types"]
    for attr, name in DEFAULTS.items():
        assert getattr(e, attr) is getattr(k, name)
    assert e.input_types == ["column"]
    other = k.Env2Kg()
    other.input_types.append("object")
    assert e.input_types == ["column"]


@pytest.mark.parametrize("kw, expected", [
    ({"repr_obj": f}, {"repr_obj": f, "repr_table": f, "repr_file": f}),
    ({"repr_obj": f, "repr_table": g}, {"repr_table": g, "repr_file": f}),
    ({"repr_table": g}, {"repr_table": g, "repr_obj": k.default_repr_obj, "repr_file": k.default_repr_file}),
    ({"repr_col": False, "repr_func": 0}, {"repr_col": k.default_repr_col, "repr_func": k.default_repr_func}),
])
def test_fallbacks(kw, expected):
    e = k.Env2Kg(**kw)
    for attr, val in expected.items():
        assert getattr(e, attr) is val


@pytest.mark.parametrize("kinds", [[], (), ""])
def test_empty_input_types_take_the_default(kinds):
    assert k.Env2Kg(input_types=kinds).input_types == ["column"]


def test_one_text_is_one_input_type():
    e = k.Env2Kg(input_types="column")
    assert e.input_types == ["column"]
    # not the kinds "c", "o", ...: a constant ("c...") stays written into the template
    assert e.make_expr(("function:f", (("a", "column:x"), ("b", "const:3")), 1)) == \
        (("function:f", {"a": "{a}", "b": "3"}, 1), {"#pc": [1], "a": "column:x"})


def test_given_input_types_are_kept_and_read_later():
    t = ("table",)
    assert k.Env2Kg(input_types=t).input_types is t
    kinds = ["column"]
    e = k.Env2Kg(input_types=kinds)
    assert e.make_val("x", "object:1", None, {}) == "object:1"
    kinds.append("object")
    assert e.make_val("x", "object:1", None, {}) == "{x}"


def test_positional_arguments_and_errors():
    args = [object() for _ in range(7)] + [["column"]]
    e = k.Env2Kg(*args)
    assert [getattr(e, a) for a in list(DEFAULTS) + ["input_types"]] == args
    with pytest.raises(TypeError):
        k.Env2Kg(*args, 9)
    with pytest.raises(TypeError):
        k.Env2Kg(repr_cols=f)


def test_rebound_default_applies_to_later_exporters(monkeypatch):
    before = k.Env2Kg()
    monkeypatch.setattr(k, "default_repr_col", g)
    assert k.Env2Kg().repr_col is g and before.repr_col is not g
    monkeypatch.delattr(k, "default_repr_col")
    with pytest.raises(NameError):
        k.Env2Kg()


def test_truth_failure_stops_construction():
    class Bad:
        def __bool__(self):
            raise RuntimeError("no truth")
    e = k.Env2Kg()
    with pytest.raises(RuntimeError):
        e.__init__(f, g, Bad())
    assert e.repr_func is f and e.repr_col is g


def test_renderer_called_with_label_alone():
    seen = []
    e = k.Env2Kg(repr_col=lambda c: seen.append(c) or c, input_types=["x"])
    assert e.make_val("k", "column:a", None, {}) == "column:a" and seen == ["column:a"]


def test_module_and_class_shape(pyjson):
    # in a fresh interpreter: other tests rebind module names
    names = pyjson("""
        import json
        from zut_instr import env2kg
        print(json.dumps([n for n in vars(env2kg) if not n.startswith("__")]))
    """)
    assert names == ["dependency", "misc", "logging", "expand_param", "split_pcmap", "default_repr_func",
                     "default_repr_col", "default_repr_const", "default_repr_obj", "default_repr_table",
                     "default_repr_file", "default_repr_param", "default_ignore_const_func", "split_input",
                     "update_pc_info", "Env2Kg", "extract_columns", "complement_ccmap", "add_concepts",
                     "convert_to_new_format", "make_knowledge"]
    from zut_instr import dependency, zut_logging
    assert k.dependency is dependency and k.misc is misc and k.logging is zut_logging
    assert k.Env2Kg.__bases__ == (object,) and k.Env2Kg.__module__ == "zut_instr.env2kg"
    assert k.Env2Kg.__doc__ is None and k.Env2Kg.__qualname__ == "Env2Kg"
    assert [n for n in vars(k.Env2Kg) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "make_val", "make_func", "make_expr", "make_exprs"]
    with pytest.raises(TypeError):
        k.Env2Kg.make_expr("column:a")
    for n in ("make_metadata", "escape", "_ccmap", "ccmap_"):
        assert not hasattr(k, n) and not hasattr(k.Env2Kg, n)


def test_first_import_runs_dependency_start_up(py):
    out = py("""
        import sys
        from zut_instr import env2kg
        print(all(m in sys.modules for m in ("zut_instr.dependency", "zut_instr.zut_config",
                                               "zut_instr.zut_logging", "zut_instr.misc")))
    """).stdout
    assert out.strip() == "True"
