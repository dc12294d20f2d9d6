"""The entry module `zut_all`: it installs the builtins, numpy and pandas hooks
and nothing else.  Each case runs in a fresh interpreter."""


def test_installs_builtins_numpy_pandas_in_order_and_nothing_else(pyjson):
    got = pyjson(
        """
        import json, sys
        import zut_instr.zut_all as za
        import pandas as pd
        from zut_instr import tape
        mods = [m for m in sys.modules if m.startswith("zut_instr.")]
        order = [mods.index("zut_instr." + n) for n in ("zut_builtins", "zut_numpy", "zut_pandas")]
        print(json.dumps({
            "order": order == sorted(order),
            "same": [getattr(za, n) is sys.modules["zut_instr." + n] for n in ("zut_builtins", "zut_numpy", "zut_pandas")],
            "names": sorted(k for k in vars(za) if not k.startswith("__")),
            "not_loaded": [n for n in ("zut_sklearn", "zut_import", "zut_tracking", "dependency", "env2kg")
                           if "zut_instr." + n in sys.modules],
            "pandas_hooked": tape.is_registered(pd.DataFrame, "merge"),
            "walk_hooked": __import__("os").walk.__module__ != "os",
        }))
        """
    )
    assert got["order"] and got["same"] == [True, True, True]
    assert got["names"] == ["zut_builtins", "zut_numpy", "zut_pandas"]
    assert got["not_loaded"] == []
    assert got["pandas_hooked"] and got["walk_hooked"]


def test_sets_no_setting(pyjson):
    got = pyjson(
        """
        import json
        import zut_instr.zut_all
        from zut_instr import zut_config
        print(json.dumps([zut_config.ZUT_RECOVER_EXCEPTION, zut_config.ZUT_USE_ACTUAL_DATA,
                          hasattr(zut_config, "ZUT_USE_REPR_ENCODING")]))
        """,
        env={"ZUT_RECOVER_EXCEPTION": "true", "ZUT_USE_ACTUAL_DATA": "false"},
    )
    assert got == [True, False, False]


def test_after_tracking_only_the_builtins_hooks_are_added(pyjson):
    got = pyjson(
        """
        import json, sys
        import zut_instr.tracking
        from sklearn import model_selection
        from zut_instr import tape
        before = set(sys.modules)
        import zut_instr.zut_all
        new = sorted(m for m in set(sys.modules) - before if m.startswith("zut_instr."))
        print(json.dumps([new, tape.is_registered(model_selection, "train_test_split")]))
        """
    )
    assert got == [["zut_instr.zut_all", "zut_instr.zut_builtins"], True]


def test_a_failing_pandas_import_propagates_and_is_retried(pyjson):
    got = pyjson(
        """
        import json, sys

        class Refuse:                      # the pandas hooks module fails to load
            def find_spec(self, name, path=None, target=None):
                if name == "zut_instr.zut_pandas":
                    raise RuntimeError("no pandas hooks here")

        sys.meta_path.insert(0, Refuse())
        errs = []
        for _ in range(2):
            try:
                import zut_instr.zut_all
            except RuntimeError as e:
                errs.append(str(e))
        print(json.dumps([errs, "zut_instr.zut_all" in sys.modules,
                          "zut_instr.zut_builtins" in sys.modules, "zut_instr.zut_numpy" in sys.modules]))
        """
    )
    assert got == [["no pandas hooks here"] * 2, False, True, True]
