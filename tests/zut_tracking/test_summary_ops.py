"""Summaries across calls: merging, pc ranking, object numbering, expression
merging and the duplicate-statement reducer."""
import pytest


@pytest.fixture(scope="module")
def T():
    # Imported when the tests run, not at collection (its import patches pandas).
    from zut_instr import zut_tracking
    return zut_tracking.Tracking


def st(out, f, params=(), pc=0):
    return (out, (f, params, pc))


# ---- merge_summaries ----

def test_merge_summaries(T):
    s1 = {"b": {1, 2}, "a": [3, 3]}
    s2 = {"c": set(), "b": (2, 4)}
    merged = T.merge_summaries(s1, s2)
    assert list(merged) == ["b", "a", "c"]
    assert merged == {"b": {1, 2, 4}, "a": {3}, "c": set()}
    merged["b"].add(9)
    assert s1 == {"b": {1, 2}, "a": [3, 3]}
    assert T.merge_summaries() == {}
    assert T.merge_summaries(s1, s1) == T.merge_summaries(s1)
    with pytest.raises(AttributeError):
        T.merge_summaries(None)


# ---- make_pc_map and reorder_summary ----

@pytest.mark.parametrize("pcs, expected", [
    ([12, 3, 12, 7], {3: 0, 7: 1, 12: 2}),
    ([100, 5], {5: 0, 100: 1}),
    ([4, 4.0], {4: 0}),
    ([None], {None: 0}),
    ([], {}),
])
def test_make_pc_map(T, pcs, expected):
    got = T.make_pc_map((st("o", "f", (), pc) for pc in pcs), lambda s: s[1][2])
    assert got == expected and list(got) == list(expected)


@pytest.mark.parametrize("pcs", [[1, None], [1, "2"]])
def test_make_pc_map_fails_on_pcs_that_do_not_order(T, pcs):
    with pytest.raises(TypeError):
        T.make_pc_map([st("o", "f", (), pc) for pc in pcs], get_pc=lambda s: s[1][2])


NESTED = (("x", ("function:g", (), 12)),)


def test_reorder_summary_numbers_all_summaries_together(T):
    d = {"column:a": {st("column:a", "function:f", NESTED, 5), st("column:a", "function:g", (), 9)}}
    t = {"table:1": {st("table:1", "function:h", (), 7)}}
    new_d, new_t = T.reorder_summary(d, t)
    assert new_d == {"column:a": {st("column:a", "function:f", NESTED, 0), st("column:a", "function:g", (), 2)}}
    assert new_t == {"table:1": {st("table:1", "function:h", (), 1)}}
    assert d["column:a"] == {st("column:a", "function:f", NESTED, 5), st("column:a", "function:g", (), 9)}
    assert T.reorder_summary(d) == {"column:a": {st("column:a", "function:f", NESTED, 0),
                                                 st("column:a", "function:g", (), 1)}}
    assert T.reorder_summary(new_d, new_t) == [new_d, new_t]
    assert T.reorder_summary() is None
    a, empty, b = T.reorder_summary({"k": {st("o", "f", (), 40)}}, {}, {"k": {st("o", "g", (), 70)}, "e": set()})
    assert (a, empty, b) == ({"k": {st("o", "f", (), 0)}}, {}, {"k": {st("o", "g", (), 1)}, "e": set()})


def test_reorder_summary_rejects_keywords_and_lists(T):
    with pytest.raises(TypeError):
        T.reorder_summary({"k": set()}, x=1)
    with pytest.raises(TypeError):
        T.reorder_summary({"k": [st("o", "f")]})
    with pytest.raises(AttributeError):
        T.reorder_summary({"k": set()}, None)


# ---- object ids ----

@pytest.mark.parametrize("expr, ids", [
    ("object:17", {"17"}),
    ("table:17", {"17"}),
    ("object:12:3", {"12:3"}),
    ("object:", {""}),
    ("object", set()),
    ("Object:1", set()),
    ("column:object:1", set()),
    ("const:'table:1'", set()),
    (None, set()),
    (("function:f", (("a", "table:5"), ("b", ("function:g", (("c", "object:5"), ("d", "object:6")), 2))), 1),
     {"5", "6"}),
    (["table:9", [["object:1", "column:x"]], "object:2"], set()),
    (["function:f", [["k", "table:3"]], 1], {"3"}),
    (("function:list", ((0, "table:8"),)), {"8"}),
])
def test_collect_ids_from_expr(T, expr, ids):
    assert T.collect_ids_from_expr(expr) == ids


