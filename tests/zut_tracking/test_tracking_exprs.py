"""make_exprs (expression entries, following inputs pass after pass),
_get_last_pc and format_expr (one entry as one line)."""
import pytest

from zut_instr import misc

from track_helpers import DF, SERIES, call, enc, zt

# a <- table 7 (read from a file); b <- a; c <- b, a; d <- c (d's entries come twice)
CHAIN = [
    ["call", "read_csv", {}, [], {"filepath_or_buffer": enc("<class 'str'>", 1, "'f.csv'")}, [enc(DF, 7)], None, 1],
    ["get", "a", enc(SERIES, 8, column_name="a"), enc(DF, 7), 2],
    call("f", {"x": "a"}, ["b"], 3),
    call("g", {"x": "b", "y": "a"}, ["c"], 4),
    call("h", {"x": "c"}, ["d"], 5),
]


def outputs(entries):
    return [e["output"] for e in entries]


def test_whole_report_is_the_converters_default():
    tr = zt.Tracking(trace=list(CHAIN))
    entries = tr.make_exprs()
    assert outputs(entries) == sorted(outputs(entries))
    assert set(outputs(entries)) == {"column:a", "column:b", "column:c", "column:d"}
    assert tr.make_exprs(all_columns=True) == entries
    assert list(entries[0]) == ["expr", "param", "input", "output", "metadata"]


def test_targets_are_followed_pass_after_pass():
    tr = zt.Tracking(trace=list(CHAIN))
    entries = tr.make_exprs(["column:d"])
    order = list(dict.fromkeys(outputs(entries)))
    assert order == ["column:d", "column:c", "column:b", "column:a", "table:7"]
    assert tr.make_exprs("column:d") == entries  # one text is one label
    assert tr.make_exprs(("column:d", "column:nope")) == entries
    assert tr.make_exprs(["column:nope"]) == [] and tr.make_exprs([]) == [] and tr.make_exprs(set()) == []
    # every label is asked for once
    seen = {}
    for e in entries:
        seen.setdefault(e["output"], []).append(e["expr"])
    assert all(len(v) == len(set(v)) for v in seen.values())


def test_targets_handed_to_a_converter_that_keeps_them_are_read_by_position(debug_py):
    # the converter keeps the list of targets of a pass; a target's __hash__,
    # when the pass is noted, grows it (and moves its items)
    got = debug_py(f"""
from zut_instr import env2kg
import zut_instr.zut_tracking as zt
kept = []
class Keeping(env2kg.Env2Kg):
    def make_exprs(self, env, targets=None):
        out = super().make_exprs(env, targets=targets)
        kept.append(targets)
        return out
class Label(str):
    def __hash__(self):
        if kept:
            kept.pop().extend(["column:z"] * 1000)
        return str.__hash__(self)
env2kg.Env2Kg = Keeping
tr = zt.Tracking(trace={CHAIN!r})
print([e["output"] for e in tr.make_exprs([Label("column:b"), Label("column:nope")])])
""")
    assert got == "['column:b', 'column:a', 'table:7']"


def test_first_call_answers_as_later_ones():
    # An object label: interpreted with resolve_object True, it is not an input.
    rec = ["call", "f", {}, ["o"], {"x": enc("<class 'list'>", 42)}, [], None, 1]
    tr = zt.Tracking(trace=[rec])
    first = tr.make_exprs()
    assert tr.make_exprs() == first
    assert first[0]["input"] == []


def test_renderers_come_from_misc(monkeypatch):
    calls = []

    def simple(f, param, pc, skip):
        calls.append(("simple", skip))
        return "S"

    def full(f, param, pc):
        calls.append(("full",))
        return "F"

    monkeypatch.setattr(misc, "default_repr_func_simple", simple)
    monkeypatch.setattr(misc, "default_repr_func", full)
    tr = zt.Tracking(trace=list(CHAIN))
    assert {e["expr"] for e in tr.make_exprs(["column:b"], simple=1)} == {"S"}
    assert calls and all(c == ("simple", {"str": True, "dt": True, "cat": True, "astype": True}) for c in calls)
    calls.clear()
    assert {e["expr"] for e in tr.make_exprs(["column:b"], simple="")} == {"F"}
    assert calls and all(c == ("full",) for c in calls)


@pytest.mark.parametrize("metadata, expected", [
    (({"pc": []},), 0),
    (({"filename": "f", "lineno": 1, "snippet": "", "pc": [4, 9, 2]},), 9),
    (({"pc": [2]}, {"pc": [9, 1]}), 9),
    ((), 0),
    (({"pc": [-3]},), 0),
])
def test_last_pc(metadata, expected):
    e = {"metadata": metadata}
    assert zt.Tracking._get_last_pc(e) == expected == zt.Tracking(trace=[1])._get_last_pc(e)


@pytest.mark.parametrize("e, error", [({"metadata": ({"pc": (4,)},)}, TypeError), ({}, KeyError),
                                      ({"metadata": ({},)}, KeyError)])
