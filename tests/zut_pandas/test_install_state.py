import pytest

from zp_helpers import TRACE_PRELUDE

STATE = """
made = [getattr(zp, n) for n in ("__strs", "__dates", "__categories")]
out = {
    "strs": made[0].tolist(),
    "dates": [str(x) for x in made[1].tolist()],
    "cats": [made[2].tolist(), str(made[2].dtype)],
    "astype_wrapped": [tape.is_registered(pd.DataFrame, "astype"), tape.is_registered(pd.Series, "astype"),
                       tape.is_registered(pd, "to_datetime")],
    "orig_kept": [pd.DataFrame.__zut_orig_astype is not pd.DataFrame.astype,
                  not hasattr(pd.DataFrame.__zut_orig_astype, "__orig__registered__"),
                  not hasattr(pd.__zut_orig_to_datetime, "__orig__registered__")],
}
import importlib
again = importlib.import_module("zut_instr.zut_pandas")
out["second_import"] = [again is zp, getattr(again, "__strs") is made[0], len(again.wrappers)]
print(json.dumps(out))
"""


@pytest.mark.parametrize(
    "n, strs, dates",
    [
        ("3", ["0", "1", "2"], ["1970-01-01 00:00:00", "1970-01-01 00:00:00.000000001", "1970-01-01 00:00:00.000000002"]),
        ("0", [], []),
    ],
)
def test_made_up_series_and_saved_callables(pyjson, n, strs, dates):
    got = pyjson(TRACE_PRELUDE + STATE, env={"ZUT_N_SAMPLES": n})
    assert got["strs"] == strs
    assert got["dates"] == dates
    assert got["cats"] == [strs, "category"]
    assert got["astype_wrapped"] == [True, True, True]
    assert got["orig_kept"] == [True, True, True]
    assert got["second_import"] == [True, True, 569]


def test_without_operator_redefinition_everything_else_is_installed(pyjson):
    got = pyjson(
        TRACE_PRELUDE
        + """
print(json.dumps({
    "readers": [tape.is_registered(pd, n) for n in
                ("read_csv", "read_excel", "read_hdf", "read_pickle", "read_sql", "read_sql_table", "read_sql_query")],
    "hooks": [tape.is_registered(pd.DataFrame, n) for n in ("__init__", "__getitem__", "__setitem__")]
             + [tape.is_registered(pd.Series, n) for n in ("__init__", "__getitem__", "__setitem__")],
    "conv_last": tape._type_conversions[-1] is zp.conv_for_dataframe,
    "wrappers": len(zp.wrappers),
}))
""",
        env={"ZUT_PANDAS_REDEFINE_OP": "false"},
    )
    assert got == {
        "readers": [True] * 7,
        "hooks": [True, True, True, True, True, False],
        "conv_last": True,
        "wrappers": 569,
    }

