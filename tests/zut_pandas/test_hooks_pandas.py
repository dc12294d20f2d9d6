import pytest

from zp_helpers import PRELUDE


def test_frame_constructor_and_column_reads(pyjson):
    got = pyjson(
        PRELUDE
        + """
install(readers=False)
out = {}
clear()
pc = tape._pc
df = F({"a": [1, 2], "b": [3, 4]})
rec = calls()[-1]
out["init"] = [rec[1], rec[2], rec[3], sorted(rec[4]), rec[4]["columns"]["repr"], tape._pc - pc]
clear()
F()
out["empty"] = sorted(calls()[-1][4])
clear()
F([[1, 2]], columns=["x", "y"])
out["given"] = calls()[-1][4]["columns"]["repr"]
clear()
df["a"]; df[["a", "b"]]; df[df["a"] > 1]; df[0:1]
out["reads"] = [[r[0], r[1]] for r in T if r[0] in ("get", "call")]
clear()
pc = tape._pc
df[[]]
out["emptylist"] = [len(T), tape._pc - pc]
clear()
df["c"] = 1; df[5] = 2
df["d"] = [1, 2, 3]                  # refused by pandas, absorbed under recovery
out["set"] = [[r[0], r[1]] for r in T]
out["failed_set"] = ["d" in df.columns, any(l.startswith("onexception in ") for l in texts())]
print(json.dumps(out))
"""
    )
    assert got["init"] == ["__init__", {}, [], ["#self", "columns", "self"], repr(repr(["a", "b"])), 1]
    assert got["empty"] == ["#self", "self"]
    assert got["given"] == repr(repr(["x", "y"]))
    reads = got["reads"]
    assert reads[:3] == [["get", "a"], ["get", "a"], ["get", "b"]]
    assert ["call", "[]"] in reads and reads.count(["get", "a"]) == 3
    assert got["emptylist"] == [0, 1]
    assert got["set"] == [["set", "c"]]
    # an assignment that did not take place leaves no "set" record
    assert got["failed_set"] == [False, True]


@pytest.mark.parametrize(
    "key, expect",
    [
        ('"z"', ["z", "Series", ["get"], True]),
        ('["y", "z"]', [None, "DataFrame", ["get", "get"], True]),
        ("[1, 2]", [None, "DummyObject", ["get", "get"], False]),
        ("5", [None, "DummyObject", ["call"], False]),
    ],
)
def test_failed_column_reads_under_recovery(pyjson, key, expect):
    got = pyjson(
        PRELUDE
        + f"""
install(readers=False)
df = F({{"a": [1.0] * 10}})
clear()
r = df[{key}]
dumped = any(l.startswith("onexception in ") for l in texts())
print(json.dumps([getattr(r, "name", None) if isinstance(r, S) else None, type(r).__name__,
                  [x[0] for x in T], "z" in df.columns, dumped]))
"""
    )
    assert got == expect + [True]


# A failed read of a list of columns makes each column up and sets it on the
# frame; that runs the program's code (a subclass's __setitem__, a rebound
# mkseries), which here changes the very list the program indexed with.
CHANGES_THE_KEY = {"clear": "keys.clear()", "grow": "keys.extend(str(i) for i in range(1000))"}


@pytest.mark.parametrize("change", sorted(CHANGES_THE_KEY))
@pytest.mark.parametrize("where", ["setitem", "mkseries"])
def test_a_failed_read_of_columns_makes_up_the_columns_asked_for_while_the_key_changes(debug_py, where, change):
    got = debug_py(f"""
import json
import pandas as pd
from zut_instr import zut_pandas as zp
keys = ["a", "missing", "b", "c", "d"]
class Frame(pd.DataFrame):
    @property
    def _constructor(self):
        return Frame
    def __setitem__(self, key, value):
        if {where == "setitem"!r}:
            {CHANGES_THE_KEY[change]}
        super().__setitem__(key, value)
if {where == "mkseries"!r}:
    own = zp.mkseries
    def mkseries(name=None):
        {CHANGES_THE_KEY[change]}
        return own(name)
    zp.mkseries = mkseries
print(json.dumps([str(c) for c in Frame({{"a": [1, 2]}})[keys].columns]))
""")
    assert got == '["a", "missing", "b", "c", "d"]'


