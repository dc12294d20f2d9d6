"""The entry module `tracking`: presets, the names it takes from zut_tracking,
and the hooks its import installs.  Each case runs in a fresh interpreter."""
import json

import pytest

PRESETS = {
    "ZUT_PANDAS_REDEFINE_OP": True,
    "ZUT_NUMPY_REDEFINE_OP": True,
    "ZUT_RECOVER_EXCEPTION": False,
    "ZUT_USE_ACTUAL_DATA": True,
    "ZUT_USE_ONLY_DUMMY_DF": False,
    "ZUT_COLUMN_INFERENCE": False,
    "ZUT_USE_REPR_ENCODING": False,
    "ZUT_TRACK_COLUMNS_FROM_CSV": True,
    "ZUT_CSV_FILE_LOOKUP": False,
    "ZUT_IGNORE_PC": False,
}

# The environment says the opposite of every preset that is a setting.
OPPOSITE_ENV = {k: ("false" if v else "true") for k, v in PRESETS.items() if k != "ZUT_USE_REPR_ENCODING"}


def test_presets_win_over_the_environment(pyjson):
    got = pyjson(
        f"""
        import json
        from zut_instr import zut_config
        pre_repr = zut_config.ZUT_PRE_REPR_ENCODING
        had_use_repr = hasattr(zut_config, "ZUT_USE_REPR_ENCODING")
        import zut_instr.tracking as tracking
        names = {list(PRESETS)!r}
        print(json.dumps({{
            "values": {{n: repr(getattr(zut_config, n)) for n in names}},
            "pre_repr_kept": zut_config.ZUT_PRE_REPR_ENCODING == pre_repr,
            "had_use_repr": had_use_repr,
            "same_config": tracking.zut_config is zut_config,
        }}))
        """,
        env={**OPPOSITE_ENV, "ZUT_PRE_REPR_ENCODING": "true"},
    )
    assert got["values"] == {k: repr(v) for k, v in PRESETS.items()}  # the booleans themselves, not 1 and 0
    assert got["pre_repr_kept"] and not got["had_use_repr"] and got["same_config"]


def test_public_names_of_zut_tracking_are_the_same_objects(pyjson):
    got = pyjson(
        """
        import json, sys
        import zut_instr.tracking as tracking
        from zut_instr import zut_tracking
        public = [k for k in vars(zut_tracking) if not k.startswith("_")]
        print(json.dumps({
            "public": public,
            "same": all(getattr(tracking, k) is getattr(zut_tracking, k) for k in public),
            "own": [k for k in vars(tracking) if not k.startswith("_") and k not in public],
            "doc": tracking.__doc__,
            "name": tracking.__name__,
            "has_all": hasattr(tracking, "__all__"),
            "no_test": "__test__" in vars(tracking),
        }))
        """
    )
    assert got["same"] and got["own"] == []
    for name in ("Tracking", "start", "end", "print_result", "zut_config", "tape", "dep"):
        assert name in got["public"]
    assert got["doc"] == (
        "\nTracking method calls and extracting expressions\n\n"
        "Note: the zut_instr package must be installed to use this file.\n"
    )
    assert got["name"] == "zut_instr.tracking"
    assert not got["has_all"] and not got["no_test"]


def test_import_installs_the_recording_hooks_but_not_the_builtins_ones(pyjson):
    got = pyjson(
        """
        import json, sys
        import zut_instr.tracking as tracking
        import pandas as pd, numpy as np
        from sklearn import model_selection
        from zut_instr import tape
        print(json.dumps({
            "pandas": [tape.is_registered(pd.DataFrame, "merge"), tape.is_registered(pd, "read_csv")],
            "sklearn": tape.is_registered(model_selection, "train_test_split"),
            "loaded": {m: "zut_instr." + m in sys.modules for m in ("zut_numpy", "zut_pandas", "zut_sklearn",
                                                                   "zut_import", "zut_builtins", "zut_tracking")},
        }))
        """
    )
    assert got["pandas"] == [True, True] and got["sklearn"] is True
    assert got["loaded"] == {"zut_numpy": True, "zut_pandas": True, "zut_sklearn": True, "zut_import": True,
                             "zut_builtins": False, "zut_tracking": True}


def test_a_second_import_changes_no_setting(pyjson):
    got = pyjson(
        """
        import importlib, json
        import zut_instr.tracking as tracking
        tracking.zut_config.ZUT_RECOVER_EXCEPTION = True
        again = importlib.import_module("zut_instr.tracking")
        print(json.dumps([again is tracking, tracking.zut_config.ZUT_RECOVER_EXCEPTION]))
        """
    )
    assert got == [True, True]


def test_a_failing_import_reaches_the_importer_and_leaves_no_module(pyjson):
    got = pyjson(
        """
        import json, sys
        class Refuse:                      # the tracking API fails to load
            def find_spec(self, name, path=None, target=None):
                if name == "zut_instr.zut_tracking":
                    raise RuntimeError("no tracking here")

        sys.meta_path.insert(0, Refuse())
        try:
            import zut_instr.tracking
        except RuntimeError as e:
            err = str(e)
        from zut_instr import zut_config
        print(json.dumps([err, "zut_instr.tracking" in sys.modules, zut_config.ZUT_RECOVER_EXCEPTION]))
        """
    )
    # the presets assigned before the failure stay in force
    assert got == ["no tracking here", False, False]


def test_a_malformed_setting_fails_the_import_as_it_is(py):
    proc = py("import zut_instr.tracking", env={"ZUT_N_SAMPLES": "many"}, check=False)
    assert proc.returncode != 0 and "ValueError" in proc.stderr
