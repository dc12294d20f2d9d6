import pytest

from zp_helpers import PRELUDE


def test_accessors_recorded_with_made_up_fallbacks(pyjson):
    got = pyjson(
        PRELUDE
        + """
install(readers=False)
out = {}
t = pd.Series(["a", "b"])
n = pd.Series([1, 2])
clear()
pc = tape._pc
acc = t.str
rec = calls()[-1]
out["str"] = [rec[1], list(rec[4]), rec[5][0]["id"] == id(acc), tape._pc - pc]
up = n.str.upper()
self_id = [r for r in calls() if r[1] == "str"][-1][4]["self"]["id"]
out["fallback"] = [list(up[:2]), self_id == id(n)]
out["dt"] = str(n.dt.year.iloc[0])
clear()
tape.without_instr(lambda _: t.str)
out["nested"] = len(calls())
zut_config.ZUT_RECOVER_EXCEPTION = False
pc = tape._pc
try:
    n.str
except AttributeError:
    out["norecover"] = [len(calls()), tape._pc - pc]
zut_config.ZUT_RECOVER_EXCEPTION = True
plain = zp.mk_accessor("str")
try:
    plain(S.__dict__["str"].fget.__orig__func__ if False else pd.core.strings.StringMethods, n)
except AttributeError:
    out["noconv"] = True
print(json.dumps(out))
"""
    )
    assert got["str"] == ["str", ["self"], True, 1]
    assert got["fallback"] == [["0", "1"], True]
    assert got["dt"] == "1970"
    assert got["nested"] == 0
    # pandas' __getattr__ retries a property that raised AttributeError, so the
    # read may pass the replacement twice; it never writes a record.
    assert got["norecover"][0] == 0 and got["norecover"][1] >= 1
    assert got["noconv"] is True


def test_result_builders_and_error_handlers(pyjson):
    got = pyjson(
        PRELUDE
        + """
out = {}
df = F({"a": [1], "b": [2]})
out["df"] = list(zp.mkret_df({"self": df}, None).columns)
out["df_noself"] = zp.mkret_df({"self": pd.Series([1])}, None).shape
keep = F()
out["same"] = [zp.mkret_df({}, keep) is keep, zp.mkret_series({}, 0)]
s = zp.mkret_series({}, None)
out["series"] = [len(s), s.name]
zut_config.ZUT_RECOVER_EXCEPTION = False
out["off"] = [zp.mkret_df({"self": df}, None), zp.mkret_series({}, None)]
zut_config.ZUT_RECOVER_EXCEPTION = True
std = zp.mkerr_series_for("std")
out["std"] = isinstance(std({}, ValueError(), None, 1, k=2), float)
out["cumsum"] = len(zp.mkerr_series_for("cumsum")(None, None, None))
try:
    zp.mkerr_series_for("nope")({}, None, None)
except AttributeError:
    out["bad_name"] = True
print(json.dumps(out))
"""
    )
    assert got["df"] == ["a", "b"]
    assert got["df_noself"] == [0, 0]
    assert got["same"] == [True, 0]
    assert got["series"] == [10, None]
    assert got["off"] == [None, None]
    assert got["std"] is True and got["cumsum"] == 10 and got["bad_name"] is True


def test_operator_result_builder_keeps_the_name(pyjson):
    got = pyjson(
        PRELUDE
        + """
op_mkret = getattr(zp, "op_mkret", None)
if op_mkret is None:
    print(json.dumps(None))
else:
    s2 = pd.Series([1, 2], name="x")
    print(json.dumps([op_mkret({}, s2) is s2, s2.name, op_mkret({}, 3)]))
"""
    )
    if got is None:
        pytest.skip("operators are not wrapped in this build")
    assert got == [True, "x", 3]


def test_conversions(pyjson):
    got = pyjson(
        PRELUDE
        + """
out = {}
df = F({"a": [1.0] * 10})
r = zp.conv_for_dataframe(df, "newcol")
out["frame"] = [r is df, "newcol" in df.columns]
for name, conv, val in (("df_series", zp.conv_for_dataframe, pd.Series([1])),
                        ("np_int", zp.conv_for_numpy_array, 3)):
    try:
        conv(val, "x")
    except AttributeError as e:
        out[name] = [str(e), e.args]
out["np"] = type(zp.conv_for_numpy_array(pd.Series([1]), "x")).__name__
print(json.dumps(out))
"""
    )
    assert got["frame"] == [True, True]
    assert got["df_series"] == ["", []]
    assert got["np_int"] == ["", []]
    assert got["np"] in ("ndarray", "zut_ndarray")  # Series.values is a recorded property once installed


FAILING_CALLBACK = """
import io, json, sys
import pandas as pd
from zut_instr import tape, zut_pandas
OUT = io.StringIO()
tape.add_output(OUT)
class Unshowable(Exception):
    def __repr__(self):
        raise ValueError("no text")
raised = []
def fail(*args, **kwargs):
    raised.append(Unshowable("from the callback"))
    raise raised[-1]
s = pd.Series([1, 2])
df = pd.DataFrame({"k": [1, 1], "v": [1.0, 2.0]})
call = {
    "Series.apply": lambda: s.apply(fail),
    "DataFrame.apply": lambda: df.apply(fail),
    "pipe": lambda: df.pipe(fail),
    "Series.map": lambda: s.map(fail),
    "groupby.apply": lambda: df.groupby("k").apply(fail),
}[sys.argv[1]]
try:
    out = ["returned", type(call()).__name__]
except BaseException as e:
    out = ["raised", type(e).__name__, e is raised[-1]]
print(json.dumps([out, [l for l in OUT.getvalue().splitlines() if not l.startswith("[")]]))
"""

OWN_EXCEPTION = [["raised", "Unshowable", True], []]
SUBSTITUTE = [["returned", "NoneType"], ["<unrepresentable: ValueError>"]]


@pytest.mark.parametrize(
    "call, recover, expected",
    [
        ("Series.apply", "false", OWN_EXCEPTION),
        ("DataFrame.apply", "false", OWN_EXCEPTION),
        ("pipe", "false", OWN_EXCEPTION),
        ("Series.map", "false", OWN_EXCEPTION),
        ("groupby.apply", "false", OWN_EXCEPTION),
        # the recorded calls give their substitute, and the exception line
        # stands in a text for the repr that failed
        ("Series.apply", "true", SUBSTITUTE),
        ("DataFrame.apply", "true", SUBSTITUTE),
        ("pipe", "true", SUBSTITUTE),
        ("Series.map", "true", SUBSTITUTE),
        # not a recorded call: pandas' own behaviour
        ("groupby.apply", "true", OWN_EXCEPTION),
    ],
)
def test_callback_exception_whose_repr_fails(pyjson, call, recover, expected):
    (outcome, lines) = pyjson(FAILING_CALLBACK, {"ZUT_RECOVER_EXCEPTION": recover}, args=(call,))
    assert all(l.startswith("onexception in ") for l in lines)
    assert [outcome, [l.partition(": ")[2] for l in lines]] == expected
