"""ProxyObject, proxy() and redefine_by_proxy."""
import threading

import numpy as np
import pytest

from zut_instr import tape


class Target:
    x = 10
    _y = 11

    def __init__(self):
        self.calls = 0

    def plot(self):
        return "plotted"

    def hist(self):
        return "hist"


def test_construction_flags_and_parents():
    p = tape.ProxyObject([1, 2, 3])
    assert p.name == "[1, 2, 3]" and p.parent is None
    assert p.ignore_underscore is True and p.wrap_result is True
    assert tape.ProxyObject([1], "").name == "[1]"
    parent = tape.ProxyObject(1, "p", ignore_underscore=0, wrap_result=1)
    assert parent.ignore_underscore == 0  # stored unconverted
    c = tape.ProxyObject(2, "c", parent)
    assert (c.ignore_underscore, c.wrap_result) == (0, 1)
    c2 = tape.ProxyObject(2, "c", parent, wrap_result=False)
    assert (c2.ignore_underscore, c2.wrap_result) == (0, False)
    with pytest.raises(AttributeError):
        tape.ProxyObject(1, "c", object())


def test_proxy_helper_returns_substitutes_unchanged():
    p = tape.ProxyObject(1, "p")
    d = tape.dummy("d")
    m = tape.mock("m")
    for obj in (p, d, m):
        assert tape.proxy(obj, "other", p) is obj
    q = tape.proxy(5, "q", None, False, False)
    assert (q.ignore_underscore, q.wrap_result) == (False, False)
    assert tape.is_proxy(q) and not tape.is_proxy(5)
    assert tape.is_underscore_method("_a") and not tape.is_underscore_method("a")


def test_call_results_and_failures():
    p = tape.ProxyObject(lambda *a, **k: (a, k), "p")
    r = p(1, "a", k=2)
    assert r.name == "p(1,'a',k=2)" and r.parent is p and r.obj == ((1, "a"), {"k": 2})

    def raises_key(*a):
        raise KeyError("k")

    q = tape.ProxyObject(raises_key, "q")
    d = q(1)
    assert isinstance(d, tape.DummyObject) and d.name == "q(1)"
    q.wrap_result = False
    with pytest.raises(KeyError):
        q(1)
    assert tape.ProxyObject(lambda: 3, "f", wrap_result=False)() == 3


def test_callee_value_error_runs_once():
    calls = []

    def once(*a):
        calls.append(a)
        raise ValueError("bad input")

    d = tape.ProxyObject(once, "f")(1)
    assert isinstance(d, tape.DummyObject) and d.name == "f(1)"
    assert calls == [(1,)]


def test_keyword_named_timeout_reaches_the_callee():
    p = tape.ProxyObject(lambda **k: k, "f")
    assert p(timeout=5).obj == {"timeout": 5}


def test_callee_runs_unguarded_but_names_are_built_guarded():
    seen = {}

    class Arg:
        @property
        def __name__(self):
            seen["name"] = tape.depth_wrap
            return "arg"

    def callee(a):
        seen["call"] = tape.depth_wrap
        return 1

    assert tape.ProxyObject(callee, "f")(Arg()).name == f"f({__name__}.arg)"
    assert seen == {"name": 1, "call": 0}
    assert tape.depth_wrap == 0


def test_base_exceptions_pass_through():
    class Interrupting:
        def __getitem__(self, key):
            raise KeyboardInterrupt

        def __setitem__(self, key, val):
            raise SystemExit(3)

        def __call__(self):
            raise KeyboardInterrupt

    p = tape.ProxyObject(Interrupting(), "p")
    with pytest.raises(KeyboardInterrupt):
        p[0]
    with pytest.raises(SystemExit):
        p[0] = 1
    with pytest.raises(KeyboardInterrupt):
        p()
    assert tape.depth_wrap == 0


def test_items():
    data = [1, 2, 3]
    p = tape.ProxyObject(data, "p")
    assert p[0].name == "p[0]" and p[0].obj == 1 and p[0].parent is p
    assert p["k"].name == "p['k']" and isinstance(p["k"], tape.DummyObject)
    d = p[99]
    assert isinstance(d, tape.DummyObject) and d.name == "p[99]"
    p[0] = 7
    assert data[0] == 7
    p["x"] = 1  # refused by the list: ignored
    tape.ProxyObject(5, "n")[0] = 1  # no __setitem__ at all: ignored
    assert data == [7, 2, 3]