def test_recovery_off_and_series_hooks(pyjson):
    got = pyjson(
        PRELUDE
        + """
zut_config.ZUT_RECOVER_EXCEPTION = False
install(readers=False)
out = {}
df = F({"a": [1]})
try:
    df["zz"]
except KeyError:
    out["raised"] = True
out["plot"] = "plot" in df.__dict__
zut_config.ZUT_RECOVER_EXCEPTION = True
s = pd.Series([1, 2])
clear()
pc = tape._pc
s[0]; s[5] = 3
out["series"] = [[r[0], r[1]] for r in T if r[0] != "set"], tape._pc - pc
r = s["nolabel"]
out["dummy"] = type(r).__name__
print(json.dumps(out))
"""
    )
    assert got["raised"] is True
    assert got["plot"] is False
    assert got["series"] == [[["call", "[]"]], 2]
    assert got["dummy"] == "DummyObject"


def test_plotting_methods_become_proxies_but_columns_stay(pyjson):
    got = pyjson(
        PRELUDE
        + """
install(readers=False)
df = F({"boxplot": [1, 2], "a": [3, 4]})
print(json.dumps([tape.is_proxy(df.__dict__.get("plot")), tape.is_proxy(df.__dict__.get("hist")),
                  isinstance(df["boxplot"], S), type(df.__dict__.get("boxplot")).__name__]))
"""
    )
    assert got == [True, True, True, "NoneType"]


def test_unused_series_constructor_hook_and_absorbed_series_assignment(pyjson):
    got = pyjson(
        PRELUDE
        + """
install(readers=False)
s = pd.Series([1, 2])
clear()
pc = tape._pc
s[0:2] = [1, 2, 3]                   # refused by pandas, absorbed under recovery
out = [len(calls()), tape._pc - pc, list(s)]
# a refused frame construction leaves an empty frame and is recorded
clear()
bad = F([[1, 2]], columns=["a"])
out += [bad.shape == (0, 1) or bad.shape == (0, 0), calls()[-1][4]["columns"]["repr"]]
# the constructor hook that the module keeps uncalled: a construction advances
# the counter and records nothing
zp.wrap_series_init()
clear()
pc = tape._pc
pd.Series([1])
out += [len(calls()), tape._pc - pc]
print(json.dumps(out))
"""
    )
    assert got == [0, 1, [1, 2], True, repr(repr(["a"])), 0, 1]


def test_construction_stands_when_plotting_proxies_cannot_be_set(pyjson):
    got = pyjson(
        PRELUDE
        + """
install(readers=False)
out = {}
clear()
pc = tape._pc
df = F([[1.0, 1]], columns=pd.Index([["a", "b"], "k"], dtype=object))
rec = calls()[-1]
out["unhashable"] = [df.shape, rec[1], rec[4]["columns"]["repr"], tape._pc - pc, "plot" in df.__dict__]
# refused by pandas and not a list either: the substitute, with the text given
clear()
bad = F([[1]], columns=5)
out["columns_5"] = [bad.shape, calls()[-1][4]["columns"]["repr"]]
class Interrupting:
    def __hash__(self):
        raise KeyboardInterrupt
try:
    F([[1]], columns=pd.Index([Interrupting()], dtype=object))
    out["interrupt"] = "absorbed"
except KeyboardInterrupt:
    out["interrupt"] = "passed"
print(json.dumps(out))
"""
    )
    assert got["unhashable"] == [[1, 2], "__init__", repr(repr([["a", "b"], "k"])), 1, False]
    assert got["columns_5"] == [[0, 0], repr("5")]
    assert got["interrupt"] == "passed"
