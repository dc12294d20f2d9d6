import pytest

from zp_helpers import TRACE_PRELUDE


def test_operators_left_alone_when_redefinition_is_off(pyjson):
    got = pyjson(
        TRACE_PRELUDE
        + """
print(json.dumps({
    "names": [n for n in ("_ops", "op_mkret", "f", "tapename") if hasattr(zp, n)],
    "series_add": hasattr(pd.Series.__add__, "__orig__registered__"),
    "frame_mul": hasattr(pd.DataFrame.__mul__, "__orig__registered__"),
    "series_div_is_table_wrapper": tape.is_registered(pd.Series, "div"),
}))
""",
        env={"ZUT_PANDAS_REDEFINE_OP": "false"},
    )
    assert got == {"names": [], "series_add": False, "frame_mul": False, "series_div_is_table_wrapper": True}


def test_operator_records_and_fallback(pyjson):
    got = pyjson(
        TRACE_PRELUDE
        + """
s = pd.Series([1, 2, 3], name="a"); t = pd.Series([4, 5, 6], name="a")
out = {"ops": zp._ops, "last": [zp.f, zp.tapename]}
cases = {}
def run(label, fn):
    clear()
    res = fn()
    cases[label] = names()
    return res
r = run("add", lambda: s + t)
run("rsub", lambda: 5 - s)
run("neg", lambda: -s)
mask = s > 1
run("invert", lambda: ~mask)
inside = run("contains", lambda: 1 in s)
run("div", lambda: s.div(t))
frame = pd.DataFrame({"x": [1, 2]})
run("mul", lambda: frame * 2)
run("nested", lambda: tape.without_instr(lambda _: s + t))
out["cases"] = cases
out["contains_result"] = inside
out["registered"] = [tape.is_registered(c, n) for c in (pd.Series, pd.DataFrame)
                     for n in ("__add__", "__contains__", "div", "rdiv")]
print(json.dumps(out, default=str))
"""
    )
    assert len(got["ops"]) == 29 and got["ops"][0] == "add" and got["ops"][-1] == "contains"
    assert got["last"] == ["contains", "__contains__"]
    assert got["cases"] == {
        "add": ["add"],
        "rsub": ["rsub"],
        "neg": ["neg"],
        "invert": ["invert"],
        "contains": ["contains"],
        "div": ["div"],
        "mul": ["mul"],
        "nested": [],
    }
    assert got["contains_result"] is True
    assert got["registered"] == [True] * 8
