"""A program behaves as without the package, and its trace holds the calls it made.

Each program runs in a fresh interpreter twice, plain and with the pandas hooks
imported first, and both runs must give the same answers."""
import pytest

HOOKS = """
import zut_instr.zut_pandas
from zut_instr import tape
"""

START = """
import json, warnings
import numpy as np
import pandas as pd
"""


def both(run_json, code, env=None):
    """The JSON value printed by `code` without and with the hooks."""
    env = {"ZUT_RECOVER_EXCEPTION": "false", **(env or {})}
    return run_json(START + code, env), run_json(START + HOOKS + code, env)


PROGRAMS = {
    # writes through views reach the frame
    "iloc_view": """
df = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    v = df.iloc[:, 0]
    v[1] = 77.0
print(json.dumps(df["a"].tolist()))
""",
    "values_view": """
df = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
df.values[0, 0] = 99.0
a = df.to_numpy()
a[1, 1] = 55.0
print(json.dumps([df.values.tolist(), np.shares_memory(df.values, df.to_numpy())]))
""",
    "copy_false": """
df = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
r = df.rename(columns={"a": "z"}, copy=False)
t = df.astype("float64", copy=False)
print(json.dumps([np.shares_memory(r.values, df.values), np.shares_memory(t.values, df.values)]))
""",
    "subclass_result": """
class Sub(pd.DataFrame):
    pass
df = pd.DataFrame({"a": [1, 2]})
print(json.dumps([type(df.pipe(lambda d: Sub(d))).__name__, type(pd.concat([Sub(df)])).__name__]))
""",
    "operator_name": """
df = pd.DataFrame({"a": [1, 2]})
s = df["a"]
print(json.dumps([(s * 2).name, (2 + s).name, (s + s).name, (-s).name]))
""",
    "wrapper_names_and_tables": """
import inspect
import pandas.core.common as com
g = pd.DataFrame({"k": [1, 1, 2], "v": [1.0, 2.0, 4.0]}).groupby("k")
agg = g.agg([np.mean, np.sum, np.var])
print(json.dumps([
    np.mean.__name__, np.subtract.__name__, isinstance(np.subtract, np.ufunc), isinstance(np.mean, np.ufunc),
    str(inspect.signature(pd.DataFrame.drop)), str(inspect.signature(pd.Series.clip)),
    com.get_cython_func(np.mean), com.get_cython_func(np.var), [list(c) for c in agg.columns],
    agg.values.tolist(), g["v"].agg(np.var).tolist(),
    pd.Series([1.0, 5.0]).clip(np.mean([2.0, 2.0]), 4.0).tolist(),
]))
""",
    "inplace_returns_none": """
df = pd.DataFrame({"a": [1.0, None]})
r = [df.dropna(inplace=True), df.fillna(0, inplace=True), df.reset_index(drop=True, inplace=True)]
print(json.dumps([r, len(df)]))
""",
    "deprecated_positional": """
df = pd.DataFrame({"a": [1.0, None], "c": [3.0, 4.0]})
s = pd.Series(["a,b,c", "d,e"])
with warnings.catch_warnings(record=True) as w:
    warnings.simplefilter("always")
    r = [df.drop("c", 1).columns.tolist(), len(df.dropna(0)), list(pd.concat([df, df], 1).shape),
         s.str.split(",", 1).tolist()]
print(json.dumps([r, sorted(str(x.category.__name__) for x in w)]))
""",
    # display gives pandas' and numpy's own texts
    "display_texts": """
import io
df = pd.DataFrame({"a": np.arange(100), "b": np.arange(100.0) / 3, "c": ["x%d" % i for i in range(100)]})
s = df["b"]
dti = pd.date_range("2020-01-01", periods=200)
buf = io.StringIO()
s.info(buf=buf)
df.info(buf=buf)
with pd.option_context("display.latex.repr", True, "display.html.table_schema", True), warnings.catch_warnings():
    warnings.simplefilter("ignore")
    texts = [repr(df), str(s), f"{dti}", format(df.head()), df._repr_html_(), df.to_string(), s.to_string(),
             df._repr_latex_(), df._repr_data_resource_(), df.to_html(), buf.getvalue(), str(df.values),
             f"{s.values}"]
print(json.dumps(texts))
""",
    "concat_generator_and_dict": """
a = pd.DataFrame({"x": [1]})
b = pd.DataFrame({"x": [2]})
g = pd.concat(f for f in [a, b])
d = pd.concat({"p": a, "q": b})
print(json.dumps([g["x"].tolist(), d["x"].tolist(), [list(i) for i in d.index]]))
""",
}


