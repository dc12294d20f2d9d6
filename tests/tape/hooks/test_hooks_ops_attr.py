"""Operator hooks, evaluation with columns, the attribute hook and type conversions."""
import json

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape, zut_config


def is_dummy(obj):
    return isinstance(obj, tape.DummyObject)


OPS = [
    ("+", 2, 3, 5, "add"), ("-", 2, 3, -1, "sub"), ("*", 2, 3, 6, "mul"), ("/", 3, 2, 1.5, "truediv"),
    ("//", 7, 2, 3, "floordiv"), ("%", 7, 2, 1, "mod"), ("<<", 1, 3, 8, "lshift"), (">>", 8, 3, 1, "rshift"),
    ("&", 6, 3, 2, "and"), ("|", 6, 3, 7, "or"), ("^", 6, 3, 5, "xor"), ("**", 2, 3, 8, "pow"),
    ("==", 1, 1.0, True, "eq"), ("!=", 1, 2, True, "ne"), ("<", 1, 2, True, "lt"), ("<=", 2, 2, True, "le"),
    (">", 1, 2, False, "gt"), (">=", 1, 2, False, "ge"), ("in", "a", ["a", "b"], True, "contains"),
    ("is", None, None, True, "is"), ("not in", 1, [2], True, "binop:not in"),
    ("is not", 1, None, True, "binop:is not"), ("and", 0, 5, 0, "binop:and"), ("and", 3, 5, 5, "binop:and"),
    ("or", 0, 5, 5, "binop:or"), ("or", [], "", "", "binop:or"),
]


@pytest.mark.parametrize("op, left, right, expected, funcname", OPS)
def test_binop_table(hooks_rec, monkeypatch, op, left, right, expected, funcname):
    monkeypatch.setattr(zut_config, "ZUT_TRACK_CALL_BY_INSTR", True)
    res = tape.zut_binop(op, left, right)
    assert res == expected and type(res) is type(expected)
    (record,) = hooks_rec.records()
    assert record[:2] == ["call", funcname]
    assert hooks_rec.texts()[0] == f"zut_binop: {op} {left} {right}"


def test_matmul_uses_the_operands_own_method(hooks_rec):
    a = np.array([[1, 2], [3, 4]])
    assert (tape.zut_binop("@", a, a) == a @ a).all()


def test_and_or_return_an_operand_without_truth_conversion(hooks_rec):
    a, b = [1], [2]
    assert tape.zut_binop("and", a, b) is b
    assert tape.zut_binop("or", a, b) is a


@pytest.mark.parametrize("op, operand, expected, funcname", [
    ("-", 4, -4, "neg"), ("+", -4, -4, "pos"), ("~", 5, -6, "invert"), ("not", 0, True, "unop:not"),
])
def test_unaryop_table(hooks_rec, monkeypatch, op, operand, expected, funcname):
    monkeypatch.setattr(zut_config, "ZUT_TRACK_CALL_BY_INSTR", True)
    assert tape.zut_unaryop(op, operand) == expected
    (record,) = hooks_rec.records()
    assert record[1] == funcname
    assert record[4] == {"operand": tape.encobj(operand)}


@pytest.mark.parametrize("op", ["+ __import__('os').getpid()", "pow", " +", "is  not", "", "%%"])
def test_unknown_symbol_is_never_evaluated(hooks_rec, monkeypatch, op):
    res = tape.zut_binop(op, 1, 2)
    assert is_dummy(res) and res.name == f"binop:{op}(left=1,right=2)"
    error = SyntaxError("unknown operator symbol: " + repr(op))
    assert [line for line in hooks_rec.texts() if line.startswith("onexception")] == [
        f"onexception in zut_call_with_columns: {error!r}"]
    monkeypatch.setattr(zut_config, "ZUT_RECOVER_EXCEPTION", False)
    with pytest.raises(SyntaxError):
        tape.zut_binop(op, 1, 2)
    with pytest.raises(SyntaxError):
        tape.zut_unaryop(op, 1)


def test_unhashable_symbol_raises_even_under_recovery(hooks_rec):
    with pytest.raises(TypeError):
        tape.zut_binop(["+"], 1, 2)


def test_no_record_and_no_inference_while_tracking_is_off(hooks_rec):
    tape.register_column_object([1, 2, 3], "price")
    hooks_rec.clear()
    assert (tape.zut_binop("*", np.array([1, 2, 3]), 2) == [2, 4, 6]).all()
    assert hooks_rec.records() == [] and hooks_rec.texts() == ["zut_binop: * [1 2 3] 2"]


