"""wrap: the generic recording wrapper."""
import json
import logging

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape, zut_config
from wrap_helpers import module_with


@pytest.fixture
def recover(monkeypatch):
    def set_recover(value):
        monkeypatch.setattr(zut_config, "ZUT_RECOVER_EXCEPTION", value)

    return set_recover


def add(a, b=2):
    return a + b


def boom(x):
    raise ValueError("boom")


class Small:
    def __init__(self, v=1):
        self.v = v

    def method(self, k):
        return self.v + k

    @property
    def prop(self):
        return self.v * 10

    @prop.setter
    def prop(self, value):
        self.v = value

    @property
    def readonly(self):
        return "ro"


def test_function_branch_markers_and_counter():
    m = module_with(add=add)
    pc = tape._pc
    tape.wrap(m, "add")
    w = m.add
    assert m.__zut__orig__add is add and w.__orig__func__ is add
    assert w.__qualname__ == "wrap.<locals>.<lambda>" and w.__name__ == "add" and w.__wrapped__ is add
    assert w.__module__ == "zut_instr.tape"
    assert m.add(1, b=3) == 4
    assert tape._pc == pc + 1 and tape.depth_wrap == 0


def test_f_given_as_callable():
    m = module_with()
    tape.wrap(m, add)
    assert m.add.__orig__func__ is add and m.__zut__orig__add is add
    assert m.add(1) == 3


def test_method_branch_binds_instance():
    seen = []
    tape.wrap(Small, "method", action=lambda ad, ar, r: (seen.append(dict(ad)), r)[1])
    s = Small(5)
    assert s.method(2) == 7
    assert seen == [{"self": s, "k": 2}]
    assert Small.__zut__orig__method.__name__ == "method"


def test_property_branch():
    class P(Small):
        prop = Small.prop
        readonly = Small.readonly

    seen = []
    act = lambda ad, ar, r: (seen.append((dict(ad), r)), r)[1]
    tape.wrap(P, "prop", action=act)
    tape.wrap(P, "readonly", action=act)
    p = P(2)
    assert p.prop == 20 and seen[-1] == ({"self": p}, 20)
    p.prop = 4
    assert p.v == 4 and seen[-1] == ({"self": p, "value": 4}, None)
    assert type(P.prop) is property and not hasattr(P.prop, "__orig__func__")
    assert P.__zut__orig__prop is Small.prop
    with pytest.raises(AttributeError):
        del p.prop
    with pytest.raises(AttributeError, match="can't set attribute"):
        p.readonly = 1


def test_descriptor_branch_on_an_ndarray_subclass():
    class Arr(np.ndarray):
        pass

    seen = []
    tape.wrap(Arr, "shape", action=lambda ad, ar, r: (seen.append(sorted(ad)), r)[1])
    a = np.zeros(4).view(Arr)
    pc = tape._pc
    assert a.shape == (4,)
    a.shape = (2, 2)
    assert a.shape == (2, 2) and np.zeros(3).shape == (3,)
    assert seen == [["self"], ["self", "val"], ["self"]]
    assert tape._pc == pc + 3
    assert type(Arr.__dict__["shape"]) is property


def test_real_pandas_method_and_property(recording):
    class Frame(pd.DataFrame):
        pass

    tape.wrap_call(Frame, "head")
    tape.wrap_call(Frame, "values")
    df = Frame({"a": [1, 2, 3]})
    recording.clear()  # a patched pandas records the construction
    assert len(df.head(2)) == 2
    np.testing.assert_array_equal(df.values, [[1], [2], [3]])
    head, values = recording.records()
    assert head[0:2] == ["call", "head"]
    assert head[5][0]["type"].endswith("Frame'>") and head[5][0]["shape"] == [2, 1]
    assert values[0:2] == ["call", "values"] and values[5][0]["type"] == "<class 'numpy.ndarray'>"
    assert values[7] == head[7] + 1


def test_pass_through_under_the_guard(recording, caplog):
    calls = []

    def hook(*a):
        calls.append(a)
        return a[-1]

    received = []
    m = module_with(f=lambda *a, **k: received.append((a, k)) or "res")
    tape.wrap(m, "f", action=hook, mkret=hook, ensure=hook)
    pc = tape._pc
    arg = object()
    with caplog.at_level(logging.DEBUG, logger="zut_instr.zut_logging"):
        res = tape.without_instr(lambda _: m.f(arg, k=arg))
    assert res == "res" and received[0][0][0] is arg and received[0][1]["k"] is arg
    assert calls == [] and tape._pc == pc and recording.lines() == []
    msgs = [r.getMessage() for r in caplog.records]
    assert len(msgs) == 1 and msgs[0].startswith("new_func_wrapper: ")