def test_collect_ids_fill_the_given_set(T):
    ids = {"x"}
    assert T.collect_ids_from_expr("table:1", ids) is ids and ids == {"x", "1"}
    empty = set()
    assert T.collect_ids_from_stmt(("table:17", ("function:f", (("a", "table:17"), ("b", "object:42")), 1)),
                                   empty) is empty
    assert empty == {"17", "42"}
    assert T.collect_ids_from_stmt(["column:a", ("function:f", (("a", "const:1"),), 1)]) == set()
    keep = {"y"}
    with pytest.raises(ValueError):
        T.collect_ids_from_stmt(("table:1",), keep)
    assert keep == {"y"}
    with pytest.raises(AttributeError):
        T.collect_ids_from_expr("table:1", [])


def test_collect_ids_ask_a_stand_in_for_tracking_that_lets_go_of_itself(debug_py):
    # the module alone holds the stand-in; its __getattribute__ puts the class back
    # and fails, so its __getattr__ is asked next
    got = debug_py("""
import zut_instr.zut_tracking as zt
Orig = zt.Tracking
class StandIn:
    def __getattribute__(self, name):
        zt.Tracking = Orig
        raise AttributeError(name)
    def __getattr__(self, name):
        return getattr(Orig, name) if type(self) is StandIn else None
zt.Tracking = StandIn()
print(sorted(Orig.collect_ids_from_expr(("function:f", (("a", "object:7"),), 0))))
""")
    assert got == "['7']"


def test_make_object_map(T):
    assert T.make_object_map({"5", "3"}, ["3", "7"], ()) == {"3": 0, "5": 1, "7": 2}
    assert T.make_object_map(["10", "9"]) == {"10": 0, "9": 1}
    assert T.make_object_map() == {}
    with pytest.raises(TypeError):
        T.make_object_map(None)


def test_reassign_object_ids(T):
    s = {"table:9": {st("table:9", "function:merge", (("right", "table:17"), ("on", "const:'object:1'")), 4)}}
    assert T.reassign_object_ids(s) == {
        "table:1": {st("table:1", "function:merge", (("right", "table:0"), ("on", "const:'object:1'")), 4)}}
    one, two, three = T.reassign_object_ids(
        {"column:a": {st("object:500", "function:f", (("x", "table:5"),), 1)}},
        {"table:600": frozenset()},
        {"table:5": {st("object:5", "function:g", (), 2)}},
    )
    # "5" < "500" < "600" as texts; the same id under both tags gets one number.
    assert one == {"column:a": {st("object:1", "function:f", (("x", "table:0"),), 1)}}
    assert two == {"table:2": set()} and type(two["table:2"]) is set
    assert three == {"table:0": {st("object:0", "function:g", (), 2)}}
    assert T.reassign_object_ids() is None


def test_reassign_object_ids_rebuilds_lists_as_tuples(T):
    out = T.reassign_object_ids({"k": {("table:7", ("function:f", (("object:key", "table:7"),), 3))}})
    [stmt] = out["k"]
    assert stmt == ("table:0", ("function:f", (("object:key", "table:0"),), 3))


# ---- merge_exprs ----

A = ("function:g", (("x", "column:b"),), 9)
B = ("function:h", (), 9)


@pytest.mark.parametrize("e1, e2, merged", [
    ("const:1", A, ("function:<-", (("left", "const:1"), ("right", A)), 9)),
    (A, "const:1", ("function:<-", (("left", "const:1"), ("right", A)), 9)),
    (("function:f", (("right", "const:2"), ("left", "column:a")), 3),
     ("function:f", (("left", "column:a"), ("right", "const:2")), 3),
     ("function:f", (("left", "column:a"), ("right", "const:2")), 3)),
    (("function:f", (("k", "const:1"),), 3), ("function:f", (("k", A),), 3),
     ("function:f", (("k", ("function:<-", (("left", "const:1"), ("right", A)), 9)),), 3)),
    (("function:f", (), 3), ["function:f", (), 3], ("function:f", (), 3)),
    ("column:a", "column:a", "column:a"),
])
def test_merge_exprs(T, e1, e2, merged):
    assert T.merge_exprs(e1, e2) == merged


