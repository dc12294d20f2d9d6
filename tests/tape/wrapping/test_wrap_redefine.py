"""redefine, try_one, ignore_onexception and the process-start redefinitions."""

import pytest

from zut_instr import tape
from wrap_helpers import module_with


def orig(x, k=0):
    return ("orig", x, k)


def test_replacement_gets_the_unpatched_callable():
    seen = []

    def g(o, *a, **k):
        seen.append((o, a, k, tape.depth_wrap))
        return "g"

    m = module_with(f=orig)
    tape.redefine(m, "f", g)
    pc = tape._pc
    assert m.f(1, k=2) == "g"
    assert seen == [(orig, (1,), {"k": 2}, 1)] and tape._pc == pc + 1 and tape.depth_wrap == 0
    assert m.f.__qualname__ == "redefine.<locals>.new_func" and m.f.__module__ == "zut_instr.tape"
    assert not hasattr(m.f, "__orig__func__") and not hasattr(m, "__zut__orig__f")
    # under the guard: the unpatched callable, no counter step
    assert tape.without_instr(lambda _: m.f(1, k=2)) == ("orig", 1, 2)
    assert tape._pc == pc + 1 and len(seen) == 1


def test_failing_replacement(recording):
    m = module_with(f=orig)
    tape.redefine(m, "f", lambda o, *a: 1 / 0)
    pc = tape._pc
    with pytest.raises(ZeroDivisionError):
        m.f(1)
    assert recording.lines() == [] and tape._pc == pc + 1 and tape.depth_wrap == 0


def test_ignore_depth():
    seen = []
    m = module_with(f=orig)
    tape.redefine(m, "f", lambda o, *a: seen.append(tape.depth_wrap) or o(*a), ignore_depth=True)
    pc = tape._pc
    assert m.f(1) == ("orig", 1, 0)
    tape.without_instr(lambda _: m.f(1))
    assert seen == [0, 1] and tape._pc == pc


def failing(exc):
    def f(o, *a, **k):
        raise exc

    return f


@pytest.mark.parametrize("kind", [list, tuple])
def test_alternatives(recording, kind):
    m = module_with(f=orig)
    tape.redefine(m, "f", kind([failing(ValueError("one")), lambda o, *a: ("second", o(*a))]))
    pc = tape._pc
    assert m.f(1) == ("second", ("orig", 1, 0))
    assert recording.texts() == ["onexception in composite_func: ValueError('one')"]
    assert tape._pc == pc + 1


def test_all_alternatives_fail(recording):
    last = KeyError("two")
    m = module_with(f=orig)
    tape.redefine(m, "f", [failing(ValueError("one")), failing(last)])
    with pytest.raises(KeyError) as err:
        m.f(1)
    assert err.value is last
    assert len(recording.texts()) == 2 and recording.texts()[1].endswith("KeyError('two')")


def test_base_exception_stops_alternatives(recording):
    called = []
    m = module_with(f=orig)
    tape.redefine(m, "f", [failing(KeyboardInterrupt()), lambda o, *a: called.append(1)])
    with pytest.raises(KeyboardInterrupt):
        m.f(1)
    assert called == [] and recording.lines() == [] and tape.depth_wrap == 0


@pytest.mark.parametrize("empty", [[], (), set()])
def test_no_alternatives(empty):
    m = module_with(f=orig)
    tape.redefine(m, "f", empty)
    for _ in range(2):
        pc = tape._pc
        with pytest.raises(TypeError):
            m.f(1)
        assert tape._pc == pc + 1
    with pytest.raises(TypeError):
        tape.try_one()(orig)


def test_list_subclass_is_not_expanded():
    class Alts(list):
        def __call__(self, o, *a):
            return "called as one"

    m = module_with(f=orig)
    tape.redefine(m, "f", Alts([failing(ValueError())]))
    assert m.f(1) == "called as one"