def test_attributes():
    t = Target()
    p = tape.ProxyObject(t, "p")
    assert p.x.name == "p.x" and p.x.obj == 10
    assert isinstance(p.y, tape.DummyObject) and p.y.name == "p.y"
    assert p._y == 11
    with pytest.raises(AttributeError) as err:
        tape.ProxyObject([1, 2, 3], "p")._y
    assert str(err.value) == "Proxy('[1, 2, 3]') object has no attribute '_y'"
    q = tape.ProxyObject(t, "q", ignore_underscore=False)
    assert q._y.name == "q._y" and q._missing.name == "q._missing"
    assert p.name == "p" and p.obj is t and p.parent is None
    assert callable(p.___call_directly___)
    p.extra = 1
    assert p.extra == 1 and not hasattr(t, "extra")



# The wrapped object's own attribute code rebinds a field of the proxy being read.
REBINDS_THE_PROXY = """
from zut_instr import tape
class Wrapped:
    def __repr__(self):
        return "Wrapped()"
    def __getattr__(self, attr):
        {rebind}
        {answer}
p = tape.ProxyObject(Wrapped(), "".join(["proxy_", str(12345)]))  # a name only the proxy holds
try:
    print(p.{attr}.name)
except AttributeError as e:
    print(e)
"""


@pytest.mark.parametrize("rebind, answer, attr, expected", [
    ("p.obj = None", "raise AttributeError(attr)", "_x", "Proxy('Wrapped()') object has no attribute '_x'"),
    ("p.name = 'other'", "raise AttributeError(attr)", "x", "proxy_12345.x"),  # a substitute
    ("p.name = 'other'", "return 5", "x", "proxy_12345.x"),  # a proxy of the value
])
def test_attribute_named_after_the_proxy_as_the_read_began(debug_py, rebind, answer, attr, expected):
    assert debug_py(REBINDS_THE_PROXY.format(rebind=rebind, answer=answer, attr=attr)) == expected


def test_made_without_constructor_does_not_recurse():
    p = tape.ProxyObject.__new__(tape.ProxyObject)
    with pytest.raises(AttributeError):
        p.anything


def test_operators():
    two = tape.proxy(2)
    s = two + 1
    assert s.name == "__add__" and s.obj == 3 and s.parent is two
    assert (two == 2) is True
    assert (two + tape.proxy(1)).obj == 3
    assert (two.__add__(1.5)).obj is NotImplemented  # no reflected operation
    assert (tape.proxy(np.float64(1.0)) == 1.0) is not True
    assert (tape.proxy(np.float64(1.0)) == 1.0).obj == np.bool_(True)
    assert tape.ProxyObject(2, "n", wrap_result=False) * 3 == 6
    assert {two: 1}[two] == 1


def test_conversions():
    a = tape.ProxyObject("a", "p")
    assert str(a) == "'a'" and repr(a) == "ProxyObject(p: 'a')" and f"{a:>10}" == "'a'"
    n = tape.ProxyObject(2.5, "n")
    assert (int(n), float(n)) == (2, 2.5) and str(n) == "2.5"
    assert len(tape.ProxyObject([1, 2], "l")) == 2
    assert not tape.ProxyObject([], "l")
    with pytest.raises(TypeError):
        bool(tape.ProxyObject(3, "n"))


def test_iteration_ends():
    items = list(tape.ProxyObject([4, 5], "p"))
    assert [i.name for i in items] == ["p[0]", "p[1]"] and [i.obj for i in items] == [4, 5]
    assert 5 in tape.ProxyObject([4, 5], "p")


def test_call_from_another_thread_runs_in_a_child_process():
    calls = []
    out = {}

    def callee(x):
        calls.append(x)  # happens in the child process
        return x * 2

    def run():
        out["r"] = tape.ProxyObject(callee, "f")(21)

    t = threading.Thread(target=run)
    t.start()
    t.join(60)
    assert out["r"].obj == 42 and out["r"].name == "f(21)"
    assert calls == []


