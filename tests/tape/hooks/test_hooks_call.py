"""The call hook and the subscript hook."""
import numpy as np
import pytest

from zut_instr import tape, tape_func, zut_config


def is_dummy(obj):
    return isinstance(obj, tape.DummyObject)


@pytest.fixture
def registries():
    """functions / functions_exc entries added by a test are removed afterwards."""
    saved = [dict(tape_func.functions.functions), dict(tape_func.functions_exc.functions)]
    yield tape_func.functions, tape_func.functions_exc
    for reg, content in zip((tape_func.functions, tape_func.functions_exc), saved):
        reg.functions.clear()
        reg.functions.update(content)


def failing(*args, **kwargs):
    raise ValueError("bad value")


FAILING = f"{__name__}.failing"


def test_plain_call_writes_four_lines(hooks_rec):
    assert tape.zut_call(len, [1, 2]) == 2
    assert hooks_rec.texts() == [
        "zut_call: <built-in function len>:<class 'builtin_function_or_method'> ([1, 2],) {}",
        "_zut_call: builtins.len:<built-in function len> ([1, 2],) {}",
        "  argdic: {'obj': [1, 2]}",
        "zut_call: <built-in function len>:<class 'builtin_function_or_method'> ([1, 2],) {} -> 2:<class 'int'>",
    ]
    assert hooks_rec.records() == []


def test_keywords_and_a_keyword_named_f(hooks_rec):
    def g(a, f=0):
        return a + f

    assert tape.zut_call(g, 1, f=2) == 3
    assert tape.zut_call(f=len, obj=[1]) == 1
    with pytest.raises(TypeError):
        tape.zut_call()


def test_registered_replacement_is_served_even_with_mock_arguments(hooks_rec, registries):
    functions, _ = registries
    called = []
    functions.add(FAILING, lambda *a, **k: ("replaced", a, k))
    d = tape.dummy("d")
    assert tape.zut_call(failing, d, x=1) == ("replaced", (d,), {"x": 1})
    assert not called
    assert not any(line.startswith("  argdic: ") for line in hooks_rec.texts())


@pytest.mark.fresh_process  # np.sum as numpy's own, not a recording wrapper
def test_library_callee_with_a_mock_argument_is_not_called(hooks_rec):
    d = tape.dummy("d")
    res = tape.zut_call(np.sum, [1, d])
    assert is_dummy(res) and res.name.startswith("numpy.sum(")
    assert f"made a mock call: {res.name}" in hooks_rec.texts()


def test_package_callee_with_a_mock_argument_is_called(hooks_rec):
    d = tape.dummy("d")
    assert tape.zut_call(tape.is_mock, d) is True


def test_mock_callee_is_called_directly(hooks_rec):
    d = tape.dummy("d")
    res = tape.zut_call(d, 1)
    assert is_dummy(res) and res.name == "d(1)"
    assert not any(line.startswith("  argdic: ") for line in hooks_rec.texts())


def test_failure_under_recovery_gives_a_substitute_after_two_dumps(hooks_rec):
    res = tape.zut_call(failing, 1)
    assert is_dummy(res) and res.name == f"{FAILING}(1)"
    diag = hooks_rec.texts()
    assert [line for line in diag if line.startswith("onexception")] == [
        "onexception in _zut_call: ValueError('bad value')",
        "onexception in zut_call: ValueError('bad value')",
    ]
    assert diag[-1].endswith(f" -> {FAILING}(1):<class 'zut_instr.tape.DummyObject'>")


def test_failure_served_by_functions_exc(hooks_rec, registries):
    _, functions_exc = registries
    functions_exc.add(FAILING, lambda *a: "fallback")
    assert tape.zut_call(failing, 1) == "fallback"
    assert sum(line.startswith("onexception") for line in hooks_rec.texts()) == 1


def test_arguments_that_do_not_fit_under_recovery(hooks_rec):
    called = []

    def one(a):
        called.append(a)

    res = tape.zut_call(one, 1, 2)
    assert is_dummy(res) and not called
    assert [line.split(":")[0] for line in hooks_rec.texts() if line.startswith("onexception")] == [
        "onexception in zut_call"]


def test_recovery_off_passes_failures_on(hooks_rec, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_RECOVER_EXCEPTION", False)
    with pytest.raises(ValueError, match="bad value"):
        tape.zut_call(failing, 1)
    with pytest.raises(TypeError):
        tape.zut_call(lambda a: a, 1, 2)
    assert not any(line.startswith("onexception") for line in hooks_rec.texts())


def test_call_sees_the_generator_it_is_given(hooks_rec):
    gen = (i for i in range(3))
    assert tape.zut_call(list, gen) == [0, 1, 2]


def test_keyboard_interrupt_is_never_absorbed(hooks_rec):
    def interrupt():
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        tape.zut_call(interrupt)


# ---------------------------------------------------------------- subscripts

def test_getitem_single_and_pair_keys(hooks_rec):
    assert tape.zut_getitem([10, 20, 30], 1) == 20
    assert hooks_rec.texts() == ["zut_getitem: [10, 20, 30] 1 None"]
    arr = np.arange(6).reshape(2, 3)
    assert tape.zut_getitem(arr, 1, 2) == arr[1, 2]
    assert tape.zut_getitem(arr, 1, 0) == arr[1, 0]   # 0 is a second key


def test_getitem_mock_key_never_touches_the_value(hooks_rec):
    class Guarded:
        def __getitem__(self, key):
            return "evaluated"

    d = tape.dummy("d")
    assert is_dummy(tape.zut_getitem(Guarded(), d))
    assert is_dummy(tape.zut_getitem(Guarded(), [1, d]))
    assert is_dummy(tape.zut_getitem(Guarded(), 1, d))
    assert tape.zut_getitem(Guarded(), [[d]]) == "evaluated"


def test_getitem_on_a_substitute_uses_its_own_item_access(hooks_rec):
    d = tape.dummy("d")
    assert tape.zut_getitem(d, "k") is d["k"]


def test_getitem_failure_under_recovery(hooks_rec):
    res = tape.zut_getitem({"a": 1}, "b")
    assert is_dummy(res)
    diag = hooks_rec.texts()
    assert diag[0].startswith("zut_getitem: ")
    assert diag[1] == "onexception in zut_getitem: KeyError('b')"
    res2 = tape.zut_getitem({"a": 1}, "b", "c")
    assert res2.name.endswith("[('b', 'c')]")


def test_getitem_failure_without_recovery(hooks_rec, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_RECOVER_EXCEPTION", False)
    with pytest.raises(KeyError):
        tape.zut_getitem({"a": 1}, "b")


def test_debug_dump_carries_the_traceback_of_the_failure(hooks_rec, monkeypatch):
    class Table:
        def __getitem__(self, key):
            raise KeyError(key)

    monkeypatch.setattr(zut_config, "ZUT_DEBUG", True)
    tape.zut_getitem(Table(), "missing")
    text = "\n".join(hooks_rec.lines())
    head, _, tb = text.partition("onexception in zut_getitem: KeyError('missing')\n")
    assert tb.startswith("  :Traceback (most recent call last):")
    assert "in __getitem__" in tb
    assert tb.rstrip().endswith("  :KeyError: 'missing'")
