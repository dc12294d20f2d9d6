"""format_exprs: the expression tree (ordering, pruning, history), the dense
numbering of its pcs, and its layout as indented or flat lines."""
import copy
import re
import textwrap

import pytest

from track_helpers import entry, zt


def report(targets, exprs, **kw):
    return zt.Tracking(trace=[["line", 1, 0]]).format_exprs(targets, exprs, **kw)


def by_output(e, level, n):
    return "%s%s:%s" % ("." * level, e["output"], n)


def test_numbering_follows_pcs_and_lines_follow_the_tree():
    # root pc 12 with inputs at pcs 7 and 9; the pc-7 entry has an input at pc 3
    exprs = [entry("r", "R", ["x", "y"], [12]), entry("x", "X", ["w"], [7]), entry("y", "Y", [], [9]),
             entry("w", "W", [], [3])]
    assert report(["r"], exprs, numbered=True) == ["3: r = R", "  2: y = Y", "  1: x = X", "    0: w = W"]
    assert report(["r"], exprs, numbered=True, tree_format=False) == ["0: w = W", "1: x = X", "2: y = Y",
                                                                      "3: r = R"]
    assert report(["r"], exprs) == ["r = R", "  y = Y", "  x = X", "    w = W"]


@pytest.mark.parametrize("pcs, numbers", [
    ([[5], [5], [8]], [0, 0, 1]),
    ([[12], [40], [12], [7]], [1, 2, 1, 0]),
    ([[], [], [4]], [0, 0, 1]),
    ([[3], [3], [3]], [0, 0, 0]),
])
def test_dense_numbers(pcs, numbers):
    exprs = [entry("t", "e%d" % i, [], p) for i, p in enumerate(pcs)]
    got = report(["t"], exprs, formatter=lambda e, level, n: (e["expr"], n))
    assert sorted(got) == sorted(("e%d" % i, n) for i, n in enumerate(numbers))


def test_level_is_newest_first_and_stable():
    a = entry("t", "A", [], [3])
    b = entry("t", "B", [], [9])
    c = entry("u", "C", [], [9])
    d = entry("u", "D", [], [0])
    got = report(["t", "u"], [a, b, c, d], formatter=lambda e, level, n: e["expr"])
    assert got == ["B", "C", "A", "D"]
    # equal pcs keep target order, then the order of the entries
    b1, a1, a2 = entry("b", "B1", [], [5]), entry("a", "A1", [], [4]), entry("a", "A2", [], [5])
    assert report(["b", "a"], [a1, a2, b1], formatter=lambda e, level, n: e["expr"]) == ["B1", "A2", "A1"]


def test_children_not_later_than_their_parent():
    exprs = [entry("p", "P", ["i"], [10]), entry("i", "I7", [], [7]), entry("i", "I3", [], [3]),
             entry("i", "I10", [], [10]), entry("i", "I11", [], [11])]
    assert report(["p"], exprs, formatter=by_output) == ["p:2", ".i:2", ".i:1", ".i:0"]
    assert report(["p"], exprs, formatter=lambda e, lv, n: e["expr"]) == ["P", "I10", "I7", "I3"]


def test_leaves_ending_in_a_bracket_are_pruned_below_the_roots():
    exprs = [entry("p", "P", ["i", "j"], [10]), entry("i", "t[i]", [], [4]), entry("j", "J[0] + 1", [], [5]),
             entry("q", "t[q]", [], [2])]
    assert report(["p", "q"], exprs, formatter=lambda e, lv, n: e["expr"]) == ["P", "J[0] + 1", "t[q]"]
    # below an entry without pcs nothing is pruned
    exprs[0] = entry("p", "P", ["i"], [])
    assert report(["p"], exprs, formatter=lambda e, lv, n: e["expr"]) == ["P", "t[i]"]