def test_hook_order_and_values():
    log = []
    m = module_with(f=lambda a, b: (log.append(("call", a, b)), a + b)[1])

    def mkargdic(ad):
        log.append(("mkargdic", dict(ad)))
        return ad

    def mkargs(ad, args, kwargs):
        log.append(("mkargs", list(args), dict(kwargs)))
        return [10], {"b": 20}

    def mkret(ad, r):
        log.append(("mkret", r))
        return r + 1

    def action(ad, ar, r):
        log.append(("action", dict(ad), ar, r, tape.depth_wrap))
        return r + 1

    def ensure(ad, ar, r):
        log.append(("ensure", r))
        return r + 1

    pc = tape._pc
    tape.wrap(m, "f", action=action, mkargdic=mkargdic, mkargs=mkargs, mkret=mkret, ensure=ensure)
    assert m.f(1, b=2) == 33
    assert [entry[0] for entry in log] == ["mkargdic", "mkargs", "call", "mkret", "action", "ensure"]
    assert log[0] == ("mkargdic", {"a": 1, "b": 2})
    assert log[1] == ("mkargs", [1], {"b": 2})
    assert log[2] == ("call", 10, 20)
    assert log[4] == ("action", {"a": 1, "b": 2}, {}, 31, 1)
    assert tape._pc == pc + 1


@pytest.mark.parametrize(
    "installed_hook, recover_at_call, expect",
    [
        (True, True, "recovered"),
        (True, False, "raises"),
        (False, True, "raises"),
    ],
)
def test_recovery(recording, recover, installed_hook, recover_at_call, expect):
    seen = {}

    def onexception(ad, ar, exc, func, *args, **kwargs):
        import sys

        seen.update(exc=exc, func=func, args=args, kwargs=kwargs, handled=sys.exc_info()[1])
        return "substitute"

    def action(ad, ar, r):
        seen["action"] = r
        return r

    m = module_with(boom=boom)
    tape.wrap(m, "boom", action=action, mkret=lambda ad, r: "mkret", onexception=onexception if installed_hook else None)
    recover(recover_at_call)
    pc = tape._pc
    if expect == "raises":
        with pytest.raises(ValueError, match="boom"):
            m.boom(1)
        assert tape._pc == pc and recording.lines() == [] and "action" not in seen
    else:
        assert m.boom(1) == "substitute"
        assert seen["func"] is boom and seen["args"] == (1,) and seen["handled"] is seen["exc"]
        assert seen["action"] == "substitute"  # mkret is not applied to the substitute
        assert tape._pc == pc + 1
        assert recording.texts() == ["onexception in call_orig_func: ValueError('boom')"]
    assert tape.depth_wrap == 0


def test_base_exception_is_never_absorbed(recover):
    recover(True)

    def interrupted():
        raise KeyboardInterrupt

    m = module_with(f=interrupted)
    tape.wrap(m, "f", onexception=lambda *a, **k: "no")
    with pytest.raises(KeyboardInterrupt):
        m.f()
    assert tape.depth_wrap == 0


@pytest.mark.parametrize("bad", [(1,), (1, 2, 3), 5])
def test_mkargs_not_a_pair_is_a_failure_of_the_call(recover, bad):
    m = module_with(add=add)
    tape.wrap(m, "add", mkargs=lambda ad, a, k: bad, onexception=lambda ad, ar, exc, f, *a, **k: type(exc).__name__)
    recover(True)
    assert m.add(1) in ("ValueError", "TypeError")
    recover(False)
    with pytest.raises((ValueError, TypeError)):
        m.add(1)


def test_failures_outside_the_guarded_block_propagate(recover):
    recover(True)
    m = module_with(add=add)
    tape.wrap(m, "add", onexception=lambda *a, **k: "no")
    pc = tape._pc
    with pytest.raises(TypeError):
        m.add()  # the binding fails
    m2 = module_with(add=add)
    tape.wrap(m2, "add", action=lambda *a: 1 / 0, onexception=lambda *a, **k: "no")
    with pytest.raises(ZeroDivisionError):
        m2.add(1)
    assert tape._pc == pc and tape.depth_wrap == 0


