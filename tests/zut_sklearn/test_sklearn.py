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

    L.__module__ = "mymod.learners"  # a class of the walked module's own package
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


def test_one_text_is_one_prefix(zs, monkeypatch):
    import sys
    seen = []
    monkeypatch.setattr(zs, "wrap_fit", lambda mod: seen.append(mod.__name__))
    for name in ("zzprefix_a", "zebra_mod", "pfx_mod"):
        monkeypatch.setitem(sys.modules, name, types.ModuleType(name))
    assert zs.add_fit_targets("zzprefix") is None  # not the prefixes "z", "p", "r", ...
    assert seen == ["zzprefix_a"]
    seen.clear()
    monkeypatch.setattr(zs, "_prefix_list", "zzprefix")  # the import action reads it alike
    for name in ("zzprefix.x", "zebra"):
        m = types.ModuleType(name)
        assert zs.zut_sklearn_import_action(m) is m
    assert seen == ["zzprefix.x"]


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


# ---- learner classes only

def learner_class(module_name):
    cls = type("L", (), {"fit": lambda self, X: self, "__module__": module_name})
    return cls


@pytest.mark.parametrize("walked, class_module, wrapped", [
    ("holder", "sklearn.linear_model._base", True),   # a learner prefix
    ("holder", "xgboost.sklearn", True),
    ("holder", "holder.models", True),                # the walked module's own package
    ("holder.sub", "holder", True),
    ("holder", "scipy.stats._distn_infrastructure", False),  # another library reached through an alias
    ("holder", "holderx", False),
    ("holder", None, False),
])
def test_only_learner_classes_are_wrapped(zs, monkeypatch, walked, class_module, wrapped):
    fake = FakePandas()
    monkeypatch.setattr(zs, "zut_pandas", fake)
    m = types.ModuleType(walked)
    m.L = learner_class(class_module)
    zs.wrap_fit(m)
    assert fake.calls == ([("L", "fit", {})] if wrapped else [])


def test_library_aliases_stay_unwrapped_after_start_up(pyjson):
    got = pyjson(
        """
        import json
        import scipy.stats
        from zut_instr import zut_sklearn, tape
        import sklearn.linear_model, sklearn.model_selection, sklearn.utils.fixes
        import inspect
        rv = scipy.stats.rv_continuous
        print(json.dumps([inspect.isfunction(rv.fit), tape.is_registered(type(scipy.stats.norm), "fit"),
                          tape.is_registered(sklearn.linear_model.LinearRegression, "fit")]))
        """
    )
    assert got == [True, False, True]


# ---- odd entries of sys.modules

# the entry, and what the import action's debug line names
ODD_ENTRIES = {
    "none": ("None", None),
    "object": ("type('Odd', (), {})()", "Odd object"),
    "walk_raises": ("bad_walk()", "unhashable type: 'Meta'"),
}


@pytest.mark.parametrize("kind", sorted(ODD_ENTRIES))
def test_odd_modules_never_break_an_import(pyjson, kind):
    got = pyjson(
        """
        import json, logging, sys, types

        class Meta(type):
            __hash__ = None  # its classes cannot enter the walk's history

        def bad_walk():
            m = types.ModuleType("sklearn_zz_mod")
            m.Learner = Meta("Learner", (), {"fit": lambda self, X: self})
            return m

        lines = []
        class Keep(logging.Handler):
            def emit(self, record):
                lines.append(record.getMessage())

        from zut_instr import zut_logging
        zut_logging.logger.setLevel(logging.DEBUG)
        zut_logging.logger.addHandler(Keep())
        sys.modules["sklearn_zz_early"] = %(entry)s
        sys.modules[12] = types.ModuleType("numbered")  # a key that is not a name
        from zut_instr import zut_sklearn  # the sweep of the loaded modules
        assert zut_sklearn.add_fit_targets(["sklearn_zz"]) is None  # the tracking road
        imported = None
        if %(entry)s is not None:
            sys.modules["sklearn_zz_late"] = %(entry)s
            import sklearn_zz_late  # the import action
            imported = sklearn_zz_late is sys.modules["sklearn_zz_late"]
        print(json.dumps([imported, [l for l in lines if l.startswith("zut_sklearn: skipped")]]))
        """ % {"entry": ODD_ENTRIES[kind][0]}
    )
    imported, skipped = got
    assert imported is (None if kind == "none" else True)
    assert any("'sklearn_zz_early'" in line for line in skipped)
    assert any("skipped 12: not a module name" in line for line in skipped)
    late = ODD_ENTRIES[kind][1]
    if late:
        assert any(late in line for line in skipped if "sklearn_zz_early" not in line)


