import pytest

from zut_instr import tape_func
from zut_instr.tape_func import FuncDefs

KEY = "project_lib.Project.get_file"


def test_built_in_registration_returns_its_argument():
    assert tape_func.functions.is_target(KEY)
    arg = object()
    assert tape_func.functions.call(KEY, arg) is arg
    with pytest.raises(TypeError):
        tape_func.functions.call(KEY, 1, 2)
    with pytest.raises(TypeError):
        tape_func.functions.call(KEY, x=1)


def test_exc_registry_starts_empty():
    assert not tape_func.functions_exc.is_target(KEY)
    with pytest.raises(KeyError) as e:
        tape_func.functions_exc.get("a.b")
    assert e.value.args == ("a.b",)
    assert tape_func.functions is not tape_func.functions_exc
    assert type(tape_func.functions) is FuncDefs and FuncDefs.__module__ == "zut_instr.tape_func"


def test_add_get_call():
    r = FuncDefs()
    assert r.functions == {}
    assert r.add("m.f", len) is None
    r.add(name="m.f", f=lambda *a, **k: (a, k))  # replaces silently
    assert r.is_target(name="m.f") and not r.is_target("m.g")
    assert r.call("m.f", 1, 2, name="forwarded", self=3) == ((1, 2), {"name": "forwarded", "self": 3})
    with pytest.raises(TypeError):
        r.call()
    with pytest.raises(KeyError):
        r.call("m.g")
    with pytest.raises(TypeError):
        r.add(["unhashable"], len)
    with pytest.raises(TypeError):
        r.is_target({})


def test_call_goes_through_an_overridden_get_and_passes_a_fresh_kwargs_dict():
    class Loud(FuncDefs):
        def get(self, name):
            return lambda *a, **k: ("via get", name, a, k)

    assert Loud().call("anything", 1, k=2) == ("via get", "anything", (1,), {"k": 2})

    got = {}
    r = FuncDefs()
    r.add("f", lambda **k: got.setdefault("k", k))
    kwargs = {"a": 1}
    r.call("f", **kwargs)
    assert got["k"] == kwargs and got["k"] is not kwargs


def test_registry_state_is_plain_and_subclassable():
    r = FuncDefs()
    r.functions["direct"] = abs
    assert r.get("direct") is abs
    del r.functions["direct"]
    assert not r.is_target("direct")