def test_argnames():
    seen = []
    act = lambda ad, ar, r: (seen.append(dict(ad)), r)[1]
    m = module_with(u=np.negative, add=add)
    tape.wrap(m, "u", action=act, argnames=["x"])
    a = np.array([1])
    m.u(a)
    assert list(seen[-1]) == ["x"] and seen[-1]["x"] is a
    tape.wrap(m, "add", action=act, argnames=["x", "y", "z"])
    m.add(1, 5)
    assert seen[-1] == {"a": 1, "b": 5, "x": 1, "y": 5}


def test_plain_function_arguments_are_unwrapped():
    seen = []
    m = module_with(f=lambda *a: seen.append(a))

    def carrier():
        pass

    carrier.__orig__func__ = "unpatched"
    tape.wrap(m, "f")
    m.f(carrier, [carrier])
    assert seen[0][0] == "unpatched" and seen[0][1][0] is carrier


def test_depth_zero_records_nested_calls(recording):
    inner = module_with(g=lambda x: x + 1)
    tape.wrap_call(inner, "g")
    outer = module_with(f=lambda x: inner.g(x) * 2)
    tape.wrap_call(outer, "f", depth=0)
    assert outer.f(1) == 4
    g_rec, f_rec = recording.records()
    assert (g_rec[1], f_rec[1]) == ("g", "f") and f_rec[-1] == g_rec[-1] + 1


def test_depth_one_hides_nested_calls(recording):
    inner = module_with(g=lambda x: x + 1)
    tape.wrap_call(inner, "g")
    outer = module_with(f=lambda x: inner.g(x) * 2)
    tape.wrap_call(outer, "f")
    assert outer.f(1) == 4
    assert [r[1] for r in recording.records()] == ["f"]


