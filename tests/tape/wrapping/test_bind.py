import functools
import gc
import inspect
import weakref

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape


def reference(func, /, *args, **kwargs):
    """The binding as the standard library makes it."""
    try:
        sig = inspect.signature(func)
    except ValueError:
        return {**kwargs, **dict(enumerate(args))}
    return tape.expand_var_positional(dict(sig.bind(*args, **kwargs).arguments), sig)


def full(a, b=2, *rest, c, **kw):
    pass


def posonly(a, b, /, c=3, *args, d, e=5, **kw):
    pass


def kwonly(*, x, y=1):
    pass


def only_varargs(*args, **kwargs):
    pass


def func_param(func):
    pass


class Thing:
    def method(self, x, y=2, *more):
        pass

    @classmethod
    def cls_method(cls, x):
        pass

    @staticmethod
    def static(x, *, k=0):
        pass

    def __call__(self, q, **kw):
        pass


@functools.wraps(full)
def decorated(*args, **kwargs):
    pass


CALLS = [
    (full, (1, 5, 6, 7), {"c": 3, "d": 4}),
    (full, (1,), {"c": 3}),
    (full, (), {"a": 1, "c": 3}),
    (full, (1,), {}),                       # missing c
    (full, (1, 2), {"b": 3, "c": 1}),       # multiple values for b
    (posonly, (1, 2, 3, 4, 5), {"d": 6, "z": 7}),
    (posonly, (1, 2), {"d": 1, "a": 9}),    # a positional-only name goes into **kw
    (posonly, (1,), {"b": 2, "d": 1}),      # b given as keyword: error
    (kwonly, (), {"x": 1}),
    (kwonly, (1,), {}),                     # too many positional arguments
    (kwonly, (), {"x": 1, "nope": 2}),      # unexpected keyword
    (only_varargs, (), {}),
    (only_varargs, (1, 2), {"k": 3}),
    (func_param, (), {"func": 1}),
    (Thing().method, (1,), {}),
    (Thing().method, (1, 2, 3, 4), {}),
    (Thing().method, (), {"self": 1, "x": 2}),
    (Thing.cls_method, (1,), {}),
    (Thing.static, (1,), {"k": 2}),
    (Thing(), (1,), {"z": 2}),
    (decorated, (1, 2, 3), {"c": 4}),
    (functools.partial(full, 1, c=2), (3, 4), {}),
    (len, ([],), {}),
    (len, (), {"obj": []}),
    (pd.DataFrame, ({"a": [1]},), {"copy": True}),
    (np.add, (1, 2), {"out": None}),        # no signature: keywords first, then positions
    (max, (1, 2), {}),
    (pd.DataFrame.drop, (pd.DataFrame({"a": [1]}), "a"), {"axis": 1}),   # a __signature__ set by a decorator
    (pd.DataFrame.drop, (pd.DataFrame({"a": [1]}), "a", 1), {}),
    (pd.read_csv, ("x.csv",), {"sep": ";"}),
    (np.sum, ([1],), {"axis": 0}),                                         # followed through __wrapped__
    (np.concatenate, ([[1]],), {"axis": 0}),
    (pd.DataFrame({"a": [1]}).merge, (pd.DataFrame({"a": [1]}),), {"on": "a"}),
    ([].append, (1,), {}),                                                  # built-in methods of instances
    ([1].append, (), {"object": 2}),
    ("x".replace, ("a", "b"), {}),
    ({}.get, ("k",), {}),
    (dict.fromkeys, ("ab",), {}),
    (np.zeros(2).sum, (), {"axis": 0}),                                     # no text signature
    (np.zeros(2).reshape, (2, 1), {}),
]


@pytest.mark.parametrize("func, args, kwargs", CALLS)
def test_bind_args_matches_signature_bind(func, args, kwargs):
    try:
        expected = reference(func, *args, **kwargs)
    except TypeError as e:
        with pytest.raises(TypeError) as ours:
            tape.bind_args(func, *args, **kwargs)
        assert str(ours.value) == str(e)
        return
    for _ in range(2):                      # a second call goes through the cached table
        got = tape.bind_args(func, *args, **kwargs)
        assert got == expected
        assert list(got) == list(expected)


