import pytest

from zp_helpers import TRACE_PRELUDE

GROUPS = [
    # first index, count, target expression
    (0, 56, "zp.zut_numpy.ndarray"),
    (56, 11, "pd.Timestamp"),
    (67, 49, "pd"),
    (116, 192, "pd.DataFrame"),
    (308, 184, "pd.Series"),
    (492, 54, "pd.core.strings.StringMethods"),
    (546, 12, "pd.core.indexes.accessors.DatetimeProperties"),
    (558, 9, "pd.core.arrays.categorical.CategoricalAccessor"),
    (567, 1, "pd.core.indexing._iLocIndexer"),
    (568, 1, "pd.core.indexing._LocIndexer"),
]


_TABLE = []


@pytest.fixture
def table(pyjson):
    """The table's shape after a plain import: per entry its group target's
    expression, its name, ics, ios, the name of its result builder, and its
    sixth item (a handler's attribute name or the keywords)."""
    if _TABLE:
        return _TABLE[0]
    groups = repr(GROUPS)
    _TABLE.append(pyjson(
        TRACE_PRELUDE
        + f"""
groups = {groups}
def builder(x):
    if x is None:
        return None
    for n in ("mkret_df", "mkret_series") + tuple("mkerr_" + m for m in
              ("min", "max", "sum", "cumsum", "diff", "mean", "median", "std", "var")):
        if getattr(zp, n) is x:
            return n
    return repr(x)
out = {{"len": len(zp.wrappers), "entries": [], "targets_ok": True, "tuples": True, "fresh_lists": True}}
seen_lists = set()
for first, count, expr in groups:
    t = eval(expr)
    for i in range(first, first + count):
        w = zp.wrappers[i]
        out["targets_ok"] &= w[0] is t
        out["tuples"] &= type(w) is tuple and len(w) in (5, 6)
        if isinstance(w[2], list):
            out["fresh_lists"] &= id(w[2]) not in seen_lists
            seen_lists.add(id(w[2]))
        sixth = None
        if len(w) == 6:
            sixth = w[5] if isinstance(w[5], dict) else builder(w[5])
        out["entries"].append([w[1], w[2], w[3], builder(w[4]), sixth])
print(json.dumps(out))
"""
    ))
    return _TABLE[0]


def test_table_has_569_entries_grouped_by_target(table):
    assert table["len"] == 569
    assert table["targets_ok"] and table["tuples"] and table["fresh_lists"]
    assert sum(c for _, c, _ in GROUPS) == 569


def test_sorted_groups_and_their_trailing_properties(table):
    names = [e[0] for e in table["entries"]]
    series = names[308:492]
    assert series == sorted(series) and len(set(series)) == 184
    strings = names[492:546]
    assert strings == sorted(strings) and strings[0] == "__getitem__"
    dt = names[546:558]
    assert dt[:11] == sorted(dt[:11]) and dt[11] == "date"
    cat = names[558:567]
    assert cat[:8] == sorted(cat[:8]) and cat[8] == "categories"
    assert names[567] == names[568] == "__getitem__"
    frame = names[116:308]
    assert frame[111] == frame[112] == "pivot_table" and len(set(frame)) == 191


@pytest.mark.parametrize(
    "index, entry",
    [
        (0, ["all", None, None, None, None]),
        (55, ["view", None, None, None, None]),
        (66, ["to_datetime64", None, None, None, None]),
        (69, ["concat", None, None, None, {"to_expand": ["objs"]}]),
        (89, ["pivot", ["columns", "values", "index"], None, "mkret_df", None]),
        (90, ["pivot_table", ["columns", "values", "index"], None, "mkret_df", None]),
        (102, ["read_sql", None, None, None, None]),
        (154, ["div", None, None, None, None]),
        (157, ["drop", None, None, "mkret_df", None]),
        (194, ["join", ["on"], None, "mkret_df", {"to_expand": ["other"]}]),
        (206, ["max", None, None, "mkret_series", None]),
        (211, ["merge", ["on"], None, "mkret_df", None]),
        (227, ["pivot_table", ["columns", "values", "index"], None, "mkret_df", None]),
        (228, ["pivot_table", ["columns", "values", "index"], None, "mkret_df", None]),
        (237, ["rdiv", None, None, None, None]),
        (263, ["sort_values", ["by"], None, "mkret_df", None]),
        (307, ["xs", None, None, None, None]),
        (344, ["cumsum", None, None, None, "mkerr_cumsum"]),
        (370, ["groupby", ["by"], None, "mkret_series", None]),
        (396, ["max", None, None, None, "mkerr_max"]),
        (483, ["unique", None, None, "mkret_series", None]),
        (488, ["var", None, None, None, "mkerr_var"]),
        (557, ["date", None, None, None, None]),
        (566, ["categories", None, None, None, None]),
    ],
)
def test_entries_at_their_indexes(table, index, entry):
    assert table["entries"][index] == entry


def test_valued_entries_per_group(table):
    entries = table["entries"]

    def valued(lo, hi):
        return [e[0] for e in entries[lo:hi] if e[1:] != [None, None, None, None]]

    assert valued(0, 116) == ["concat", "pivot", "pivot_table"]
    assert len(valued(116, 308)) == 18
    assert len(valued(308, 492)) == 17
    assert valued(492, 569) == []
    handlers = [e[0] for e in entries if e[4] and str(e[4]).startswith("mkerr_")]
    assert handlers == ["cumsum", "diff", "max", "mean", "median", "min", "std", "sum", "var"]
    assert all(e[2] is None for e in entries)


def test_loop_leaves_its_variables_and_installs_each_existing_name(pyjson):
    got = pyjson(
        TRACE_PRELUDE
        + """
import inspect
out = {}
out["w_last"] = zp.w is zp.wrappers[-1] and zp.args is zp.w and zp.kwargs == {}
missing, unwrapped = [], []
for w in zp.wrappers:
    t, name = w[0], w[1]
    if not hasattr(t, name):
        missing.append(name)
        continue
    attr = inspect.getattr_static(t, name)
    if isinstance(attr, property):
        if not hasattr(attr.fget, "__orig__registered__"):
            unwrapped.append(name)
    elif not tape.is_registered(t, name):
        unwrapped.append(name)
out["missing"] = missing
out["unwrapped"] = unwrapped
il = pd.core.indexing._iLocIndexer.__dict__["__getitem__"]
lo = pd.core.indexing._LocIndexer.__dict__["__getitem__"]
out["indexers"] = [il is not lo, tape.is_registered(pd.core.indexing._iLocIndexer, "__getitem__"),
                   tape.is_registered(pd.core.indexing._LocIndexer, "__getitem__")]
out["props"] = [isinstance(inspect.getattr_static(pd.DataFrame, n), property) for n in ("iloc", "loc", "values")]
out["plain_numpy"] = np.ndarray.sum is not zp.zut_numpy.ndarray.sum
print(json.dumps(out))
"""
    )
    assert got["w_last"]
    assert got["missing"] == []
    assert got["unwrapped"] == []
    assert got["indexers"] == [True, True, True]
    assert got["props"] == [True, True, True]
    assert got["plain_numpy"]