def test_pre_repr_encoding_of_init(monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_PRE_REPR_ENCODING", True)

    class R:
        def __init__(self, v):
            self.v = v

        def __repr__(self):
            return f"R({getattr(self, 'v', '?')})"

        def get(self, k):
            return self.v

    seen = []
    act = lambda ad, ar, r: (seen.append(dict(ar)), r)[1]
    tape.wrap(R, "__init__", action=act)
    tape.wrap(R, "get", action=act)
    r = R([1])
    r.get("k")
    assert seen == [{"v": "[1]", "self": "R([1])"}, {"self": "R([1])", "k": "'k'"}]


def test_stacked_wraps():
    m = module_with(add=add)
    tape.wrap(m, "add")
    first = m.add
    tape.wrap(m, "add")
    assert m.add.__orig__func__ is first and m.__zut__orig__add is first
    pc = tape._pc
    assert m.add(1) == 3 and tape._pc == pc + 1


def test_missing_attribute_and_refusing_target():
    with pytest.raises(AttributeError):
        tape.wrap(module_with(), "missing")
    with pytest.raises(TypeError):
        tape.wrap(int, "bit_length")
    assert int.bit_length.__class__.__name__ == "method_descriptor"


def test_debug_messages(caplog):
    m = module_with(add=add)
    with caplog.at_level(logging.DEBUG, logger="zut_instr.zut_logging"):
        tape.wrap_call(m, "add")
        m.add(1)
    msgs = [r.getMessage() for r in caplog.records]
    assert msgs[0] == f"wrap_call: {m}, add, {add}"
    assert msgs[1] == f"wrap: {m}:{type(m)}, add, {add}"
    assert msgs[2].startswith(f"wrap: {m}, add, {add}, <function wrap.<locals>.<lambda> at 0x")
    assert msgs[3:] == [f"new_func_wrapper: {add}", f"call_orig_func: {add}", "action in wrap_call: add"]


def test_recovery_under_debug_writes_the_callee_traceback(recording, recover, monkeypatch):
    recover(True)
    monkeypatch.setattr(zut_config, "ZUT_DEBUG", True)
    m = module_with(boom=boom)
    tape.wrap(m, "boom", onexception=lambda *a, **k: "substitute")
    assert m.boom(1) == "substitute"
    texts = recording.texts()
    assert texts[0].endswith(": ValueError('boom')")
    assert texts[1] == "  :Traceback (most recent call last):"
    assert texts[-1] == "  :ValueError: boom" and all(t.startswith("  :") for t in texts[1:])
    assert any('in boom' in t for t in texts)


def test_pandas_calls_inside_a_recorded_call_are_not_recorded(py):
    out = py(
        """
        import io, json
        import pandas as pd
        from zut_instr import tape
        tape.wrap_call(pd.DataFrame, "describe")
        tape.wrap_call(pd.Series, "mean")
        tape.wrap_call(pd.Series, "std")
        s = io.StringIO()
        tape.add_output(s, "k")
        df = pd.DataFrame({"a": [1.0, 2.0, 4.0]})
        df.describe()            # uses Series.mean/std internally: one record
        df["a"].mean()           # called by the program: recorded
        repr(df)                 # pandas' own work, no wrapped call at rest
        print(json.dumps([json.loads(l)[1] for l in s.getvalue().splitlines()]), tape._pc)
        """
    ).stdout
    names, pc = out.strip().rsplit(" ", 1)
    assert json.loads(names) == ["describe", "mean"] and pc == "2"


def keyword_only_after(func):
    """A decorator that, as pandas' deprecation of positional arguments does,
    declares everything after the first parameter keyword-only yet accepts
    positions, with a warning."""
    import functools
    import inspect
    import warnings

    sig = inspect.signature(func)
    params = list(sig.parameters.values())
    kinds = [params[0]] + [p.replace(kind=inspect.Parameter.KEYWORD_ONLY) for p in params[1:]]

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        if len(args) > 1:
            warnings.warn("positional arguments are deprecated", FutureWarning)
        return func(*args, **kwargs)

    wrapper.__signature__ = sig.replace(parameters=kinds)
    return wrapper


@keyword_only_after
def scale(x, factor=1, offset=0):
    return x * factor + offset


def test_calls_the_signature_refuses_are_bound_and_recorded(recover):
    import warnings

    recover(False)
    seen = []
    m = module_with(scale=scale, add=add)
    act = lambda ad, ar, r: (seen.append(dict(ad)), r)[1]
    tape.wrap(m, "scale", action=act)
    tape.wrap(m, "add", action=act)
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        assert m.scale(2, 3, 1) == 7
    assert seen == [{"x": 2, "factor": 3, "offset": 1}]   # the undecorated function's names
    assert [x.category for x in w] == [FutureWarning]      # the callable's own warning, once
    with pytest.raises(TypeError):
        m.add(1, 2, 3, z=4)                                # no signature takes it: not recorded
    assert len(seen) == 1
    recover(True)
    m2 = module_with(add=add)
    tape.wrap(m2, "add", action=act, onexception=lambda *a, **k: "absorbed")
    with pytest.raises(TypeError):
        m2.add(1, 2, 3)                                    # the callable's own error is not absorbed
    assert len(seen) == 1


class _SignatureRaises:
    def __init__(self, exc):
        self.exc = exc

    @property
    def __signature__(self):
        raise self.exc

    def __call__(self, *args, **kwargs):
        return ("called", args, kwargs)


@pytest.mark.parametrize("exc", [ValueError("no signature"), TypeError("bad signature")])
def test_failing_signature_lookups_get_the_fallback_binding(exc):
    f = _SignatureRaises(exc)
    assert tape.bind_args(f, 1, 2, k=3) == {"k": 3, 0: 1, 1: 2}
    seen = []
    m = module_with(f=f)
    tape.wrap(m, "f", action=lambda ad, ar, r: (seen.append(dict(ad)), r)[1])
    assert m.f(1, k=3) == ("called", (1,), {"k": 3})
    assert seen == [{"k": 3, 0: 1}]


def test_wrappers_look_like_what_they_wrap():
    import inspect

    m = module_with(scale=scale, add=add)
    tape.wrap(m, "add")
    tape.wrap_call(m, "scale")
    tape.register_func(m, "scale")
    assert (m.add.__name__, m.scale.__name__) == ("add", "scale")
    assert m.scale.__qualname__ == "scale" and m.add.__qualname__ == "wrap.<locals>.<lambda>"
    assert m.scale.__orig__func__ is scale and m.scale.__wrapped__.__wrapped__ is scale
    assert inspect.signature(m.add) == inspect.signature(add)
    assert inspect.signature(m.scale) == inspect.signature(scale)
    assert m.scale == scale and {scale: 1}[m.scale] == 1
