"""DummyObject and its helpers."""
import unittest.mock

import pytest

from zut_instr import tape


def test_names_and_conversions():
    d = tape.dummy()
    assert d.name == "none" and repr(d) == "DummyObject(none)" and str(d) == "none"
    assert tape.dummy(5).name == "5"
    assert tape.dummy(len).name == "builtins.len"
    assert tape.DummyObject(tape.dummy("x")).name == "x"
    x = tape.dummy("x")
    assert (int(x), float(x), len(x), bool(x)) == (1, 1.0, 1, True)
    assert f"{x:>20}" == "x"
    assert x.keys == {} and x.max_keys == 5


@pytest.mark.parametrize(
    "expr, expected",
    [
        (lambda: tape.dummy("read")("a.csv", sep=";"), "read(a.csv,sep=;)"),
        (lambda: tape.dummy("f")(), "f()"),
        (lambda: tape.dummy("f")(tape.dummy("g"), 1.5), "f(g,1.5)"),
        (lambda: 1 + tape.dummy("a"), "a.__radd__(1)"),
        (lambda: 3 < tape.dummy("a"), "a.__gt__(3)"),
        (lambda: tape.dummy("a") == 2, "a.__eq__(2)"),
        (lambda: tape.dummy("a") / 2, "a.__truediv__(2)"),
        (lambda: tape.dummy("a").__div__(2), "a.__div__(2)"),
        (lambda: tape.dummy("a") ** 2, "a.__pow__(2)"),
        (lambda: tape.dummy("d")[1, 2], "d[(1, 2)]"),
        (lambda: tape.dummy("d")[[1]], "d[[1]]"),
        (lambda: tape.dummy("d").x.y, "d.x.y"),
        (lambda: tape.dummy("d")._private, "d._private"),
        (lambda: tape.dummy("pd").read_csv("a.csv").head(), "pd.read_csv(a.csv).head()"),
    ],
)
def test_expressions(expr, expected):
    result = expr()
    assert isinstance(result, tape.DummyObject)
    assert result.name == expected


def test_each_operator_keeps_its_own_name():
    d = tape.dummy("a")
    for op in ["eq", "ne", "lt", "le", "gt", "ge", "add", "radd", "mul", "rmul", "sub", "rsub",
               "div", "rdiv", "truediv", "rtruediv", "mod", "rmod", "pow", "rpow"]:
        name = f"__{op}__"
        assert getattr(d, name)(0).name == f"a.{name}(0)"
        assert getattr(tape.ProxyObject, name).__qualname__ == "local.<locals>.f"
    with pytest.raises(TypeError):
        d // 2
    with pytest.raises(TypeError):
        -d


def test_item_cache_and_limit():
    d = tape.dummy("d")
    assert d["a"] is d["a"]
    assert d[[1]] is not d[[1]]  # unhashable keys are never cached
    d["k"] = 7
    assert d["k"] == 7
    for key in ["b", "c", "e"]:
        d[key]
    with pytest.raises(KeyError, match="too many keys: keys=.*, key=z"):
        d["z"]
    assert len(d.keys) == 5
    d["set"] = 1  # assignments are not limited
    assert d["set"] == 1


def test_limit_read_from_the_class(monkeypatch):
    monkeypatch.setattr(tape.DummyObject, "max_keys", 1)
    d = tape.dummy("d")
    d.max_keys = 100  # an instance attribute has no effect
    d[0]
    with pytest.raises(KeyError):
        d[1]


def test_iteration_stops():
    d = tape.dummy("d")
    items = []
    with pytest.raises(KeyError, match="too many keys"):
        for item in d:
            items.append(item.name)
    assert items == ["d[0]", "d[1]", "d[2]", "d[3]", "d[4]"]


def test_attributes_hash_and_dtype():
    d = tape.dummy("d")
    assert d.x is not d.x and d.x.name == d.x.name
    assert not hasattr(d, "dtype")
    with pytest.raises(AttributeError, match="no such attribute found"):
        d.dtype
    assert {d: 1}[d] == 1
    assert isinstance(d == 2, tape.DummyObject)


def test_main_name_is_refused():
    with pytest.raises(AssertionError):
        tape.DummyObject("__main__.f")
    assert tape.DummyObject("m.__main__").name == "m.__main__"


def test_instance_made_without_constructor_does_not_recurse():
    d = tape.DummyObject.__new__(tape.DummyObject)
    with pytest.raises(AttributeError):
        d.anything


def test_argument_rendering_runs_under_the_guard():
    seen = []

    class Probe:
        def __str__(self):
            seen.append(tape.depth_wrap)
            return "probe"

    assert tape.dummy("f")(Probe()).name == "f(probe)"
    assert seen == [1] and tape.depth_wrap == 0


def test_argument_rendering_errors_propagate():
    class Bad:
        def __str__(self):
            raise ValueError("no text")

    with pytest.raises(ValueError):
        tape.dummy("f")(Bad())


def test_mock_helpers():
    m = tape.mock("m")
    assert isinstance(m, unittest.mock.MagicMock)
    p = tape.ProxyObject(1, "p")
    d = tape.dummy("d")
    assert tape.is_mock(m) and tape.is_mock(d) and tape.is_mock(unittest.mock.Mock())
    assert not tape.is_mock(p) and not tape.is_mock(1)
    assert tape.is_mock_or_proxy(p) and tape.is_mock_or_proxy(m) and tape.is_mock_or_proxy(d)
    assert not tape.is_mock_or_proxy("x")