@pytest.mark.parametrize("e1, e2", [
    ("const:1", "const:2"),
    ("const:1", "column:a"),
    ("column:a", A),
    (A, B),
    (A, ("function:g", (("x", "column:b"),), 10)),
    (("function:f", (("a", "const:1"),), 1), ("function:f", (("a", "const:1"), ("b", "const:2")), 1)),
    (("function:f", (), 1), ("function:f", (("a", "const:1"),), 1)),
    (A, None),
])
def test_merge_exprs_refuses(T, e1, e2):
    with pytest.raises(ValueError, match="^the expressions cannot be merged$"):
        T.merge_exprs(e1, e2)


def test_merge_exprs_yield_symbol(T):
    assert T.merge_exprs("const:1", A, yield_symbol="")[0] == "function:"
    assert T.merge_exprs("const:1", A, yield_symbol=7)[0] == "function:7"
    assert T.merge_exprs("const:1", A, pc=5, or_symbol="x") == T.merge_exprs("const:1", A)
    old = T.default_yield_symbol
    try:
        T.default_yield_symbol = "<="
        assert T.merge_exprs("const:1", A)[0] == "function:<="
        assert T.merge_exprs("const:1", A, yield_symbol="<-")[0] == "function:<-"
    finally:
        T.default_yield_symbol = old
    e = "column:a"
    assert T.merge_exprs(e, "column:a") is e


def test_merge_exprs_keeps_list_applications_inside_yields(T):
    app = ["function:g", (), 4]
    assert T.merge_exprs("const:1", app)[1][1][1] is app


# ---- reduce_duplicate_stmts ----

o, o2 = "table:1", "table:2"
CA, CB = "column:a", "column:b"
P = (("k", "const:1"),)
Q = (("k", "const:2"),)
G = ("function:G", (), 9)
YIELD = ("function:F", (("k", ("function:<-", (("left", "const:1"), ("right", G)), 9)),), 3)


@pytest.mark.parametrize("acc, stmt, result, same_list, acc_after", [
    # empty accumulator: appended, whatever the statement
    ([], 5, [5], True, [5]),
    # a repeat of the last statement (another pc, or the very same) is dropped
    ([st(o, "function:F", P, 3)], st(o, "function:F", P, 4), [st(o, "function:F", P, 3)], True, None),
    ([st(o, "function:F", P, 3)], st(o, "function:F", P, 3), [st(o, "function:F", P, 3)], True, None),
    # only the last statement is compared
    ([st(o, "function:F", P, 3), st(o2, "function:G", Q, 3)], st(o, "function:F", P, 4),
     [st(o, "function:F", P, 3), st(o2, "function:G", Q, 3), st(o, "function:F", P, 4)], True, None),
    # one output, other application, other pc: appended
    ([st(o, "function:F", P, 3)], st(o, "function:G", Q, 4),
     [st(o, "function:F", P, 3), st(o, "function:G", Q, 4)], True, None),
    # one output at one pc: merged into a new list
    ([st(o, "function:F", P, 3)], st(o, "function:F", (("k", G),), 3), [(o, YIELD)], False,
     [st(o, "function:F", P, 3)]),
    # a refused merge appends
    ([st(o, "function:F", P, 3)], st(o, "function:G", P, 3),
     [st(o, "function:F", P, 3), st(o, "function:G", P, 3)], True, None),
    ([st(o, "function:F", P, 3)], st(o, "function:F", Q, 3),
     [st(o, "function:F", P, 3), st(o, "function:F", Q, 3)], True, None),
    # one expression, two outputs: the output that is no column label is kept
    ([st(CA, "function:F", P, 3)], st(o, "function:F", P, 3), [st(o, "function:F", P, 3)], False,
     [st(CA, "function:F", P, 3)]),
    ([st(o, "function:F", P, 3)], st(CA, "function:F", P, 3), [st(o, "function:F", P, 3)], True, None),
    ([st(o, "function:F", P, 3)], st(o2, "function:F", P, 3),
     [st(o, "function:F", P, 3), st(o2, "function:F", P, 3)], True, None),
    # ... and two column outputs are both kept (neither result is lost)
    ([st(CA, "function:F", P, 3)], st(CB, "function:F", P, 3),
     [st(CA, "function:F", P, 3), st(CB, "function:F", P, 3)], True, None),
    # outputs that only look like column labels are none
    ([st("Column:a", "function:F", P, 3)], st(o, "function:F", P, 3),
     [st("Column:a", "function:F", P, 3), st(o, "function:F", P, 3)], True, None),
    # expressions that are texts are compared by their first two characters
    ([(o, "column:a")], (o, "column:b"), [(o, "column:a")], True, None),
])
def test_reduce_duplicate_stmts(T, acc, stmt, result, same_list, acc_after):
    before = list(acc)
    got = T.reduce_duplicate_stmts(acc, stmt)
    assert got == result
    assert (got is acc) is same_list
    assert acc == (result if same_list else before if acc_after is None else acc_after)