def test_record_with_inferred_column_input(hooks_rec, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_TRACK_CALL_BY_INSTR", True)
    tape.register_column_object([1, 2, 3, 4], "price")
    pc = tape._pc
    a = np.array([3, 2, 1])
    res = tape.zut_binop("*", a, 2)
    (record,) = hooks_rec.records()
    assert record == ["call", "mul", {"left": "price"}, [], {"right": tape.encobj(2)},
                      [json.loads(tape.dumps(tape.encobj(res)))], None, pc]
    assert tape._pc == pc


@pytest.mark.parametrize("left", [
    np.array([1, 2]),                       # too short
    [1, 2, 3],                              # not column-like
])
def test_operands_without_inferred_names_go_to_ios(hooks_rec, monkeypatch, left):
    monkeypatch.setattr(zut_config, "ZUT_TRACK_CALL_BY_INSTR", True)
    tape.register_column_object([1, 2, 3], "a")
    tape.zut_binop("==", left, left)
    (record,) = hooks_rec.records()
    assert record[2] == {} and set(record[4]) == {"left", "right"}


@pytest.mark.fresh_process  # the hook's record alone: a patched pandas records the addition it makes too
def test_named_series_and_two_matching_names(hooks_rec, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_TRACK_CALL_BY_INSTR", True)
    tape.register_column_object([1, 2, 3], "a")
    tape.register_column_object([1, 2, 3], "b")
    tape.zut_binop("+", pd.Series([5, 6, 7], name="price"), np.array([1, 2, 3]))
    (record,) = hooks_rec.records()
    assert record[2]["left"] == "price"
    assert record[2]["right"] in ("a", "b")
    assert record[4] == {}


def test_call_with_columns_directly(hooks_rec):
    def g(name, **kw):
        return (name, kw)

    assert tape.zut_call_with_columns("f", g, x=1) == ("f", {"x": 1})
    assert tape._zut_call_with_columns("f", g, x=1) == ("f", {"x": 1})
    with pytest.raises(TypeError):
        tape.zut_call_with_columns("f", g, 3)


def test_failing_computation_under_recovery(hooks_rec, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_TRACK_CALL_BY_INSTR", True)
    res = tape.zut_binop("/", 1, 0)
    assert is_dummy(res) and res.name == "truediv(left=1,right=0)"
    assert hooks_rec.records() == []
    assert sum(line.startswith("onexception") for line in hooks_rec.texts()) == 1
    monkeypatch.setattr(zut_config, "ZUT_RECOVER_EXCEPTION", False)
    with pytest.raises(ZeroDivisionError):
        tape.zut_binop("/", 1, 0)


@pytest.mark.parametrize("recover", [True, False])
def test_recording_failure_keeps_the_computed_result(hooks_rec, monkeypatch, recover):
    monkeypatch.setattr(zut_config, "ZUT_TRACK_CALL_BY_INSTR", True)
    monkeypatch.setattr(zut_config, "ZUT_RECOVER_EXCEPTION", recover)

    def broken_write_call(*args, **kwargs):
        raise RuntimeError("recording failed")

    monkeypatch.setattr(tape, "write_call", broken_write_call)
    assert tape.zut_binop("+", 2, 3) == 5
    assert hooks_rec.texts()[-1] == "onexception in _zut_call_with_columns: RuntimeError('recording failed')"


def test_script_name_substitute(hooks_rec):
    def g(name, **kw):
        raise ValueError("x")

    res = tape.zut_call_with_columns("__main__.f", g, x=1)
    assert is_dummy(res) and res.name == "script.f(x=1)"


# ---------------------------------------------------------------- attributes

def test_successful_read_writes_only_its_line(hooks_rec):
    s = "abc"
    assert tape.zut_attr(s, "upper")() == "ABC"
    assert hooks_rec.texts() == ["zut_attr: abc 'abc' upper"]


def test_read_does_not_record(hooks_rec):
    seen = []

    class Obj:
        @property
        def prop(self):
            seen.append(tape.depth_wrap)
            return 1

    assert tape.zut_attr(Obj(), "prop") == 1
    assert seen == [1] and tape.depth_wrap == 0


def test_one_dimensional_array_result_is_registered(hooks_rec):
    s = pd.Series([1, 2, 3])
    values = tape.zut_attr(s, "values")
    assert values is not None and tape._name_to_cobjs == {"values": {(1, 2, 3)}}
    tape.zut_attr(pd.DataFrame({"a": [1, 2, 3]}), "values")   # two dimensions
    tape.zut_attr(pd.DataFrame({"a": [1, 2, 3]}), "a")        # a series
    assert list(tape._name_to_cobjs) == ["values"]


def test_str_conversion(hooks_rec):
    class Converted:
        str = "the str accessor"

    class HasAstype:
        def astype(self, t):
            assert t is str
            return Converted()

    assert tape.zut_attr(HasAstype(), "str") == "the str accessor"
    assert sum(line.startswith("onexception") for line in hooks_rec.texts()) == 1


def test_any_str_conversion_after_two_dumps(hooks_rec):
    res = tape.zut_attr(5, "upper")
    assert res() == "5"
    assert [line.split(":")[0] for line in hooks_rec.texts() if line.startswith("onexception")] == [
        "onexception in _zut_attr_conv", "onexception in _zut_attr_conv"]


@pytest.mark.fresh_process  # tape's own type conversions only
def test_no_conversion_helps_gives_a_substitute_attribute(hooks_rec):
    res = tape.zut_attr(5, "nosuch")
    assert is_dummy(res) and res.name.endswith(".nosuch")
    assert sum(line.startswith("onexception") for line in hooks_rec.texts()) == 3


def test_conversion_raising_something_else_ends_in_the_outer_handler(hooks_rec, monkeypatch):
    def bad(val, attr):
        raise ValueError("not a decline")

    called = []
    monkeypatch.setattr(tape, "_type_conversions", [bad, lambda v, a: called.append(1)])
    res = tape.zut_attr(5, "nosuch")
    assert is_dummy(res) and not called
    assert hooks_rec.texts()[-1] == "onexception in zut_attr: ValueError('not a decline')"


def test_conversions_off_and_recovery_off(hooks_rec, monkeypatch):
    called = []
    monkeypatch.setattr(tape, "_type_conversions", [lambda v, a: called.append(1) or "x"])
    monkeypatch.setattr(zut_config, "ZUT_ATTR_CONV", False)
    assert is_dummy(tape.zut_attr(5, "upper"))
    assert not called
    assert [line.split(":")[0] for line in hooks_rec.texts() if line.startswith("onexception")] == [
        "onexception in zut_attr"]
    monkeypatch.setattr(zut_config, "ZUT_RECOVER_EXCEPTION", False)
    with pytest.raises(AttributeError):
        tape.zut_attr(5, "upper")


def test_dtype_still_fails_under_recovery(hooks_rec):
    with pytest.raises(AttributeError):
        tape.zut_attr(5, "dtype")


def test_registration_failure_keeps_the_value_read(hooks_rec, monkeypatch):
    saved = tape._name_to_cobjs
    monkeypatch.setattr(tape, "_name_to_cobjs", None)   # the registry cannot be used
    try:
        arr = tape.zut_attr(pd.Series([1, 2, 3]), "values")
    finally:
        tape._name_to_cobjs = saved
    assert list(arr) == [1, 2, 3]
    assert hooks_rec.texts()[-1].startswith("onexception in _zut_attr: TypeError(")


@pytest.mark.fresh_process  # tape's own type conversions only
def test_add_type_conversion(monkeypatch):
    monkeypatch.setattr(tape, "_type_conversions", list(tape._type_conversions))

    def f(v, a):
        return v

    def g(v, a):
        return v

    assert [c.__name__ for c in tape._type_conversions] == ["_type_conv_str_str", "_type_conv_any_str"]
    tape.add_type_conversion([f, g])
    tape.add_type_conversion((f, g))
    tape.add_type_conversion(f)
    assert tape._type_conversions[2:] == [f, g, (f, g), f]
    with pytest.raises(TypeError):
        tape.add_type_conversion(ts=f)



# The first conversion changes the list of conversions being tried, then declines.
CHANGES_THE_CONVERSIONS = """
from zut_instr import tape
class Has:
    missing = "found"
def late(val, attr):
    return Has()
def first(val, attr):
    {change}
    raise AttributeError(attr)
tape._type_conversions.insert(0, first)
got = tape._zut_attr_conv(object(), "missing")
print(got if isinstance(got, str) else type(got).__name__)
"""


@pytest.mark.parametrize("change, expected", [
    # enough new conversions that the list moves; they are tried like the others
    ("for _ in range(20): tape.add_type_conversion(late)", "found"),
    ("tape._type_conversions.clear()", "DummyObject"),  # nothing left to try
])
def test_conversion_that_changes_the_conversions(debug_py, change, expected):
    assert debug_py(CHANGES_THE_CONVERSIONS.format(change=change)) == expected


def test_type_conversion_functions():
    assert tape._type_conv_any_str(5, "x") == "5"
    assert list(tape._type_conv_str_str(np.array([1, 2]), "str")) == ["1", "2"]
    with pytest.raises(AttributeError):
        tape._type_conv_str_str(np.array([1]), "upper")
    with pytest.raises(AttributeError):
        tape._type_conv_str_str(5, "str")


def test_values_of_the_script_get_substitutes_under_another_name(hooks_rec):
    Thing = type("Thing", (), {"__module__": "__main__"})
    res = tape.zut_attr(Thing(), "nosuch")
    assert is_dummy(res) and res.name == "script.Thing.nosuch"
    res = tape.zut_getitem(Thing(), "k")
    assert is_dummy(res) and res.name == "script.Thing[k]"
    res = tape.zut_getitem("__main__.text", tape.dummy("d"))
    assert is_dummy(res) and res.name.startswith("script.text[")