def test_history_stops_cycles_and_repeats():
    exprs = [entry("a", "A", ["b", "a"], [5]), entry("b", "B", ["a"], [4])]
    assert report(["a"], exprs, formatter=by_output) == ["a:1", ".b:0"]
    # a label of the roots is not expanded again below them
    assert report(["a", "b"], exprs, formatter=by_output) == ["a:1", "b:0"]
    # a label listed twice brings its entries twice
    assert report(["b", "b"], [entry("b", "B", [], [1])], formatter=by_output) == ["b:0", "b:0"]


SHARED = [entry("r", "R", ["x", "y"], [9]), entry("x", "X", ["s"], [8]), entry("y", "Y", ["s"], [7]),
          entry("s", "S", [], [1])]


def test_compact_takes_a_label_up_once():
    assert report(["r"], SHARED, formatter=by_output) == ["r:3", ".x:2", "..s:0", ".y:1", "..s:0"]
    assert report(["r"], SHARED, formatter=by_output, compact=True) == ["r:3", ".x:2", "..s:0", ".y:1"]


def test_formatter_none_drops_a_subtree():
    seen = []

    def fmt(e, level, n):
        seen.append(e["output"])
        return None if e["output"] == "x" else e["output"]

    assert report(["r"], SHARED, formatter=fmt) == ["r", "y", "s"]
    assert seen == ["r", "x", "y", "s"]  # nothing below x is formatted
    assert report(["r"], SHARED, formatter=lambda e, lv, n: "" if e["output"] == "x" else lv) == [0, "", 2, 1, 2]


def test_list_mode_leaves_out_nodes_the_formatter_drops():
    fmt = lambda e, level, n: None if e["output"] == "x" else "%s%s" % (e["output"], level)  # noqa: E731
    assert report(["r"], SHARED, formatter=fmt, tree_format=False) == ["s0", "s0", "y0", "r0"]


def test_list_mode_orders_equal_numbers_by_text():
    exprs = [entry("r", "R", ["b", "a"], [5]), entry("b", "B", [], [2]), entry("a", "A", [], [2])]
    calls = []

    def fmt(e, level, n):
        calls.append((e["expr"], level, n))
        return e["expr"]

    assert report(["r"], exprs, formatter=fmt, tree_format=False) == ["A", "B", "R"]
    assert all(level == 0 for _, level, _ in calls)
    assert ("R", 0, 1) in calls and ("R", 0, 0) in calls  # key first, then the line with its number


@pytest.mark.parametrize("formatter", [None, False, 0, ""])
def test_false_formatter_is_the_default(formatter):
    exprs = [entry("column:r", "f({input[k0]})", ["column:x"], [4]), entry("column:x", "X", [], [1])]
    assert report(["column:r"], exprs, formatter=formatter, numbered=True, simple=True) == ["1: r = f(x)",
                                                                                         "  0: x = X"]


def test_exprs_as_a_dict_is_used_as_given():
    index = {"k": [entry("other", "E", ["j"], [2])], "j": [entry("j", "J", [], [1])]}
    before = copy.deepcopy(index)
    assert report(["k"], index, formatter=by_output) == ["other:1", ".j:0"]
    assert index == before
    with pytest.raises(TypeError):
        report(["k"], {"k": (entry("k", "E"),)})


class Joins:
    """An index value that is no list but joins one, with its own + on the right."""

    def __init__(self, *entries):
        self.entries = list(entries)

    def __radd__(self, other):
        return other + self.entries


def test_an_index_value_that_joins_a_list_gives_its_entries():
    index = {"k": [entry("k", "K", ["j"], [3])], "j": Joins(entry("j", "J", [], [1]), entry("j", "I", [], [2]))}
    assert report(["k", "j"], index, formatter=by_output) == ["k:2", "j:1", "j:0"]


def test_edge_inputs():
    exprs = [entry("ab", "E", [], [1])]
    assert report([], exprs) == [] == report(["x"], exprs) == report(["ab"], [])
    assert report("ab", exprs) == ["ab = E"] == report(["ab"], exprs)  # one text is one label
    with pytest.raises(KeyError):
        report(["ab"], [{"expr": "E"}])
    with pytest.raises(TypeError):
        report(None, exprs)


