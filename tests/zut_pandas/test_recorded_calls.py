import pytest

from zp_helpers import TRACE_PRELUDE

FRAMES = """
df = pd.DataFrame({"k": [1, 2, 3], "a": [1.0, 2.0, 3.0]})
df2 = pd.DataFrame({"k": [1, 2, 3], "b": [4.0, 5.0, 6.0]})
s = pd.Series(["x", "Y", "z"])
clear()
def run(fn):
    clear()
    res = fn()
    return res, [[r[0], r[1]] + ([r[2]] if r[0] == "call" else []) for r in T]
"""


def test_recorded_pandas_calls(pyjson):
    got = pyjson(
        TRACE_PRELUDE
        + FRAMES
        + """
out = {}
res, out["merge"] = run(lambda: df.merge(df2, on="k"))
out["merge_values"] = [list(res.columns), res["b"].tolist()]
res, out["getitem"] = run(lambda: df["a"])
res, out["groupby_sum"] = run(lambda: df.groupby("k").sum())
out["groupby_sum_values"] = res["a"].tolist()
res, out["str_lower"] = run(lambda: s.str.lower())
out["lower"] = res.tolist()
res, out["str_item"] = run(lambda: s.str[0])
res, out["loc"] = run(lambda: df.loc[[0, 1]])
out["loc_len"] = len(res)
res, out["iloc"] = run(lambda: df.iloc[[0]])
res, out["sort"] = run(lambda: df.sort_values(by="a"))
res, out["pivot_table"] = run(lambda: df.pivot_table(index="k", values="a"))
clear()
pd.concat([df, df2])
out["concat_ios"] = sorted(k for k in calls()[0][4] if k.startswith("objs"))
print(json.dumps(out))
"""
    )
    assert got["merge"] == [["call", "merge", {"on": "k"}]]
    assert got["merge_values"] == [["k", "a", "b"], [4.0, 5.0, 6.0]]
    assert got["getitem"] == [["get", "a"]]
    assert got["groupby_sum"][0] == ["call", "groupby", {}]
    assert got["groupby_sum_values"] == [1.0, 2.0, 3.0]
    assert got["str_lower"] == [["call", "str", {}], ["call", "lower", {}]]
    assert got["lower"] == ["x", "y", "z"]
    assert got["str_item"] == [["call", "str", {}], ["call", "[]", {}]]
    assert got["loc"] == [["call", "loc", {}], ["call", "[]", {}]] and got["loc_len"] == 2
    assert got["iloc"] == [["call", "iloc", {}], ["call", "[]", {}]]
    assert got["sort"] == [["call", "sort_values", {"by": "a"}]]
    assert got["pivot_table"] == [["call", "pivot_table", {"index": "k", "values": "a"}]]
    assert got["concat_ios"] == ["objs#0", "objs#1"]


def test_installed_state_after_import(pyjson):
    got = pyjson(
        TRACE_PRELUDE
        + """
import inspect, sqlite3
out = {}
out["orig"] = [pd.__zut_orig_to_datetime.__module__, pd.to_datetime is not pd.__zut_orig_to_datetime,
               pd.DataFrame.__zut_orig_astype.__module__, pd.Series.__zut_orig_astype.__module__]
out["conv_last"] = tape._type_conversions[-1] is zp.conv_for_dataframe
out["no_numpy_conv"] = all(c is not zp.conv_for_numpy_array for c in tape._type_conversions)
out["setitem_registered"] = tape.is_registered(pd.Series, "__setitem__")
out["registered"] = [tape.is_registered(pd, n) for n in ("read_sql", "read_sql_table", "read_sql_query", "read_csv")]
out["mkerr"] = [callable(getattr(zp, "mkerr_" + n)) for n in
                ("min", "max", "sum", "cumsum", "diff", "mean", "median", "std", "var")]
clear()
r = pd.read_sql("select 1 as x", sqlite3.connect(":memory:"))
out["read_sql"] = names()
t = pd.Series(pd.to_datetime(["2020-01-02", "2021-03-04"]))
out["dt_date"] = [str(d) for d in t.dt.date]
out["cat"] = list(pd.Series(["a", "b", "a"]).astype("category").cat.categories)
out["year"] = pd.Timestamp("2020-01-02").year
print(json.dumps(out))
"""
    )
    assert got["orig"][1:] == [True, "pandas.core.generic", "pandas.core.generic"]
    assert got["orig"][0].startswith("pandas.")
    assert got["conv_last"] and got["no_numpy_conv"]
    assert got["setitem_registered"] is False
    assert got["registered"] == [True, True, True, True]
    assert got["mkerr"] == [True] * 9
    assert got["read_sql"] == ["read_sql"]
    assert got["dt_date"] == ["2020-01-02", "2021-03-04"]
    assert got["cat"] == ["a", "b"]
    assert got["year"] == 2020


CASES = """
out = {}
try:
    out["max"] = float(pd.Series(["a", 1]).max())
except TypeError:
    out["max"] = "TypeError"
t = pd.Series([1.0, None])
out["dropna"] = type(t.dropna(inplace=True)).__name__
try:
    out["str"] = pd.Series([1, 2]).str.upper().tolist()
except AttributeError:
    out["str"] = "AttributeError"
setattr(zp, "__strs", pd.Series(["q"]))
try:
    out["rebound"] = pd.Series([1, 2]).str.upper().tolist()
except AttributeError:
    out["rebound"] = "AttributeError"
print(json.dumps(out))
"""


@pytest.mark.parametrize(
    "recover, expected",
    [
        ("true", {"dropna": "NoneType", "rebound": ["Q"]}),  # a successful in-place call returns None
        ("false", {"max": "TypeError", "dropna": "NoneType", "str": "AttributeError", "rebound": "AttributeError"}),
    ],
)
def test_substitutes_follow_recovery_setting(pyjson, recover, expected):
    got = pyjson(TRACE_PRELUDE + CASES, env={"ZUT_RECOVER_EXCEPTION": recover, "ZUT_N_SAMPLES": "4"})
    if recover == "true":
        assert isinstance(got.pop("max"), float)
        assert got.pop("str") == ["0", "1", "2", "3"]
    assert got == expected


def test_calls_pandas_accepts_but_the_signature_refuses_still_run(pyjson):
    # pandas 1.5 takes deprecated positional arguments with a FutureWarning
    # although its signatures make them keyword-only
    got = pyjson(
        """
        import json, warnings
        warnings.simplefilter("ignore")
        import pandas as pd
        from zut_instr import zut_pandas
        df = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
        out = [df.drop("a", 1).columns.tolist(), list(pd.concat([df, df], 1).shape)]
        try:
            df.drop("a", 1, 2, 3, 4, 5, 6, 7, 8)
        except TypeError as e:
            out.append("TypeError")
        print(json.dumps(out))
        """
    )
    assert got == [["b"], [2, 4], "TypeError"]