def test_time_limit_and_run_alarm(py):
    out = py(
        """
        import signal, time
        from zut_instr import tape
        fired = []
        signal.signal(signal.SIGALRM, lambda *a: fired.append(time.monotonic()))
        # a time-out: the slow callee gives a dummy after the limit
        t0 = time.monotonic()
        d = tape.ProxyObject(lambda: time.sleep(5), "slow")()
        print(type(d).__name__, d.name, round(time.monotonic() - t0) <= 2)
        # the run alarm stays armed across a fast proxied call and fires on time
        signal.alarm(2)
        t0 = time.monotonic()
        assert tape.ProxyObject(lambda: 1, "fast")().obj == 1
        while not fired and time.monotonic() - t0 < 5:
            time.sleep(0.05)
        print("fired", bool(fired) and 1.5 < fired[0] - t0 < 3)
        # an alarm due before the limit ends the call and still fires
        fired.clear()
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        t0 = time.monotonic()
        d = tape.ProxyObject(lambda: time.sleep(3), "slow")()
        time.sleep(0.1)
        print(type(d).__name__, "fired", bool(fired), time.monotonic() - t0 < 1)
        """,
        env={"ZUT_PROXY_TIMEOUT": "1"},
    ).stdout
    assert out.split("\n")[:3] == ["DummyObject slow() True", "fired True", "DummyObject fired True True"]


def test_time_limit_fixed_at_import(py):
    out = py(
        """
        from zut_instr import zut_config
        zut_config.ZUT_PROXY_TIMEOUT = 1
        import time
        from zut_instr import tape
        zut_config.ZUT_PROXY_TIMEOUT = 100
        t0 = time.monotonic()
        d = tape.ProxyObject(lambda: time.sleep(4), "slow")()
        print(type(d).__name__, time.monotonic() - t0 < 3)
        """
    ).stdout
    assert out.strip() == "DummyObject True"


class TestRedefineByProxy:
    def test_default_replaces_every_public_attribute(self):
        t = Target()
        tape.redefine_by_proxy(t)
        assert tape.is_proxy(t.plot) and tape.is_proxy(t.hist) and tape.is_proxy(t.x)
        assert t.plot().obj == "plotted" and t.plot.name == f"{__name__}.Target.plot"
        assert not tape.is_proxy(t._y)

    def test_selector_and_names(self):
        t = Target()
        tape.redefine_by_proxy(t, selector=lambda n: n in ("plot", "hist"))
        assert tape.is_proxy(t.plot) and tape.is_proxy(t.hist) and not tape.is_proxy(t.x)
        u = Target()
        tape.redefine_by_proxy(u, "plot", selector=lambda n: n == "plot")
        assert tape.is_proxy(u.plot) and not tape.is_proxy(u.plot.obj)
        v = Target()
        tape.redefine_by_proxy(v, selector=lambda n: False)
        assert tape.is_proxy(v.hist)

    def test_underscore_names_and_flags(self):
        t = Target()
        tape.redefine_by_proxy(t, ["_y"])
        assert t._y == 11
        tape.redefine_by_proxy(t, "plot", wrap_result=False, ignore_underscore=False)
        assert t.plot() == "plotted" and t.plot.ignore_underscore is False
        tape.redefine_by_proxy(t, "plot")
        assert tape.is_proxy(t.plot) and not tape.is_proxy(t.plot.obj)

    def test_failure_keeps_earlier_replacements(self):
        class Slots:
            __slots__ = ("a",)

            def plot(self):
                return 1

        s = Slots()
        with pytest.raises(AttributeError):
            tape.redefine_by_proxy(s, ["plot"])

    def test_names_chosen_by_the_selector_stay_out_of_the_given_list(self):
        t = Target()
        names = ["x"]
        tape.redefine_by_proxy(t, names, selector=lambda n: n == "plot")
        assert names == ["x"]
        assert tape.is_proxy(t.x) and tape.is_proxy(t.plot)

    def test_given_list_emptied_by_the_object_while_it_is_walked(self, debug_py):
        # every name given is replaced
        assert debug_py("""
from zut_instr import tape
names = ["a", "b", "c"]
class O:
    a = b = c = 1
    def __setattr__(self, k, v):
        names.clear()
        object.__setattr__(self, k, v)
o = O()
tape.redefine_by_proxy(o, names)
print([tape.is_proxy(getattr(o, n)) for n in "abc"])
""") == "[True, True, True]"


def test_each_operator_forwards_its_own_method():
    ops = ["eq", "ne", "lt", "le", "gt", "ge", "add", "radd", "mul", "rmul", "sub", "rsub",
           "truediv", "rtruediv", "mod", "rmod", "pow", "rpow"]
    for op in ops:
        name = f"__{op}__"
        res = getattr(tape.proxy(7, "p"), name)(2)
        expected = getattr(7, name)(2)
        if isinstance(expected, bool):
            assert res is expected
        else:
            assert res.name == name and res.obj == expected
    for op in ("div", "rdiv"):  # attached too; ints have no such method
        with pytest.raises(AttributeError):
            getattr(tape.proxy(7, "p"), f"__{op}__")(2)
