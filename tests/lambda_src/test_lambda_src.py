import importlib.util
import textwrap

import pytest

from zut_instr.lambda_src import lambda_src

SOURCE = '''
import functools
own_line = lambda x: x + 1

def call(f, *a):
    return f

def block():
    if True:
        return call(lambda row: row["a"] * 2)

multi_ok = call(
    lambda v: v - 1,
    3)

multi_bad = call(
    lambda v: v - 2)

pair = [lambda a: a, lambda b: b * 3]

def named(x):
    return x

def with_default(x, key=lambda k: k.lower()):
    return x

nested = lambda q: (lambda r: r + q)

ns = {}
exec("made = lambda z: z", ns)
by_exec = ns["made"]
'''


@pytest.fixture(scope="module")
def mod(tmp_path_factory):
    path = tmp_path_factory.mktemp("src") / "lambdas_here.py"
    path.write_text(SOURCE)
    spec = importlib.util.spec_from_file_location("lambdas_here", path)
    m = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(m)
    return m


@pytest.mark.parametrize(
    "get, expected",
    [
        (lambda m: m.own_line, "(lambda x: (x + 1))"),
        (lambda m: m.block(), "(lambda row: (row['a'] * 2))"),
        (lambda m: m.multi_ok, "(lambda v: (v - 1))"),
        (lambda m: m.pair[0], "(lambda a: a)"),
        (lambda m: m.pair[1], "(lambda a: a)"),  # the left one of the line, for both
        (lambda m: m.with_default, "(lambda k: k.lower())"),
        (lambda m: m.nested, "(lambda q: (lambda r: (r + q)))"),
        (lambda m: m.nested(1), "(lambda q: (lambda r: (r + q)))"),  # shallowest first
    ],
)
def test_rendered(mod, get, expected):
    f = get(mod)
    assert lambda_src(f) == expected
    assert lambda_src(f, "dflt") == expected  # the same text every time


@pytest.mark.parametrize(
    "get",
    [
        lambda m: m.multi_bad,  # continuation line also closes the call: does not parse alone
        lambda m: m.named,  # no lambda in its source
        lambda m: m.by_exec,  # no source file
        lambda m: len,  # built-in
        lambda m: 42,  # not a function at all
    ],
)
def test_default_value(mod, get):
    marker = object()
    assert lambda_src(get(mod), marker) is marker
    assert lambda_src(get(mod)) is None
    assert lambda_src(x=get(mod), default_value="d") == "d"


def test_argument_count_errors():
    with pytest.raises(TypeError):
        lambda_src()
    with pytest.raises(TypeError):
        lambda_src(len, 1, 2)