VARIANTS = {
    "tree": {}, "list": {"tree_format": False}, "numbered": {"numbered": True}, "simple": {"simple": True},
    "list numbered simple": {"tree_format": False, "numbered": True, "simple": True},
}

# The lines of each variant, with the recursion limit far below the depth of
# the tree around the reports, so none of them may depend on it.
REPORT_VARIANTS = textwrap.dedent("""
import sys

def reports(tr, targets, entries, compact):
    variants = %r
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(120)
    try:
        return {name: tr.format_exprs(targets, entries, compact=compact, **kw) for name, kw in variants.items()}
    finally:
        sys.setrecursionlimit(limit)
""" % (VARIANTS,))


def depth(line):
    return (len(line) - len(line.lstrip(" "))) // 2


def check_variants(got, lines):
    """The other variants say what the tree says: its lines unindented in
    the list, numbered, or without the column prefix."""
    assert got["tree"] == lines
    assert sorted(got["list"]) == sorted(line.strip() for line in lines)
    assert [re.sub(r"^( *)\d+: ", r"\1", line) for line in got["numbered"]] == lines
    assert got["simple"] == [line.replace("column:", "") for line in lines]
    assert [re.sub(r"^\d+: ", "", line) for line in got["list numbered simple"]] == \
        [line.replace("column:", "") for line in got["list"]]


def test_deep_chain_of_entries_is_reported_in_every_variant(pyjson):
    got = pyjson(REPORT_VARIANTS + textwrap.dedent("""
        import json, sys
        from zut_instr import zut_tracking as zt
        n = 5000
        exprs = [{"expr": "{input[self]} + 1", "param": ["self"], "input": ["column:c%d" % (i + 1)],
                  "output": "column:c%d" % i, "metadata": ({"pc": [n - i]},)} for i in range(n)]
        tr = zt.Tracking(trace=[["line", 1, 0]])
        print(json.dumps({str(c): reports(tr, ["column:c0"], exprs, c) for c in (False, True)}))
    """))
    n = 5000
    lines = ["  " * i + "column:c%d = column:c%d + 1" % (i, i + 1) for i in range(n)]
    for compact in ("False", "True"):
        check_variants(got[compact], lines)
        assert got[compact]["list"][0].startswith("column:c%d = " % (n - 1))  # the earliest first
    assert got["False"] == got["True"]


def test_compact_report_of_a_long_recorded_chain(pyjson):
    got = pyjson(REPORT_VARIANTS + textwrap.dedent("""
        import json, re, sys, warnings
        warnings.simplefilter("ignore")
        import zut_instr.tracking as tracking
        import pandas as pd
        tr = tracking.start()
        df = pd.DataFrame({"a": [1, 2, 3]})
        df["c0"] = df["a"] * 2
        for i in range(1, 1000):
            df[f"c{i}"] = df[f"c{i - 1}"] + 1
        tr.end()
        entries = tr.make_exprs(["column:c999"])
        got = reports(tr, ["column:c999"], entries, True)
        print(json.dumps({k: [re.sub(r"table:\\d+", "table:T", line) for line in v] for k, v in got.items()}))
    """))
    lines = got["tree"]
    assert len(lines) == 2001 and max(map(depth, lines)) == 1000
    assert lines[:5] == ["column:c999 = column:c998 + 1", "  column:c998 = table:T[c998]",
                         "    table:T = column:c998", "    table:T = column:c997",
                         "      column:c997 = column:c996 + 1"]
    # compact: each column is computed on one line, its first place in the walk
    for k in range(1, 1000):
        assert sum(line.strip() == "column:c%d = column:c%d + 1" % (k, k - 1) for line in lines) == 1
    check_variants(got, lines)
