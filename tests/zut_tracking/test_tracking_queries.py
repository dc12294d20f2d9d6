"""Columns, parameters and fit targets: on literal traces, and on a recorded
pandas and scikit-learn program."""
import re

import pytest

from track_helpers import DF, SERIES, enc, zt

LR = "<class 'sklearn.linear_model._base.LinearRegression'>"
TREE = "<class 'sklearn.tree._classes.DecisionTreeRegressor'>"
MINE = "<class 'mypkg.models.LinearRegression'>"


def fit(fname, self_type, pc, **args):
    ios = {name: enc(DF if name == "X" else SERIES, ident) for name, ident in args.items()}
    if self_type:
        ios["self"] = enc(self_type, 1000 + pc)
    return ["call", fname, {}, [], ios, [], None, pc]


S, T = enc(SERIES, 50), enc(DF, 51)
TRACE = [
    ["set", "a", S, T, 0], ["set", 1, S, T, 0], ["set", "1", S, T, 0], ["set", 2.5, S, T, 0],
    ["set", "a", S, T, 0], ["get", "z", S, T, 0], ["line", 3, 0],
    fit("fit", LR, 1, X=1, y=2),
    fit("fit_transform", TREE, 2, X=1),
    fit("fit", TREE, 3, X=3, y=2),
    fit("transform", LR, 4, X=3),
    fit("fit", MINE, 5, X=1, sample_weight=4),
    fit("fit", None, 6, X=5),
]


@pytest.fixture
def tr():
    return zt.Tracking(trace=list(TRACE))


def test_columns(tr):
    assert tr.get_columns() == {"column:a", "column:1", "column:2.5"}
    assert zt.Tracking(trace=[["get", "a", S, T, 0]]).get_columns() == set()


@pytest.mark.parametrize("fname, pattern, pcs", [
    ("fit", None, [1, 3, 5, 6]),
    (None, "fit", [1, 2, 3, 5, 6]),
    (None, "transform", [4]),
    (None, re.compile("FIT", re.I), [1, 2, 3, 5, 6]),
    ("transform", "fit_t", [2, 4]),
    ("fit", "fit", [1, 2, 3, 5, 6]),  # each record once
    (None, None, []),
    (None, "", [1, 2, 3, 4, 5, 6]),
])
def test_params_selection(tr, fname, pattern, pcs):
    got = [d["self"][0]["id"] - 1000 if "self" in d else 6 for d in tr.get_params(fname, pattern)]
    assert got == pcs


def test_params_items(tr):
    first = next(tr.get_params("fit"))
    assert list(first) == ["X", "self", "y"]
    assert first["X"] == (TRACE[7][4]["X"], "table:1") and first["X"][0] is tr.trace[7][4]["X"]
    assert first["y"][1] == "object:2" and first["self"][1] == "object:1001"


def test_params_walk_is_lazy_and_live():
    records = [fit("fit", LR, 1, X=1)]
    gen = zt.Tracking(trace=records).get_params("fit")
    records.append(fit("fit", LR, 2, X=2))  # before the first advance
    assert next(gen)["X"][1] == "table:1"
    records.append(fit("fit", LR, 3, X=3))  # while suspended
    assert [d["X"][1] for d in gen] == ["table:2", "table:3"]


def test_params_log_through_the_modules_logging(monkeypatch):
    import importlib
    messages = []

    class StandIn:  # no logger: it gets every message
        debug = messages.append

    monkeypatch.setattr(importlib.import_module("zut_instr.zut_tracking"), "logging", StandIn)
    records = [["line", 1, 0], fit("fit", LR, 1, X=1), fit("transform", LR, 2, X=1)]
    assert len(list(zt.Tracking(trace=records).get_params("fit", "fi"))) == 1
    assert messages[0] == "fname=fit, pattern=re.compile('fi')"
    assert messages[1:] == ["i=%s" % records[1], "i=%s" % records[2]]


def test_params_with_positions_beside_names():
    rec = ["call", "fit", {}, [], {"y": enc(SERIES, 2), 0: enc(DF, 1), "X": enc(DF, 3)}, [], None, 1]
    assert list(next(zt.Tracking(trace=[rec]).get_params("fit"))) == ["X", "y", 0]


def test_fit_targets_unfiltered(tr):
    got = tr.get_fit_targets()
    assert list(got) == ["table:1", "object:2", "table:3", "object:4", "table:5"]
    assert got["table:1"] == [
        {"estimator": "sklearn.linear_model._base.LinearRegression", "param": "X", "index": 1},
        {"estimator": "mypkg.models.LinearRegression", "param": "X", "index": 3}]
    assert got["object:2"] == [
        {"estimator": "sklearn.linear_model._base.LinearRegression", "param": "y", "index": 1},
        {"estimator": "sklearn.tree._classes.DecisionTreeRegressor", "param": "y", "index": 2}]
    assert got["table:5"] == [{"param": "X", "index": 4}]  # recorded without self


class LinearRegression:  # a class whose path is tests' own, matching nothing
    pass