@pytest.mark.parametrize("name", sorted(PROGRAMS))
def test_programs_behave_as_without_the_package(pyjson, name):
    plain, hooked = both(pyjson, PROGRAMS[name])
    assert hooked == plain


def test_successful_in_place_calls_return_none_under_recovery(pyjson):
    # a failed call still gets its made-up frame
    code = """
df = pd.DataFrame({"a": [1.0, None]})
r = df.dropna(inplace=True)
try:
    bad = df.drop("nope", inplace=True)
    bad = type(bad).__name__
except KeyError:
    bad = "KeyError"
print(json.dumps([r, len(df), bad]))
"""
    plain, hooked = both(pyjson, code, {"ZUT_RECOVER_EXCEPTION": "true"})
    assert plain == [None, 1, "KeyError"]
    assert hooked == [None, 1, "DataFrame"]


RECORDS = """
T = tape._traces["<main>"]
def take_names():
    out = [r[1] for r in T if r[0] == "call"]
    T.clear()
    return out
"""


def test_recorded_calls_are_the_calls_the_program_made(pyjson):
    got = pyjson(
        START
        + HOOKS
        + RECORDS
        + """
import zut_instr.zut_sklearn
from sklearn.preprocessing import StandardScaler
df = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 7.0], "c": [1, 2, 3]})
a, b = df[["a"]], df[["c"]]
s = pd.Series(["a,b", "c,d"])
out = {}
X = df[["a", "b"]]
T.clear()
StandardScaler().fit_transform(X)
out["fit_transform"] = take_names()
with warnings.catch_warnings(record=True) as w:
    warnings.simplefilter("always")
    df.drop("c", 1); out["drop"] = take_names()
    df.dropna(0); out["dropna"] = take_names()
    pd.concat([a, b], 1); out["concat"] = take_names()
    s.str.split(",", 1); out["split"] = take_names()
    out["warnings"] = [str(x.category.__name__) for x in w]
T.clear()
pd.concat(f for f in [a, b])
rec = T[-1]
out["concat_gen"] = [take_names(), sorted(rec[4]), sorted(v["id"] for v in rec[4].values()) == sorted([id(a), id(b)])]
pd.concat({"p": a, "q": b})
rec = T[-1]
out["concat_dict"] = [take_names(), sorted(rec[4]), sorted(v["id"] for v in rec[4].values()) == sorted([id(a), id(b)])]
print(json.dumps(out))
""",
        {"ZUT_RECOVER_EXCEPTION": "false"},
    )
    assert got["fit_transform"] == ["fit", "transform", "fit_transform"]
    assert got["drop"] == ["drop"]
    assert got["dropna"] == ["dropna"]
    assert got["concat"] == ["concat"]
    assert got["split"] == ["str", "split"]
    assert got["warnings"] == ["FutureWarning"] * 4
    assert got["concat_gen"] == [["concat"], ["objs#0", "objs#1"], True]
    assert got["concat_dict"] == [["concat"], ["objs#0", "objs#1"], True]