def test_documented_example():
    got = tape.bind_args(full, 1, 5, 6, 7, c=3, d=4)
    assert list(got.items()) == [("a", 1), ("b", 5), ("rest#0", 6), ("rest#1", 7), ("c", 3), ("kw", {"d": 4})]
    assert list(tape.bind_args(full, 1, c=3)) == ["a", "c"]


def test_values_are_the_arguments_themselves():
    obj = object()
    assert tape.bind_args(full, obj, c=obj)["a"] is obj


def test_callable_without_signature_keeps_call_order():
    got = tape.bind_args(np.add, "x", "y", out="o")
    assert list(got.items()) == [("out", "o"), (0, "x"), (1, "y")]


def test_errors():
    with pytest.raises(TypeError):
        tape.bind_args()
    with pytest.raises(TypeError, match="is not a callable object"):
        tape.bind_args(5, 1)


def test_cache_follows_changes_of_the_function():
    def f(a, b=1):
        pass

    assert tape.bind_args(f, 1) == {"a": 1}
    f.__defaults__ = None
    with pytest.raises(TypeError, match="missing a required argument: 'b'"):
        tape.bind_args(f, 1)

    def g(x, *ys):
        pass

    f.__code__ = g.__code__
    assert tape.bind_args(f, 1, 2) == {"x": 1, "ys#0": 2}
    f.__signature__ = inspect.Signature([inspect.Parameter("only", inspect.Parameter.KEYWORD_ONLY)])
    assert tape.bind_args(f, only=3) == {"only": 3}

    def h(*, k=1):
        pass

    assert tape.bind_args(h) == {}
    del h.__kwdefaults__["k"]                 # changed in place
    with pytest.raises(TypeError, match="missing a required argument: 'k'"):
        tape.bind_args(h)


def test_cache_does_not_keep_functions_alive():
    def make():
        return lambda a, b=0: None

    f = make()
    tape.bind_args(f, 1)
    ref = weakref.ref(f)
    del f
    gc.collect()
    assert ref() is None


def test_cache_does_not_keep_bound_instances_alive():
    class C:
        def m(self, x):
            pass

    obj = C()
    tape.bind_args(obj.m, 1)
    ref = weakref.ref(obj)
    del obj
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("argnames, expected", [
    (None, (None, None, None)),
    ([], ([], None, None)),
    (["x", "*rest", "**kw"], (["x"], "rest", "kw")),
    (["**a", "**b"], ([], None, "b")),
])
def test_split_args_kwargs(argnames, expected):
    assert tape.split_args_kwargs(argnames) == expected


def test_split_args_kwargs_returns_the_falsy_list_itself():
    names = []
    assert tape.split_args_kwargs(names)[0] is names


def test_update_argdic():
    d = {"r": (5, 6), "k": {"x": 1, 2: "two"}}
    assert tape.update_argdic(d, "r", "k") is d
    assert list(d.items()) == [("r", (5, 6)), ("k", {"x": 1, 2: "two"}), ("r.0", 5), ("r.1", 6),
                               ("k.x", 1), ("k.2", "two")]
    same = {"a": 1}
    assert tape.update_argdic(same, None, "") == {"a": 1}
    partial = {"r": [1]}
    with pytest.raises(KeyError):
        tape.update_argdic(partial, "r", "missing")
    assert partial == {"r": [1], "r.0": 1}


def test_update_argdic_keeps_the_place_of_an_existing_key():
    d = {"r.1": "old", "r": ["a", "b"]}
    tape.update_argdic(d, "r", None)
    assert list(d.items()) == [("r.1", "b"), ("r", ["a", "b"]), ("r.0", "a")]