def test_last_pc_errors(e, error):
    with pytest.raises(error):
        zt.Tracking._get_last_pc(e)


TOTAL = {"input": ["column:price", "column:qty"], "param": ["a", "b"], "output": "column:total",
         "expr": "{input[a]} * {input[b]}"}


def entry(expr, param=("a",), inputs=("column:x",), output="column:o"):
    return {"input": list(inputs), "param": list(param), "output": output, "expr": expr}


@pytest.mark.parametrize("e, kwargs, line", [
    (TOTAL, {}, "column:total = column:price * column:qty"),
    (TOTAL, {"n": 3, "numbered": True, "simple": True}, "3: total = price * qty"),
    (TOTAL, {"numbered": True}, "0: column:total = column:price * column:qty"),
    (TOTAL, {"n": 7}, "column:total = column:price * column:qty"),
    (TOTAL, {"n": "x", "numbered": True}, "x: column:total = column:price * column:qty"),
    (TOTAL, {"simple": 1, "numbered": []}, "total = price * qty"),
    (entry("{input[a]}", inputs=["table:5"]), {"simple": True}, "o = table:5"),
    (entry("{input[a]}", inputs=["const:3"]), {"simple": True}, "o = 3"),
    (entry("f({input[0]}, {input[1]})", ["0", "1"], ["column:a", "column:b"]), {}, "column:o = f(column:a, column:b)"),
    (entry("g({input[columns.0]})", ["columns.0"]), {}, "column:o = g(column:x)"),
    (entry("{{literal}} {input[a]}"), {}, "column:o = {literal} column:x"),
    (entry("h()", [], []), {}, "column:o = h()"),
    (entry("{input[a]}", ["a", "b"], ["column:x"]), {}, "column:o = column:x"),
    (entry("{input[a]}", ["a"], ["column:x", "column:y"]), {}, "column:o = column:x"),
    (entry("{input[a]}", ["a", "a"], ["column:x", "column:y"]), {}, "column:o = column:y"),
    (entry("{input[a]}", inputs=["column:{b}"]), {}, "column:o = column:{b}"),
])
def test_format_expr(e, kwargs, line):
    before = {k: list(v) if isinstance(v, list) else v for k, v in e.items()}
    assert zt.Tracking.format_expr(e, **kwargs) == line
    assert e == before


@pytest.mark.parametrize("expr, error", [
    ("{input[b]}", KeyError),         # a key without input
    ("{other[a]}", KeyError),         # a name other than input
    ("{0}", IndexError), ("{}", IndexError),
    ("{input[a]", ValueError), ("x}", ValueError), ("{input[a]{", ValueError),
    # fields reach the inputs only, never attributes or further indexes of objects
    ("{input.__class__}", ValueError), ("{input[a].__class__}", ValueError), ("{input[a][0]}", ValueError),
    ("{input}", ValueError), ("{input[a]!r.x}", ValueError), ("{input[a]:{input[a].upper}}", ValueError),
    ("{input[a]!x}", ValueError), ("{input[a]:{input[a]:{input[a]}}}", ValueError),
])
def test_format_expr_template_errors(expr, error):
    with pytest.raises(error):
        zt.Tracking.format_expr(entry(expr))


@pytest.mark.parametrize("expr", [
    "{input[a]!r}", "{input[a]!s}", "{input[a]!a}", "{input[a]:>12}|", "{input[a]!r:*^20}",
    "{input[a]:.3}", "{input[a]:>{input[w]}}", "{{{input[a]!r}}}", "{input[a]!r} * {input[w]:>4}",
])
def test_format_expr_conversions_and_specs_as_str_format(expr):
    e = entry(expr, ["a", "w"], ["column:é{x}", "9"])
    assert zt.Tracking.format_expr(e) == "column:o = " + expr.format(input={"a": "column:é{x}", "w": "9"})


def test_format_expr_missing_keys():
    for key in ("input", "output", "param", "expr"):
        e = dict(TOTAL)
        del e[key]
        with pytest.raises(KeyError, match=key):
            zt.Tracking.format_expr(e)


# a column whose name holds braces: read from table 7, then c <- f(a{b})
BRACES = [CHAIN[0], ["get", "a{b}", enc(SERIES, 8, column_name="a{b}"), enc(DF, 7), 2], call("f", {"x": "a{b}"}, ["c"], 3)]


def test_a_column_name_with_braces_is_followed():
    tr = zt.Tracking(trace=list(BRACES))
    entries = tr.make_exprs(["column:c"])
    assert outputs(entries) == ["column:c", "column:a{b}", "table:7"]
    assert entries[0]["input"] == ["column:a{b}"]  # the label itself
    assert "{{b}}" in entries[1]["expr"]  # written into the template, the braces stay doubled
    lines = tr.format_exprs(["column:c"], entries)
    assert [line.split(" = ")[0] for line in lines] == ["column:c", "  column:a{b}", "    table:7"]
    assert "column:a{b}" in lines[0] and lines[1].endswith("[a{b}]")