def test_try_one_refuses_keywords():
    with pytest.raises(TypeError):
        tape.try_one(f=orig)
    composite = tape.try_one(lambda o, *a, **k: (o, a, k))
    assert composite.__qualname__ == "try_one.<locals>.composite_func"
    assert composite(orig, 1, orig_func=2) == (orig, (1,), {"orig_func": 2})


def test_methods_and_properties():
    seen = []

    def g(o, *a):
        seen.append((o, a))
        return o(*a)

    class C:
        def m(self, x):
            return x + 1

        @property
        def p(self):
            return 5

        @p.setter
        def p(self, v):
            self.v = v

    prop = C.__dict__["p"]
    method = C.__dict__["m"]
    tape.redefine(C, "m", g)
    tape.redefine(C, "p", g)
    c = C()
    assert c.m(5) == 6 and seen[-1] == (method, (c, 5))
    assert c.p == 5 and seen[-1] == (prop.fget, (c,))
    c.p = 3
    assert c.v == 3 and seen[-1] == (prop.fset, (c, 3))
    assert C.__dict__["p"].fget.__qualname__ == "redefine.<locals>.new_func_getter"


def test_prop_installs_a_read_only_property():
    class Acc:
        pass

    class C:
        acc = Acc()

    seen = []
    tape.redefine(C, "acc", lambda o, inst: seen.append((o, inst)) or "made", prop=True)
    c = C()
    assert c.acc == "made"
    assert isinstance(seen[0][0], Acc) and seen[0][1] is c
    with pytest.raises(AttributeError):
        c.acc = 1


def test_stacked_redefinitions_skip_the_earlier_replacement():
    calls = []
    m = module_with(f=orig)
    tape.redefine(m, "f", lambda o, *a: calls.append("first") or o(*a))
    tape.redefine(m, "f", lambda o, *a: calls.append("second") or o(*a))
    assert m.f(1) == ("orig", 1, 0) and calls == ["second"]


def test_missing_attribute():
    with pytest.raises(AttributeError):
        tape.redefine(module_with(), "missing", orig)


def test_ignore_onexception(recording):
    m = module_with(f=lambda *a: 1 / 0, g=orig, h=orig)
    tape.ignore_onexception(m, "f", retval=0)
    pc = tape._pc
    assert m.f(1) == 0 and recording.lines() == [] and tape._pc == pc + 1
    tape.ignore_onexception(m, ["g", "h"])
    assert m.g.__qualname__ == m.h.__qualname__ == "redefine.<locals>.new_func"
    assert m.g(1) == ("orig", 1, 0) and m.g() is None

    def interrupted():
        raise KeyboardInterrupt

    m.i = interrupted
    tape.ignore_onexception(m, "i")
    with pytest.raises(KeyboardInterrupt):
        m.i()


def test_process_start_and_fork_are_redefined(py):
    out = py(
        """
        import multiprocessing as mp, os
        from zut_instr import tape
        print(mp.Process.start.__qualname__, os.fork.__qualname__)
        p = mp.Process(target=os._exit, args=(0,))
        pc = tape._pc
        p.start(); p.join()
        print(tape._pc - pc, tape.depth_wrap, p.exitcode, list(tape._traces["<main>"]))
        tape.depth_wrap = 1
        p = mp.Process(target=os._exit, args=(0,))
        p.start(); p.join()
        print(tape._pc - pc)
        """
    ).stdout
    assert out.split("\n")[:3] == [
        "redefine.<locals>.new_func redefine.<locals>.new_func",
        "1 0 0 []",
        "1",
    ]


def test_alternative_failure_under_debug_writes_its_traceback(recording, monkeypatch):
    from zut_instr import zut_config

    monkeypatch.setattr(zut_config, "ZUT_DEBUG", True)

    def bad(o, *a):
        raise ValueError("one")

    m = module_with(f=orig)
    tape.redefine(m, "f", [bad, lambda o, *a: "ok"])
    assert m.f() == "ok"
    texts = recording.texts()
    assert texts[1] == "  :Traceback (most recent call last):" and texts[-1] == "  :ValueError: one"
    assert any("in bad" in t for t in texts)