def test_fold_of_one_expression_with_column_and_table_outputs(T):
    import functools
    stmts = [st(CA, "function:F", P, 3), st(CB, "function:F", P, 3), st(o, "function:F", P, 3)]
    assert functools.reduce(T.reduce_duplicate_stmts, stmts, []) == [st(CA, "function:F", P, 3),
                                                                     st(o, "function:F", P, 3)]


def test_reducer_lets_other_merge_errors_through(T):
    acc = [st(o, "function:F", (("k", "const:1"),), 3)]
    with pytest.raises(TypeError):
        T.reduce_duplicate_stmts(acc, st(o, "function:F", [["k", "const:1"]], 3))
    assert acc == [st(o, "function:F", (("k", "const:1"),), 3)]


def test_a_refused_merge_leaves_no_exception_behind(T):
    import sys
    T.reduce_duplicate_stmts([st(o, "function:F", P, 3)], st(o, "function:G", P, 3))
    assert sys.exc_info() == (None, None, None)


# ---- deep expressions ----

def deep(depth, leaf="table:1"):
    e = leaf
    for i in range(depth):
        e = ("function:f", (("x", e),), i)
    return e


@pytest.mark.parametrize("call", [
    lambda T, e: T.merge_exprs(e, e),
    lambda T, e: T.collect_ids_from_expr(e),
    lambda T, e: T.reassign_object_ids({"k": {("table:1", e)}}),
])
def test_deep_expressions_raise_recursion_error(T, call):
    with pytest.raises(RecursionError):
        call(T, deep(20000))


# ---- the column list of a table named by hand: an application without a pc ----

def columns(*labels):
    """The column list inside an ini expression: its two elements, no pc."""
    return ("function:<list>", tuple((i, "const:" + label) for i, label in enumerate(labels)))


def named(table, *labels, pc=1):
    return (table, ("function:<class 'pandas.core.frame.DataFrame'>", (("columns", columns(*labels)),), pc))


@pytest.mark.parametrize("call, expected", [
    (lambda T: T.reassign_object_ids({"table:77": {named("table:77", "column:a", "column:b")}}),
     {"table:0": {named("table:0", "column:a", "column:b")}}),
    (lambda T: T.reassign_object_ids({"k": {("table:7", ("function:f", (("x", ("function:<list>", (
        (0, "object:9"),))),), 2))}}),
     {"k": {("table:0", ("function:f", (("x", ("function:<list>", ((0, "object:1"),))),), 2))}}),
    (lambda T: T.merge_exprs(named("t", "column:a")[1], named("t", "column:a")[1]), named("t", "column:a")[1]),
    (lambda T: T.merge_exprs(("function:<list>", ((0, "const:1"),)), ("function:<list>", ((0, A),))),
     ("function:<list>", ((0, ("function:<-", (("left", "const:1"), ("right", A)), 9)),))),
    (lambda T: T.merge_exprs("const:1", columns("column:a")),
     ("function:<-", (("left", "const:1"), ("right", columns("column:a"))))),
    (lambda T: T.reduce_duplicate_stmts([("table:1", ("function:F", (("k", ("function:<list>", ((0, "const:1"),))),),
                                                     3))],
                                        ("table:1", ("function:F", (("k", ("function:<list>", ((0, A),))),), 3))),
     [("table:1", ("function:F", (("k", ("function:<list>", ((0, ("function:<-", (("left", "const:1"),
                                                                                    ("right", A)), 9)),))),), 3))]),
    (lambda T: T.format_summary({"table:0": {named("table:0", "column:a", "column:b")}}, simple=True),
     {"table:0": [("table:0", "DataFrame(<list>(column:a, column:b))", 1)]}),
], ids=["renumbered", "renumbered inside", "merged", "merged inside", "yielded", "folded", "rendered"])
def test_applications_without_a_pc_keep_their_shape(T, call, expected):
    assert call(T) == expected