def test_import_action_logs_and_returns_the_module_when_the_walk_fails(zs, monkeypatch):
    def boom(mod):
        raise RuntimeError("walk failed")
    monkeypatch.setattr(zs, "wrap_fit", boom)
    m = types.ModuleType("sklearn_zz_fails")
    assert zs.zut_sklearn_import_action(m) is m
    odd = object()
    assert zs.zut_sklearn_import_action(odd) is odd
    # a failure outside the Exception family still passes through
    monkeypatch.setattr(zs, "wrap_fit", lambda mod: (_ for _ in ()).throw(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        zs.zut_sklearn_import_action(m)


# ---- conditional methods

def test_conditional_methods_keep_their_answers(pyjson):
    got = pyjson(
        """
        import json
        import numpy as np
        from zut_instr import zut_sklearn, tape
        from sklearn.pipeline import Pipeline, make_pipeline
        from sklearn.linear_model import LogisticRegression
        from sklearn.preprocessing import StandardScaler
        from sklearn.decomposition import PCA
        from sklearn.model_selection import GridSearchCV
        X = np.random.RandomState(0).rand(30, 3); y = (X[:, 0] > 0.5).astype(int)
        clf = make_pipeline(StandardScaler(), LogisticRegression())
        search = GridSearchCV(LogisticRegression(), {"C": [1.0]}, cv=2)
        before = [hasattr(clf, "transform"), hasattr(search, "transform")]
        clf.fit(X, y); search.fit(X, y)
        after = [hasattr(clf, "transform"), hasattr(search, "transform")]
        reducer = make_pipeline(StandardScaler(), PCA(2)).fit(X)
        T = tape._traces["<main>"]
        T.clear()
        shape = list(reducer.transform(X).shape)
        print(json.dumps([before, after, hasattr(reducer, "transform"), shape, [r[1] for r in T],
                          tape.is_registered(Pipeline, "transform")]))
        """
    )
    before, after, reducer_has, shape, names, registered = got
    assert before == [False, False] and after == [False, False]
    assert reducer_has is True and shape == [30, 2]
    assert names == ["transform"] and registered is True


def test_available_if_keeps_working_once_wrapped(zs):
    from sklearn.utils.metaestimators import available_if
    from zut_instr import tape

    m = types.ModuleType("sklearn_zz_cond")

    class Cond:
        def __init__(self, ok):
            self.ok = ok

        @available_if(lambda self: self.ok)
        def transform(self, X):
            return [x * 2 for x in X]

    Cond.__module__ = "sklearn_zz_cond"
    m.Cond = Cond
    zs.wrap_fit(m)
    assert tape.is_registered(Cond, "transform")
    assert not hasattr(Cond(False), "transform")
    with pytest.raises(AttributeError):
        Cond(False).transform
    trace = tape._traces["<main>"]
    trace.clear()
    assert Cond(True).transform([1, 2]) == [2, 4]
    assert [r[1] for r in trace] == ["transform"]
    trace.clear()


# ---- copies of wrapped functions

CLONE_PROGRAM = """
    import copy, json, sys
    if sys.argv[1] == "on":
        from zut_instr import zut_numpy, zut_sklearn
    import numpy as np
    from sklearn.base import clone
    from sklearn.preprocessing import FunctionTransformer
    t = clone(FunctionTransformer(np.log))
    X = np.array([[1.0, 2.0], [3.0, 4.0]])
    print(json.dumps({"wrapped": type(np.log).__name__, "kept": t.func is np.log,
                      "out": t.fit_transform(X).tolist(),
                      "deep": copy.deepcopy({"f": [np.log]})["f"][0] is np.log}))
"""


def test_clone_of_a_transformer_holding_a_wrapped_function(pyjson):
    # clone deep-copies the function and insists on getting the same object back
    plain = pyjson(CLONE_PROGRAM, args=["off"])
    instrumented = pyjson(CLONE_PROGRAM, args=["on"])
    assert instrumented.pop("wrapped") == "zut_function" and plain.pop("wrapped") == "ufunc"
    assert instrumented == plain
    assert plain["kept"] and plain["deep"]