def test_expand_var_positional():
    sig = inspect.signature(full)
    assert tape.expand_var_positional({"a": 1, "rest": (2, 3)}, sig) == {"a": 1, "rest#0": 2, "rest#1": 3}
    assert tape.expand_var_positional({"rest": [2]}, sig) == {"rest": [2]}
    with pytest.raises(KeyError):
        tape.expand_var_positional({"nope": 1}, sig)


def test_callables_carrying_their_own_signature():
    class Carrier:
        def __call__(self, *args, **kwargs):
            pass

    c = Carrier()
    c.__signature__ = inspect.Signature([
        inspect.Parameter("a", inspect.Parameter.POSITIONAL_OR_KEYWORD),
        inspect.Parameter("rest", inspect.Parameter.VAR_POSITIONAL),
        inspect.Parameter("kw", inspect.Parameter.VAR_KEYWORD)])
    for _ in range(2):
        assert tape.bind_args(c, 1, 2, x=3) == {"a": 1, "rest#0": 2, "kw": {"x": 3}}
    with pytest.raises(TypeError, match="missing a required argument: 'a'"):
        tape.bind_args(c)
    c.__signature__ = None                   # no signature of its own: the class's __call__ counts
    assert tape.bind_args(c, 1, y=2) == {"args#0": 1, "kwargs": {"y": 2}}
    c.__signature__ = "not a signature"      # inspect.signature refuses it: the fallback binding
    assert tape.bind_args(c, 1, y=2) == {"y": 2, 0: 1}


def test_a_non_callable_with_a_signature_attribute_is_refused():
    class NotCallable:
        __signature__ = inspect.signature(lambda a: None)

    with pytest.raises(TypeError, match="is not a callable object"):
        tape.bind_args(NotCallable(), 1)


def test_class_tables_follow_changes_of_the_class():
    class Base:
        def __init__(self, a, b=1):
            pass

    class Child(Base):
        pass

    for _ in range(2):
        assert tape.bind_args(Child, 1) == {"a": 1}
    Base.__init__.__defaults__ = None                       # the function changed in place
    with pytest.raises(TypeError, match="missing a required argument: 'b'"):
        tape.bind_args(Child, 1)

    def init(self, x, *more):
        pass

    Base.__init__ = init                                    # a base class changed
    assert tape.bind_args(Child, 1, 2) == {"x": 1, "more#0": 2}

    def new(cls, q):
        return object.__new__(cls)

    Child.__new__ = new                                     # the class itself changed
    assert tape.bind_args(Child, 5) == {"q": 5}
    Child.__signature__ = inspect.signature(lambda z=0: None)
    assert tape.bind_args(Child, z=3) == {"z": 3}


def test_class_tables_follow_the_metaclass():
    class Meta(type):
        pass

    class K(metaclass=Meta):
        def __init__(self, a):
            pass

    assert tape.bind_args(K, 1) == {"a": 1}

    def call(cls, *items, **options):
        return None

    Meta.__call__ = call
    assert tape.bind_args(K, 1, 2) == {"items#0": 1, "items#1": 2}
    assert K(1, 2) is None


@pytest.mark.parametrize("cls, args, kwargs", [
    (pd.DataFrame, ({"a": [1]},), {"copy": True}), (pd.Series, ([1],), {"name": "n"}), (dict, (), {"a": 1}),
    (int, ("3",), {}), (list, ([1],), {}), (object, (), {}), (type, ("N", (), {}), {}),
])
def test_library_classes(cls, args, kwargs):
    for _ in range(2):
        assert tape.bind_args(cls, *args, **kwargs) == reference(cls, *args, **kwargs)


def test_class_cache_does_not_keep_classes_alive():
    def make():
        class Dyn:
            def __init__(self, a):
                super().__init__()

        return Dyn

    cls = make()
    assert tape.bind_args(cls, 1) == {"a": 1}
    ref = weakref.ref(cls)
    del cls
    gc.collect()
    assert ref() is None
