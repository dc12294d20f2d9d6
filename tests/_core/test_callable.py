"""The native function-like callable type (checked through callables tape makes)."""
import copy
import functools
import gc
import inspect
import types
import weakref

import pytest

from zut_instr import dependency, tape


def make_callable(result="r"):
    """A native callable: the composite of try_one, whose alternative returns `result`."""
    return tape.try_one(lambda orig, *a, **k: (result, orig, a, k))


def test_is_a_routine_not_a_python_function():
    f = make_callable()
    assert inspect.isroutine(f)
    assert not isinstance(f, types.FunctionType)
    assert not hasattr(type(f), "__set__")
    assert f.__qualname__ == "try_one.<locals>.composite_func"
    assert f.__name__ == "composite_func"
    assert f.__module__ == "zut_instr.tape"
    assert repr(f).startswith("<function try_one.<locals>.composite_func at 0x")


def test_binds_like_a_function_on_a_class():
    f = make_callable()

    class C:
        m = f

    c = C()
    # instance -> bound method with the instance first; class -> the callable itself
    assert c.m(1, k=2) == ("r", c, (1,), {"k": 2})
    assert C.m is f
    bound = c.m
    assert isinstance(bound, types.MethodType) and bound.__self__ is c
    assert C.__dict__["m"].__get__(None, C) is f


def test_settable_names_dict_and_wraps():
    f = make_callable()
    f.__name__ = "n"
    f.__qualname__ = "Q.n"
    f.__module__ = "mod"
    f.__doc__ = "doc text"
    f.custom = 5
    assert (f.__name__, f.__qualname__, f.__module__, f.__doc__) == ("n", "Q.n", "mod", "doc text")
    assert f.__dict__ == {"custom": 5}
    with pytest.raises(TypeError):
        f.__name__ = 3

    def target(a, b=1):
        """target doc"""

    functools.update_wrapper(f, target)
    assert f.__wrapped__ is target
    assert f.__name__ == "target" and f.__doc__ == "target doc"
    # functools.wraps applied to the native callable (as a decorator library does)
    g = functools.wraps(make_callable())(lambda *a: a)
    assert g.__qualname__ == "try_one.<locals>.composite_func"


def test_signature():
    f = make_callable()
    assert str(inspect.signature(f)) == "(*args, **kwargs)"

    class C:
        m = f

    assert str(inspect.signature(C().m)) == "(*args, **kwargs)"
    f.__signature__ = inspect.Signature([inspect.Parameter("x", inspect.Parameter.POSITIONAL_OR_KEYWORD)])
    assert str(inspect.signature(f)) == "(x)"
    del f.__signature__
    assert str(inspect.signature(f)) == "(*args, **kwargs)"

    def target(a, *, b):
        pass

    g = make_callable()
    g.__wrapped__ = target  # followed, as for a functools.wraps wrapper
    assert str(inspect.signature(g)) == "(a, *, b)"
    h = make_callable()
    h.__text_signature__ = "(p, q=1)"
    assert str(inspect.signature(h)) == "(p, q=1)"


def test_weakref_and_cycle_collection():
    f = make_callable()
    r = weakref.ref(f)
    f.self_ref = f  # a cycle through the instance dict
    del f
    gc.collect()
    assert r() is None


def test_deep_recursion_raises_recursion_error():
    class M:
        def f(self):
            return 1

    # With ignore_depth the replacement runs on every call, so it recurses through the wrapper.
    tape.redefine(M, "f", lambda orig, self: self.f(), ignore_depth=True)
    with pytest.raises(RecursionError):
        M().f()


def test_long_chain_is_freed_without_crashing():
    c = make_callable()
    for _ in range(200_000):
        c = tape.try_one(c)
    del c
    gc.collect()


def test_a_wrapper_hashes_and_compares_as_what_it_wraps():
    def target():
        pass

    inner, outer, other = make_callable(), make_callable(), make_callable()
    functools.update_wrapper(inner, target)
    outer.__wrapped__ = inner                  # followed through wrappers of the same type
    assert inner == target and outer == target and target == outer and outer == inner
    assert hash(inner) == hash(outer) == hash(target)
    assert {target: "found"}[outer] == "found"
    assert outer != other and other == other and hash(other) != hash(outer)
    assert not (outer != target)
    loop = make_callable()
    loop.__wrapped__ = loop                    # a cycle: compared by identity, no endless walk
    assert hash(loop) == hash(loop) and loop == loop and loop != other


def test_a_class_can_be_shown_to_isinstance():
    f = make_callable()
    assert f.__class__ is type(f)
    f.__class__ = int
    assert isinstance(f, int) and type(f) is not int and f.__class__ is int
    assert f(1) == ("r", 1, (), {})            # still the same callable
    with pytest.raises(TypeError):
        f.__class__ = 3
    del f.__class__
    assert f.__class__ is type(f) and not isinstance(f, int)
    # the shown class is held by the instance dict, which the cycle collector sees
    cls = type("Shown", (), {})
    f.__class__ = cls
    ref = weakref.ref(cls)
    cls.loop = f
    del cls, f
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("make", [make_callable, lambda: dependency.reset_pc], ids=["wrapper", "native"])
def test_copies_are_the_callable_itself(make):
    # as for a Python function: copy and deepcopy give the same object, also
    # inside a structure that is itself copied
    f = make()
    assert copy.copy(f) is f and copy.deepcopy(f) is f
    held = {"f": f, "fs": [f, 1]}
    copied = copy.deepcopy(held)
    assert copied == held and copied["fs"] is not held["fs"]
    assert copied["f"] is f and copied["fs"][0] is f