@pytest.mark.parametrize("kwargs, expected", [
    ({"params": ["y"]}, {"object:2": [1, 2]}),
    ({"params": []}, {}),
    ({"estimator": "LinearRegression"}, {"table:1": [1, 3], "object:2": [1], "object:4": [3]}),
    ({"estimator": "sklearn.linear_model._base.LinearRegression"}, {"table:1": [1], "object:2": [1]}),
    ({"estimator": "_base.LinearRegression"}, {}),
    ({"estimator": LR}, {"table:1": [1], "object:2": [1]}),  # a type text stands for its class path
    ({"estimator": LinearRegression}, {}),
    ({"module_name": "sklearn"}, {"table:1": [1], "object:2": [1, 2], "table:3": [2]}),
    ({"module_name": "sklearn.tree"}, {"object:2": [2], "table:3": [2]}),
    ({"module_name": "sk"}, {}),
    ({"module_name": "sklearn.tree._classes.DecisionTreeRegressor"}, {}),
    ({"module_name": ""}, {}),
    ({"module_name": "mypkg", "estimator": "DecisionTreeRegressor"},
     {"table:1": [3], "object:2": [2], "table:3": [2], "object:4": [3]}),
    ({"max_index": 1}, {"table:1": [1], "object:2": [1]}),
    ({"max_index": 0}, {"table:1": [1, 3], "object:2": [1, 2], "table:3": [2], "object:4": [3], "table:5": [4]}),
    ({"max_index": 2, "estimator": "DecisionTreeRegressor"}, {"table:3": [2], "object:2": [2]}),
])
def test_fit_target_filters(tr, kwargs, expected):
    got = tr.get_fit_targets(**kwargs)
    assert {k: [i["index"] for i in v] for k, v in got.items()} == expected


def test_estimator_given_as_a_class():
    import pandas as pd
    rec = ["call", "fit", {}, [], {"self": enc(str(pd.DataFrame), 9), "X": enc(DF, 1)}, [], None, 1]
    got = zt.Tracking(trace=[rec]).get_fit_targets(estimator=pd.DataFrame)
    assert got == {"table:1": [{"estimator": "pandas.core.frame.DataFrame", "param": "X", "index": 1}]}


def test_fit_targets_stop_at_max_index():
    fetched = []

    class Spy(zt.Tracking):
        def get_params(self, fname=None, pattern=None):
            for d in zt.Tracking.get_params(self, fname, pattern):
                fetched.append(d)
                yield d

    Spy(trace=list(TRACE)).get_fit_targets(max_index=2)
    assert len(fetched) == 3  # the third is fetched, not processed, and nothing after it


@pytest.mark.parametrize("prefix", ["mypkg", ["a", "b"], ()])
def test_add_fit_targets_hands_its_prefixes_to_the_sweep(monkeypatch, prefix):
    from zut_instr import zut_sklearn
    got = []
    monkeypatch.setattr(zut_sklearn, "add_fit_targets", got.append)
    assert zt.Tracking.add_fit_targets(prefix) is None
    assert len(got) == 1 and got[0] is prefix  # the sweep takes one text as one prefix


PROGRAM = """
    from zut_instr import zut_config
    zut_config.ZUT_RECOVER_EXCEPTION = False
    import json
    from zut_instr import zut_tracking as zt
    import pandas as pd
    from sklearn.linear_model import LinearRegression
    from sklearn.tree import DecisionTreeRegressor

    with zt.start() as tr:
        df = pd.DataFrame({"a": [1.0, 2, 3, 4], "b": [2.0, 1, 4, 3]})
        df["c"] = df["a"] * 2
        df["y"] = df["b"] + df["c"]
        X = df[["a", "c"]]
        y = df["y"]
        LinearRegression().fit(X, y)
        DecisionTreeRegressor().fit(X, y)
        unrelated = X.shape
    labels = lambda objs: sorted(tr.encode_object(objs))
    out = {
        "columns": sorted(tr.get_columns()),
        "params": [{k: v[1] for k, v in d.items()} for d in tr.get_params("fit")],
        "targets": tr.get_fit_targets(),
        "tree": tr.get_fit_targets(estimator=DecisionTreeRegressor),
        "module": list(tr.get_fit_targets(module_name="sklearn.linear_model")),
        "X": labels([X]), "y": labels([y]),
    }
    print(json.dumps(out))
"""


def test_recorded_pandas_and_learner_program(pyjson):
    out = pyjson(PROGRAM)
    assert out["columns"] == ["column:c", "column:y"]
    (x_label,) = out["X"]
    (y_label,) = out["y"]
    assert x_label.startswith("table:") and y_label.startswith("object:")
    assert [sorted(p) for p in out["params"]] == [["X", "self", "y"]] * 2
    assert [(p["X"], p["y"]) for p in out["params"]] == [(x_label, y_label)] * 2
    lr, dt = "sklearn.linear_model._base.LinearRegression", "sklearn.tree._classes.DecisionTreeRegressor"
    assert out["targets"] == {
        x_label: [{"estimator": lr, "param": "X", "index": 1}, {"estimator": dt, "param": "X", "index": 2}],
        y_label: [{"estimator": lr, "param": "y", "index": 1}, {"estimator": dt, "param": "y", "index": 2}]}
    assert {k: [i["index"] for i in v] for k, v in out["tree"].items()} == {x_label: [2], y_label: [2]}
    assert out["module"] == [x_label, y_label]
