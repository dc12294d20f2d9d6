import pytest

from zp_helpers import PRELUDE


def test_results_copies_arrays_and_outputs(pyjson):
    got = pyjson(
        PRELUDE
        + """
out = {}
zp.wrap_pd_call(F, "dropna")
zp.wrap_pd_call(F, "dropna")          # already registered: no second wrapper
out["once"] = F.dropna.__orig__func__ is not None and not tape.is_registered(F.dropna.__orig__func__, "x")
zp.wrap_pd_call(F, "no_such_method")
out["missing"] = hasattr(F, "no_such_method")
zp.wrap_pd_call(F, "to_numpy")
zp.wrap_pd_call(F, "merge", ics=["on"])
df = F({"a": [1.0, None], "b": [2.0, 3.0]})
clear()
r1 = df.dropna(); r2 = df.dropna()
n = len(calls())
out["copies"] = [r1 is not r2, r1.equals(r2), n]   # (equals is recorded too, after the count)
rec = calls()[n - 1]
out["rec"] = [rec[1], sorted(rec[4]), len(rec[5])]
clear()
from zut_instr import zut_config
zut_config.ZUT_RECOVER_EXCEPTION = False  # with recovery, the table's mkret_df answers None with a made-up frame
ret = df.dropna(inplace=True)
zut_config.ZUT_RECOVER_EXCEPTION = True
rec = calls()[-1]
out["inplace"] = [ret is None, rec[5][0]["id"] == id(df)]
a = df.to_numpy()
out["array"] = type(a).__name__
m = df.merge(df, on=["a"])
rec = calls()[-1]
out["ics"] = rec[2]
# inside another recorded call nothing is recorded
clear()
tape.without_instr(lambda _: df.dropna())
out["nested"] = len(calls())
print(json.dumps(out))
"""
    )
    assert got["once"] is True
    assert got["missing"] is False
    assert got["copies"] == [True, True, 2]
    assert got["rec"] == ["dropna", ["self"], 1]
    assert got["inplace"] == [True, True]
    assert got["array"] == "zut_ndarray"
    assert got["ics"] == {"on": "['a']"}
    assert got["nested"] == 0


def test_constructor_multi_values_and_given_result(pyjson):
    got = pyjson(
        PRELUDE
        + """
out = {}
zp.wrap_pd_call(pd.Series, "__init__")
clear()
s = pd.Series([1, 2], name="x")
rec = calls()[-1]
out["init"] = [rec[1], rec[4]["self"]["repr"], rec[4]["#self"]["id"] == id(s), rec[5][0]["id"] == id(s)]

class M:
    def two(self): return (F({"a": [1]}), [np.array([1]), 3])
    def zero(self): return 5
    def onearr(self): return np.array([1]).view(zn.ndarray)
    def noparams(): return 1
from zut_instr import zut_numpy as zn
zp.wrap_pd_call(M, "two", multi_retvals=True)
zp.wrap_pd_call(M, "zero", mkret=0)
zp.wrap_pd_call(M, "onearr")
m = M()
clear()
r = m.two()
out["multi"] = [type(r).__name__, type(r[1]).__name__, type(r[1][0]).__name__, len(calls()[-1][5])]
out["const"] = m.zero()
a = m.onearr()
out["same_sub"] = type(a).__name__
try:
    zp.wrap_pd_call(M, "noparams")
except IndexError:
    out["noparams"] = "IndexError"
try:
    zp.wrap_pd_call(M, 3)
except TypeError as e:
    out["badname"] = str(e)
print(json.dumps(out))
"""
    )
    assert got["init"] == ["__init__", "pandas.core.series.Series", True, True]
    assert got["multi"] == ["tuple", "list", "zut_ndarray", 3]
    assert got["const"] == 0
    assert got["same_sub"] == "zut_ndarray"
    assert got["noparams"] == "IndexError"
    assert got["badname"] == "hasattr(): attribute name must be string"


def test_failure_substitutes_and_inplace_module_function(pyjson):
    got = pyjson(
        PRELUDE
        + """
out = {}
class M:
    def bad(self): raise ValueError("no")
    def bad_df(self): raise ValueError("no")
def evaluate(expr, inplace=False): return None
import types
mod = types.SimpleNamespace(evaluate=evaluate)
zp.wrap_pd_call(M, "bad")
class G(F):  # a method the installed registration table does not list
    def apply_all(self, f): return f(self)
zp.wrap_pd_call(G, "apply_all", mkret=zp.mkret_df)
zp.wrap_pd_call(mod, "evaluate")
clear()
out["none"] = [M().bad(), len(calls()), any(l.startswith("onexception in ") for l in texts())]
df = G({"a": [1], "b": [2]})
def boom(d): raise ValueError("x")
r = df.apply_all(boom)
out["df"] = [list(r.columns), len(r)]
class Reducer:
    def std(self): raise TypeError("bad")
zp.wrap_pd_call(Reducer, "std", mkerr=zp.mkerr_series_for("std"))
clear()
v = Reducer().std()
out["mkerr"] = [isinstance(v, float), calls()[-1][5][0]["repr"] == repr(v)]
clear()
out["inplace_fn"] = [mod.evaluate("c", inplace=True), len(calls())]
print(json.dumps(out))
"""
    )
    assert got["none"] == [None, 1, True]
    assert got["df"] == [["a", "b"], 10]
    assert got["inplace_fn"] == [None, 1]
    assert got["mkerr"] == [True, True]


def test_view_of_a_recording_array_stays_a_view(pyjson):
    got = pyjson(
        PRELUDE
        + """
from zut_instr import zut_numpy as zn
a = zn.array([1, 2, 3])
zp.wrap_pd_call(zn.ndarray, "view")
v = zp.unwrap_value(a)
v[0] = 9
print(json.dumps([type(v) is np.ndarray, int(a[0]), zp.unwrap_args([a, 1])[1], list(zp.unwrap_kwargs({}))]))
"""
    )
    assert got == [True, 9, 1, []]
