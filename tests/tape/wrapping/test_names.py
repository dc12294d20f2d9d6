"""default_name and shortname."""
import numpy
import pandas as pd
import pytest

from zut_instr import tape


def module_level_function():
    pass


class Klass:
    def method(self):
        pass


class OnlyName:
    """An object whose __qualname__ read fails but which has __name__ and a module."""

    __module__ = "somewhere"
    __name__ = "named"

    def __getattribute__(self, attr):
        if attr == "__qualname__":
            raise AttributeError(attr)
        return object.__getattribute__(self, attr)


@pytest.mark.parametrize(
    "obj, expected",
    [
        (None, "none"),
        ("abc", "'abc'"),
        ("", "''"),
        (module_level_function, f"{__name__}.module_level_function"),
        (Klass.method, f"{__name__}.Klass.method"),
        (Klass().method, f"{__name__}.Klass.method"),
        (pd.DataFrame, "pandas.core.frame.DataFrame"),
        (pd.DataFrame(), "pandas.core.frame.DataFrame"),
        (len, "builtins.len"),
        (numpy, "numpy"),
        (5, "5"),
        ([1, 2], "[1, 2]"),
        (Klass(), f"{__name__}.Klass"),
        (OnlyName(), "somewhere.named"),
    ],
)
def test_default_name(obj, expected):
    assert tape.default_name(obj) == expected


def test_default_name_of_substitutes():
    assert tape.default_name(tape.dummy("pd.read_csv(a.csv)")) == "pd.read_csv(a.csv)"
    assert tape.default_name(tape.ProxyObject([1], "p")) == "p"
    # A mock is named by its own name, always a text (not by its child attribute `name`).
    assert tape.default_name(tape.mock("x")) == "x"
    assert isinstance(tape.default_name(tape.mock()), str)
    assert tape.dummy(tape.mock("m")).name == "m"


def test_default_name_lets_other_errors_through():
    class BadModule:
        __module__ = 3
        __qualname__ = "q"

    with pytest.raises(TypeError):
        tape.default_name(BadModule)


@pytest.mark.parametrize(
    "name, expected",
    [
        ("pandas.core.frame.DataFrame.merge", "pandas.core.frame.DataFrame.merge"),
        ("pd.read_csv(a.csv).groupby([a,b]).agg", "pd.read_csv.groupby.agg"),
        ("f(g(x)[0]).h", "f.h"),
        ("d[a](1)", "d"),
        ("x(a]", "x"),
        ("'a'", "'a'"),
        ("", ""),
        ("db(1).load", "db.load"),
        # unbalanced: a stray closer is kept as text, an unclosed group is dropped
        ("f(:)", "f"),
        (":)", ":)"),
        ("a)b(c", "a)b"),
        ("x(a", "x"),
        ("x(a(b)", "x"),
        ("{a}b{", "b"),
    ],
)
def test_shortname(name, expected):
    assert tape.shortname(name) == expected


def test_shortname_of_a_sequence_and_of_a_non_sequence():
    assert tape.shortname(["a", "(", "b", ")", "c"]) == "ac"
    with pytest.raises(TypeError):
        tape.shortname(5)


def test_shortname_of_a_list_whose_length_is_wrong(debug_py):
    # the items it holds count, not what its __len__ says
    assert debug_py("""
from zut_instr import tape
class Longer(list):
    def __len__(self):
        return 10_000
print(tape.shortname(Longer(["a", "(", "b", ")", "c"])))
""") == "ac"