def test_records_of_results_and_arguments(pyjson):
    got = pyjson(
        START
        + HOOKS
        + RECORDS
        + """
out = {}
df = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
s = df["a"]
T.clear()
r = s * 2
rec = [x for x in T if x[0] == "call"][-1]
out["op"] = [rec[1], r.name, "column_name" in rec[5][0], rec[5][0]["id"] == id(r)]
T.clear()
same = df.pipe(lambda d: d)
rec = [x for x in T if x[0] == "call"][-1]
out["own_result"] = [rec[1], same is df, np.shares_memory(same.values, df.values), rec[5][0]["id"] == id(same)]
T.clear()
r1, r2 = df.head(2), df.head(2)
out["distinct"] = [r1 is not r2, [x[5][0]["id"] for x in T if x[0] == "call"] == [id(r1), id(r2)]]
T.clear()
df.merge(df, on=None, left_index=True, right_index=True)
df.pivot_table(index="a", values="b", columns=None)
out["no_none_column"] = [x[2] for x in T if x[0] == "call"]
print(json.dumps(out))
""",
    )
    assert got["op"] == ["mul", "a", False, True]
    assert got["own_result"] == ["pipe", False, True, True]
    assert got["distinct"] == [True, True]
    assert got["no_none_column"] == [{}, {"index": "a", "values": "b"}]


def test_encoding_failures_never_fail_the_call(pyjson):
    got = pyjson(
        START
        + HOOKS
        + RECORDS
        + """
class Loud(pd.DataFrame):
    @property
    def _constructor(self):
        return Loud
    def __repr__(self):
        raise RuntimeError("no text")
df = Loud({"a": [1.0, None]})
T.clear()
r = df.dropna()
rec = [x for x in T if x[0] == "call"][-1]
print(json.dumps([len(r), type(r).__name__, rec[1], rec[4]["self"]["repr"], rec[5][0]["repr"]]))
""",
    )
    assert got == [1, "Loud", "dropna", "<unrepresentable: RuntimeError>", "<unrepresentable: RuntimeError>"]


UNHASHABLE_LABELS = """
class HashRaises:
    def __hash__(self):
        raise ValueError("no hash")
    def __repr__(self):
        return "HashRaises()"
out = {}
for kind, label in {"list": ["a", "b"], "dict": {"k": 1}, "set": {1, 2}, "hash_raises": HashRaises()}.items():
    # a new Index for every frame: pandas keeps lookup tables in it
    cols = lambda: pd.Index([label, "k"], dtype=object)
    rows = lambda: pd.DataFrame([[1.0, 1], [None, 2]], columns=cols())
    for name, build in {
        "rows": rows,
        "array": lambda: pd.DataFrame(np.ones((2, 2)), columns=cols()),
        "frame": lambda: pd.DataFrame(rows()),
        "records": lambda: pd.DataFrame.from_records([(1, 2)], columns=cols()),
        "dict_rows": lambda: pd.DataFrame.from_dict({0: [1, 2]}, orient="index", columns=cols()),
        "rolling": lambda: rows().rolling(1).mean(),
    }.items():
        try:
            r = build()
            out[kind + "/" + name] = [[repr(c) for c in r.columns], repr(r.to_numpy().tolist())]
        except Exception as e:
            out[kind + "/" + name] = [type(e).__name__, str(e)]
print(json.dumps(out))
"""


@pytest.mark.parametrize(
    "hooks, env",
    [
        (HOOKS, {"ZUT_RECOVER_EXCEPTION": "true"}),
        (HOOKS, {"ZUT_RECOVER_EXCEPTION": "false"}),
        ("from zut_instr import tracking\ntr = tracking.start()\n", {}),
    ],
    ids=["recover", "no_recover", "tracking"],
)
def test_frames_with_column_labels_that_cannot_be_hashed(pyjson, hooks, env):
    # pandas builds them; a frame is built directly or at the top of a
    # library call (from_records, rolling), and each construction is recorded
    plain = pyjson(START + UNHASHABLE_LABELS, env)
    hooked = pyjson(START + hooks + UNHASHABLE_LABELS, env)
    assert plain["list/rows"] == [["['a', 'b']", "'k'"], "[[1.0, 1.0], [nan, 2.0]]"]
    assert hooked == plain
