import types

import pytest


@pytest.fixture(scope="module")
def zs():
    from zut_instr import zut_sklearn

    return zut_sklearn


def make_module(name="learners"):
    m = types.ModuleType(name)

    class Base:
        def fit(self, X):
            return self

    class A(Base):
        def transform(self, X):
            return X

        class Inner:
            def fit_transform(self, X):
                return X

    class B:
        @classmethod
        def fit(cls, X):
            return cls

        @staticmethod
        def transform(X):
            return X

        @property
        def fit_transform(self):
            return 1

    class _Hidden:
        def fit(self, X):
            return self

    m.Base, m.A, m.B, m._Hidden = Base, A, B, _Hidden
    m.sub = types.ModuleType(name + ".sub")
    m.sub.parent = m  # a cycle
    m.sub.A = A
    return m


NAMES = ["fit", "transform", "fit_transform"]


def names(pairs):
    return [(k.__name__, f) for k, f in pairs]


def test_pairs_in_walk_order(zs):
    m = make_module()
    got = names(zs.find_func(m, NAMES))
    # Base.fit; A.fit (inherited), A.transform, then A's namespace (Inner);
    # B: only the static method passes; sub walks on to A again (pairs again, namespace not again)
    assert got == [("Base", "fit"), ("A", "fit"), ("A", "transform"), ("Inner", "fit_transform"),
                   ("B", "transform"), ("A", "fit"), ("A", "transform")]


def test_walk_is_lazy_and_marks_history(zs):
    m = make_module()
    history = set()
    gen = zs.find_func(m, NAMES, history)
    assert history == set()  # nothing before the first request
    first = next(gen)
    assert first == (m.Base, "fit") and first[1] is NAMES[0]
    assert history == {m}
    rest = list(gen)
    assert m.A in history and m.sub in history and m._Hidden not in history
    assert list(zs.find_func(m, NAMES, history)) == []  # walked before: nothing
    assert rest


@pytest.mark.parametrize(
    "start, exc",
    [(42, AttributeError), ([1], TypeError)],  # no namespace; unhashable
)
def test_walk_errors(zs, start, exc):
    history = set()
    gen = zs.find_func(start, NAMES, history)
    with pytest.raises(exc):
        next(gen)
    if exc is AttributeError:
        assert 42 in history


def test_non_text_method_name_and_empty_names(zs):
    m = make_module()
    with pytest.raises(TypeError):
        list(zs.find_func(m, [1]))
    h = set()
    assert list(zs.find_func(m, [], h)) == []
    assert {m, m.A, m.Base, m.B, m.sub, m.A.Inner} <= h


def test_namespace_changed_during_walk(zs):
    m = make_module()
    gen = zs.find_func(m, NAMES)
    next(gen)
    m.added = 1
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        list(gen)


class FakePandas:
    def __init__(self):
        self.calls = []

    def wrap_pd_call(self, klass, fname, **kw):
        self.calls.append((klass.__name__, fname, kw))


def test_wrap_fit_depth_rule_and_history(zs, monkeypatch):
    fake = FakePandas()
    monkeypatch.setattr(zs, "zut_pandas", fake)
    m = types.ModuleType("mymod")

    class L:
        def fit(self, X): return self
        def transform(self, X): return X
        def fit_transform(self, X): return X

    m.L = L
    assert zs.wrap_fit(m) is None
    assert fake.calls == [("L", "fit", {}), ("L", "transform", {}), ("L", "fit_transform", {"depth": 0})]
    zs.wrap_fit(m)
    assert len(fake.calls) == 3
    with pytest.raises(TypeError):
        zs.wrap_fit(module=m)


def test_import_action_and_sweep(zs, monkeypatch):
    fake = FakePandas()
    monkeypatch.setattr(zs, "zut_pandas", fake)
    seen = []
    monkeypatch.setattr(zs, "wrap_fit", lambda mod: seen.append(mod.__name__))
    m = types.ModuleType("sklearnish.thing")
    other = types.ModuleType("mysklearn")
    assert zs.zut_sklearn_import_action(m) is m and seen == ["sklearnish.thing"]
    assert zs.zut_sklearn_import_action(other) is other and seen == ["sklearnish.thing"]
    monkeypatch.setattr(zs, "_prefix_list", [])
    nameless = object()
    assert zs.zut_sklearn_import_action(nameless) is nameless  # __name__ never read

    import sys
    monkeypatch.setitem(sys.modules, "zzprefix_a", types.ModuleType("zzprefix_a"))
    seen.clear()
    zs.add_fit_targets(["zzprefix", "zzpre"])
    assert seen == ["zzprefix_a", "zzprefix_a"]
    # a NameError inside wrap_fit is dropped for that pair only
    def boom(mod):
        raise NameError("x")
    monkeypatch.setattr(zs, "wrap_fit", boom)
    assert zs.add_fit_targets(["zzprefix"]) is None
    with pytest.raises(TypeError):
        zs.add_fit_targets([3])


def test_start_up_wraps_learners_and_train_test_split(pyjson):
    got = pyjson(
        """
        import json
        from zut_instr import zut_sklearn, tape
        import numpy as np
        from sklearn import model_selection
        from sklearn.linear_model import LinearRegression
        import sklearn.preprocessing as pre  # imported later: reached through the import action
        T = tape._traces["<main>"]
        T.clear()
        X = np.arange(10.0).reshape(5, 2); y = np.arange(5.0)
        parts = model_selection.train_test_split(X, y, test_size=0.4, random_state=0)
        LinearRegression().fit(X, y)
        pre.StandardScaler().fit_transform(X)
        names = [r[1] for r in T if r[0] == "call"]
        print(json.dumps([tape.is_registered(model_selection, "train_test_split"), len(parts), names,
                          zut_sklearn._prefix_list]))
        """
    )
    registered, nparts, names, prefixes = got
    assert registered is True and nparts == 4
    assert "train_test_split" in names and "fit" in names and "fit_transform" in names
    assert names.index("fit_transform") > names.index("fit")
    assert prefixes == ["sklearn", "pyspark", "tensorflow", "keras", "xgboost", "lightgbm", "pytorch"]
