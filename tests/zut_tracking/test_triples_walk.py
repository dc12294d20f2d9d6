"""Tracking.make_triples on hand-built environments: triples, the def, use and
tbldef summaries, their filters, pc bounds, table columns and retention."""
import logging

import pytest

from zut_instr import dependency as dep


@pytest.fixture(scope="module")
def zt():
    # Imported when the tests run, not at collection: importing it patches
    # pandas and the import function for the rest of the process.
    from zut_instr import zut_tracking
    return zut_tracking


def make_env(values, table_info=None):
    env = dep.Env()
    env.env.update(values)
    env.table_info.update(table_info or {})
    return env


@pytest.fixture
def tracker(zt):
    """A Tracking whose environment is the given one (no trace of its own)."""
    def make(values, table_info=None, env=None):
        fixed = make_env(values, table_info) if env is None else env

        class Fixed(zt.Tracking):
            def __init__(self):
                pass

            def get_env(self):
                return fixed
        return Fixed()
    return make


P_A = (("left", "column:b"), ("right", "const:1"))
P_B = (("filepath", "file:'x.csv'"),)
ADD = ("function:add", P_A, 12)
READ = ("function:read_csv", P_B, 5)
EARLY_READ = ("function:read_csv", P_B, 2)


def test_column_walk_gives_triples_and_summaries(tracker):
    tr = tracker({"column:a": {ADD}, "column:b": {READ}})
    triples, s = tr.make_triples(["column:a"], reorder=False)
    assert triples == {(P_A, ("function:add", 12), ("column:a",)), (P_B, ("function:read_csv", 5), ("column:b",))}
    assert list(s) == ["def", "use", "tbldef"]
    assert s["def"] == {"column:a": {("column:a", ADD)}, "column:b": {("column:b", READ)}}
    assert s["use"] == {"column:b": {("column:a", ADD)}}
    assert s["tbldef"] == {}

    # Reordered: pcs become ranks over the three summaries; triples keep theirs.
    triples2, s2 = tr.make_triples(["column:a"])
    assert triples2 == triples
    assert s2["def"] == {"column:a": {("column:a", ("function:add", P_A, 1))},
                         "column:b": {("column:b", ("function:read_csv", P_B, 0))}}
    assert s2["use"] == {"column:b": {("column:a", ("function:add", P_A, 1))}}


def test_leaf_values_give_label_triples_and_are_walked(tracker):
    tr = tracker({"column:a": {"column:b"}, "column:b": {READ}})
    triples, s = tr.make_triples(["column:a"], reorder=False)
    assert ((("column:b",), None, ("column:a",))) in triples
    assert s["def"] == {"column:b": {("column:b", READ)}}


@pytest.mark.parametrize("f, ignore_set, ignore_get, in_def, in_use", [
    ("function:[a]", True, True, False, True),
    ("function:[a]", True, False, True, True),
    ("function:[a].x", True, True, False, True),
    ("function:[ab]", True, True, True, True),
    ("function:[b]", True, True, True, True),
    ("function:<<-", True, True, False, False),
    ("function:<<-", False, True, True, True),
    ("function:<-", True, True, True, True),
    ("function:[a]", 0, "", True, True),
    ("function:<<-", "yes", 1, False, False),
])
def test_set_and_get_filters(tracker, f, ignore_set, ignore_get, in_def, in_use):
    app = (f, (("self", "column:q"),), 3)
    tr = tracker({"column:a": {app}})
    _, s = tr.make_triples(["column:a"], ignore_set=ignore_set, ignore_get=ignore_get, reorder=False)
    assert s["def"] == ({"column:a": {("column:a", app)}} if in_def else {})
    assert s["use"] == ({"column:q": {("column:a", app)}} if in_use else {})


def test_uses_are_filed_once_per_column_for_keys_that_are_not_columns(tracker):
    nested = ("function:g", (("x", "column:c"),), 1)
    app = ("function:f", (("column:k", "table:9"), ("other", nested), ("self", "column:b")), 4)
    only_column_keys = ("function:h", (("column:k", "column:d"),), 2)
    tr = tracker({"column:a": {app}, "column:e": {only_column_keys}})
    _, s = tr.make_triples(["column:a", "column:e"], reorder=False)
    assert s["use"] == {"column:c": {("column:a", app)}, "column:b": {("column:a", app)}}


def test_arguments_are_walked_below_the_application_pc(tracker):
    tr = tracker({
        "table:1": {("function:f", (("x", "column:a"),), 10)},
        "column:a": {("function:g9", (), 9), ("function:g10", (), 10), ("function:g11", (), 11), "const:3"},
    })
    triples, s = tr.make_triples(["table:1"], reorder=False)
    assert s["def"] == {"column:a": {("column:a", ("function:g9", (), 9))}}
    assert ((), ("function:g9", 9), ("column:a",)) in triples
    assert not any(t[1] and t[1][0] in ("function:g10", "function:g11") for t in triples)
    assert (("const:3",), None, ("column:a",)) in triples  # label values are never bounded


def test_table_walk_files_table_definitions(tracker):
    merge = ("function:merge", (("left", "column:k"), ("right", "table:2"), ("x", "object:3")), 5)
    read = ("function:read_csv", P_B, 2)
    obj = ("function:fit", (), 1)
    get = ("function:[k]", (("self", "table:4"),), 4)
    tr = tracker({"table:1": {merge}, "table:2": {read}, "object:3": {obj}, "column:k": {get},
                  "table:4": {("function:read_csv", P_B, 3)}})
    _, s = tr.make_triples(["table:1"], reorder=False)
    assert s["tbldef"] == {"table:1": {("table:1", merge), ("table:2", read), ("object:3", obj),
                                       ("table:4", ("function:read_csv", P_B, 3))}}
    # Below the column k the table 4 (no recorded columns) defines k.
    assert s["def"] == {"column:k": {("table:4", ("function:read_csv", P_B, 3))}}


def test_walk_from_a_column_files_no_table_definitions(tracker):
    tr = tracker({"column:a": {("function:f", (("self", "table:2"),), 3)}, "table:2": {EARLY_READ}})
    _, s = tr.make_triples(["column:a"], reorder=False)
    assert s["tbldef"] == {}
    assert s["def"]["column:a"] == {("column:a", ("function:f", (("self", "table:2"),), 3)), ("table:2", EARLY_READ)}


@pytest.mark.parametrize("column, recorded, filed", [
    ("a", {(("a", "b"), 1)}, True),
    ("a", {(("b",), 1), (("a",), 99)}, True),  # any recorded list, whatever its pc
    ("a", {(("b",), 1)}, False),
    ("a", {(("A",), 1)}, False),
    ("a", set(), False),
    # Integer column names are compared by their text, as their labels are
    # made: their definitions through the table stay in "def".
    ("0", {((0, 1), 1)}, True),
    ("1.5", {((1.5,), 1)}, True),
    ("0", {((1,), 1)}, False),
])
def test_table_reached_below_a_column_defines_it_only_when_it_carried_it(tracker, column, recorded, filed):
    col = "column:" + column
    use = ("function:f", (("self", "table:5"),), 6)
    tr = tracker({col: {use}, "table:5": {READ}}, {"table:5": recorded})
    triples, s = tr.make_triples([col], reorder=False)
    assert (("table:5", READ) in s["def"][col]) is filed
    assert (P_B, ("function:read_csv", 5), ("table:5",)) in triples  # walked either way


def test_target_columns_narrow_def_and_use(tracker):
    tr = tracker(
        {
            "table:1": {("function:f", (("x", "column:z"),), 3), "column:q"},
            "column:z": {("function:g", (("y", "column:a"),), 2)},
            "column:a": {("function:a2", (), 2), ("function:a5", (), 5)},
            "column:q": {("function:qq", (("w", "column:z"),), 1)},
        },
        {"table:1": {(("a", "b"), 1), (("a", "c"), 2), (("a", "b"), 7)}},
    )
    _, s = tr.make_triples(["table:1"], reorder=False)
    cols = {"column:a", "column:b", "column:c", "column:q"}
    assert set(s["def"]) == cols and set(s["use"]) == cols
    assert s["def"]["column:b"] == set() and s["def"]["column:c"] == set()
    # The columns' walks are bounded by the latest pc the target's walk passed.
    assert s["def"]["column:a"] == {("column:a", ("function:a2", (), 2))}
    assert "column:z" not in s["def"] and "column:z" not in s["use"]
    assert s["use"]["column:a"] == {("column:z", ("function:g", (("y", "column:a"),), 2))}
    # The tbldef summary is never narrowed.
    assert set(s["tbldef"]) == {"table:1"}


def test_targets_without_columns_keep_every_recorded_column(tracker):
    tr = tracker({"column:a": {ADD}, "column:b": {READ}})
    _, s = tr.make_triples({"column:a": ["anything"]}, reorder=False)  # a dict counts by its keys
    assert set(s["def"]) == {"column:a", "column:b"}


def test_no_targets_and_unknown_labels(tracker):
    tr = tracker({"column:a": {ADD}})
    assert tr.make_triples([]) == (set(), {"def": {}, "use": {}, "tbldef": {}})
    assert tr.make_triples(["column:none", "const:1"]) == (set(), {"def": {}, "use": {}, "tbldef": {}})


def test_a_tracker_without_an_environment_gives_empty_results(tracker):
    # Nothing interpreted yet: the report is empty rather than a failure.
    tr = tracker({}, env=None)
    assert tr.make_triples(["column:a", "table:1"]) == (set(), {"def": {}, "use": {}, "tbldef": {}})


def test_object_ids_are_renumbered_in_summaries_not_in_triples(tracker):
    merge = ("function:merge", (("right", "table:17"),), 5)
    tr = tracker({"table:9": {merge}, "table:17": {EARLY_READ}})
    triples, s = tr.make_triples(["table:9"])
    assert s["tbldef"] == {"table:1": {("table:1", ("function:merge", (("right", "table:0"),), 1)),
                                       ("table:0", ("function:read_csv", P_B, 0))}}
    assert (merge[1], ("function:merge", 5), ("table:9",)) in triples


def test_cycles_end(tracker):
    tr = tracker({"column:a": {"column:b"}, "column:b": {"column:a", ("function:f", (("x", "column:a"),), 2)}})
    triples, s = tr.make_triples(["column:a"], reorder=False)
    assert (("column:a",), None, ("column:b",)) in triples
    assert s["def"] == {"column:b": {("column:b", ("function:f", (("x", "column:a"),), 2))}}


def test_debug_lines(tracker, caplog):
    caplog.set_level(logging.DEBUG, logger="zut_instr.zut_logging")
    tr = tracker({"column:a": {ADD}})
    tr.make_triples(["column:a"])
    lines = [r.getMessage() for r in caplog.records]
    assert lines[0] == "-- make_triples --"
    assert lines[1] == "_make_triples: column:a, None, column:a, None"
    assert "_make_triples: const:1, column:a, column:a, 12" in lines


def test_deeply_nested_input_raises_recursion_error(tracker):
    e = "column:x"
    for i in range(20000):
        e = ("function:f", (("x", e),), i)
    tr = tracker({"column:a": {e}})
    with pytest.raises(RecursionError):
        tr.make_triples(["column:a"], reorder=False)


def test_an_application_is_read_by_its_stored_parts_not_its_len(py):
    # A list subclass whose len() claims three parts: the walk reads what is
    # stored, and a short application fails as a short tuple does, in a
    # process that goes on.
    out = py('''
        from zut_instr import dependency as dep, zut_tracking as zt

        class Claims3(list):
            def __len__(self):
                return 3

            def __hash__(self):
                return 1

        class Fixed(zt.Tracking):
            def __init__(self, env):
                self.fixed = env

            def get_env(self):
                return self.fixed

        for parts in ([], ["function:f"]):
            for app in (Claims3(parts), tuple(parts)):
                env = dep.Env()
                env.env["column:a"] = [app]
                try:
                    Fixed(env).make_triples(["column:a"])
                except IndexError:
                    print("IndexError")
        ''', memory_limit=2 << 30).stdout
    assert out.split() == ["IndexError"] * 4


def derived_chain(n):
    """The Env of `df[f"c{i}"] = df[prev] + 1` for i in 1..n-1, as the
    interpreter makes it: each column is read from the frame, added to and
    assigned to the frame as the next column."""
    init = ("function:__init__", (("columns", "const:['c0']"),), 0)
    values = {"table:1": {init}, "column:c0": {("function:[c0]", (("self", "table:1"),), 1)}}
    for i in range(1, n):
        values[f"column:c{i}"] = {("function:add", (("other", "const:1"), ("self", f"column:c{i - 1}")), 3 * i - 1)}
        if i < n - 1:
            values[f"column:c{i}"].add((f"function:[c{i}]", (("self", "table:1"),), 3 * i + 1))
        values["table:1"].add(("function:<<-", (("column", f"column:c{i}"),), 3 * i))
    info = {"table:1": {(("c0",), 0), (tuple(f"c{i}" for i in range(n)), 3 * n - 3)}}
    return values, info, init


def test_long_chains_are_walked_to_their_end(tracker):
    # Chains far deeper than the interpreter's recursion limit: labels bound
    # to each other, and columns derived one from another.
    depth = 20000
    values = {f"column:{i}": {f"column:{i + 1}"} for i in range(depth)}
    values["column:a"] = {"column:0"}
    triples, s = tracker(values).make_triples(["column:a"], reorder=False)
    assert triples == ({(("column:0",), None, ("column:a",))}
                       | {((f"column:{i + 1}",), None, (f"column:{i}",)) for i in range(depth)})
    assert s == {"def": {"column:0": set()}, "use": {"column:0": set()}, "tbldef": {}}

    n = 3000
    values, info, init = derived_chain(n)
    tr = tracker(values, info)
    add = {i: next(v for v in values[f"column:c{i}"] if v[0] == "function:add") for i in range(1, n)}
    triples, s = tr.make_triples(["table:1"], reorder=False)
    assert s["def"] == {"column:c0": {("table:1", init)},
                        **{f"column:c{i}": {(f"column:c{i}", add[i]), ("table:1", init)} for i in range(1, n - 1)},
                        f"column:c{n - 1}": {(f"column:c{n - 1}", add[n - 1])}}
    assert s["use"] == {**{f"column:c{i - 1}": {(f"column:c{i}", add[i])} for i in range(1, n)},
                        f"column:c{n - 1}": set()}
    assert s["tbldef"] == {"table:1": {("table:1", init)}}
    assert len(triples) == 3 * n - 2
    # From the last column alone: the same definitions, nothing gathered.
    _, s = tr.make_triples([f"column:c{n - 1}"], reorder=False)
    assert s["def"] == {**{f"column:c{i}": {(f"column:c{i}", add[i]), ("table:1", init)} for i in range(1, n - 1)},
                        f"column:c{n - 1}": {(f"column:c{n - 1}", add[n - 1])}, "column:c0": {("table:1", init)}}


class CountingEnv(dep.Env):
    """An Env that counts the look-ups of its labels."""
    reads = 0

    def __getitem__(self, label):
        CountingEnv.reads += 1
        return super().__getitem__(label)


def test_each_label_is_read_once_per_call(tracker):
    # The frame is read once per column and each read reaches the frame's
    # earlier assignments again, under another column: the work must still
    # be done once, not once per way a label is reached.
    values, info, _ = derived_chain(300)
    env = CountingEnv()
    env.env.update(values)
    env.table_info.update(info)
    tr = tracker(None, env=env)
    for targets in (["table:1"], ["column:c299"], ["column:c150", "table:1"]):
        CountingEnv.reads = 0
        tr.make_triples(targets)
        assert CountingEnv.reads <= len(values)


# ---- the reachability graph and its walk ----

def test_reachability_graph_files_each_triple_unchanged(zt):
    t1 = (("a", "b"), ("function:f", 1), ("c",))
    t2 = ((), ("function:g", 2), ("d",))
    t3 = (("b", "b"), None, ("c", "e"))
    g = zt.Tracking.make_reachability_graph([t1, t2, t3, t1])
    assert list(g) == ["a", "b"]
    assert g == {"a": {t1}, "b": {t1, t3}}
    r = zt.Tracking.make_reachability_graph(triples=[t1, t2, t3], reverse="yes")
    assert r == {"c": {t1, t3}, "d": {t2}, "e": {t3}}
    assert zt.Tracking.make_reachability_graph([("ab", None, ())]) == {"a": {("ab", None, ())}, "b": {("ab", None, ())}}
    assert zt.Tracking.make_reachability_graph(set()) == {}
    with pytest.raises(ValueError):
        zt.Tracking.make_reachability_graph([(("a",), None)])


GRAPH = {
    "a": [("s1", "p1", ["b", "c"]), ("s2", "p2", ["d"])],
    "b": [("s3", "p3", ["a"])],
    "c": [],
    "d": [("s4", "p4", [])],
}
FROM_A = [("a", "p1", ["b", "c"]), ("b", "p3", ["a"]), ("a", "p2", ["d"]), ("d", "p4", [])]


@pytest.mark.parametrize("kwargs, steps", [
    ({"node": "a"}, FROM_A),
    ({"nodes": ["a"]}, FROM_A),
    ({"nodes": ["a", "a"]}, FROM_A),
    ({"nodes": ["b", "a"]}, [FROM_A[1], FROM_A[0], FROM_A[2], FROM_A[3]]),
    ({"nodes": ["x", "d"]}, [FROM_A[3]]),
    ({"nodes": []}, []),
    ({"node": "c"}, []),
])
def test_reachable_from_walks_depth_first_once_per_node(zt, kwargs, steps):
    assert list(zt.Tracking.reachable_from(GRAPH, **kwargs)) == steps


def test_reachable_from_hands_over_the_stored_objects(zt):
    step = next(zt.Tracking.reachable_from(GRAPH, "a"))
    assert step[2] is GRAPH["a"][0][2]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_reachable_from_checks_its_start_at_the_first_step(zt, caplog):
    gen = zt.Tracking.reachable_from(GRAPH)
    with pytest.raises(ValueError, match="^should specify either node or nodes.$"):
        next(gen)
    assert list(gen) == []
    assert list(zt.Tracking.reachable_from({0: [(None, 1, [])]}, node=0)) == [(0, 1, [])]

    caplog.set_level(logging.WARNING, logger="zut_instr.zut_logging")
    gen = zt.Tracking.reachable_from(GRAPH, "x", ["a"])
    assert caplog.records == []
    assert list(gen) == FROM_A
    assert [r.getMessage() for r in caplog.records] == ["both `node` and `nodes` are specified."]


def test_reachable_from_fails_at_a_malformed_entry_after_earlier_steps(zt):
    gen = zt.Tracking.reachable_from({"a": [("s", "p", ["b"])], "b": [("s", "p")]}, "a")
    assert next(gen) == ("a", "p", ["b"])
    with pytest.raises(ValueError):
        next(gen)
    assert list(gen) == []


def test_reachable_from_is_lazy(zt):
    class Graph(dict):
        looked_up = []

        def __getitem__(self, k):
            self.looked_up.append(k)
            return dict.__getitem__(self, k)
    g = Graph(GRAPH)
    gen = zt.Tracking.reachable_from(g, "a")
    assert g.looked_up == []
    next(gen)
    assert g.looked_up == ["a"]


def test_reachable_from_survives_long_chains(zt):
    n = 50000
    g = {i: [(None, i, [i + 1])] for i in range(n)}
    steps = list(zt.Tracking.reachable_from(g, 0))
    assert len(steps) == n and steps[-1] == (n - 1, n - 1, [n])


def _switching(n):
    """A column reached from two others in one walk, whose label values stand
    before and after its application (set order decides): label values after
    it are walked as its own, those before it as the caller's column."""
    values = {
        "table:1": {("function:f", (("x", "column:x"), ("y", "column:y")), 40)},
        "column:x": {("function:g", (("a", "column:a"),), 30)},
        "column:y": {("function:h", (("a", "column:a"),), 35)},
        "column:a": {("function:k", (), 1)} | {f"table:{n}{i}" for i in range(8)},
    }
    values.update({f"table:{n}{i}": {("function:read", (), 0)} for i in range(8)})
    return values, {}


def _leaf_cycle():
    """Labels bound to each other as leaf values, between applications."""
    values = {
        "table:1": {("function:f", (("x", "column:a"),), 20), "object:2"},
        "object:2": {"column:a", ("function:g", (("y", "column:b"),), 15)},
        "column:a": {"column:b", ("function:h", (("z", "table:1"),), 10)},
        "column:b": {"column:a", "object:2", ("function:k", (), 5)},
    }
    return values, {"table:1": {(("a",), 20)}}


REPEATED = [
    # Labels reached again with other bounds, columns and tops; a table with
    # recorded columns.
    ({
        "table:1": {("function:f", (("x", "column:a"), ("y", "column:b")), 40), "column:q"},
        "column:a": {("function:g", (("x", "column:b"),), 30), ("function:g2", (("x", "table:2"),), 20),
                     "column:b", ("function:h", (("k", "const:1"),), 10)},
        "column:b": {("function:[b]", (("self", "table:2"),), 25), ("function:add", (("l", "column:a"),), 15),
                     "table:2"},
        "column:q": {("function:q", (("x", "column:a"), ("y", "column:b")), 35)},
        "table:2": {("function:read_csv", (("p", "file:x"),), 5), ("function:set", (("c", "column:b"),), 12)},
    }, {"table:1": {(("a", "b"), 40), (("q",), 41)}, "table:2": {(("b",), 12)}}),
    derived_chain(12)[:2],
    _leaf_cycle(),
] + [_switching(n) for n in range(1, 6)]


def quiet_and_plain(tr, caplog, targets, **switches):
    """make_triples with the package logger quiet, then at debug (where the
    walk takes every step as it comes); both give the same triples and
    summaries, keys in the same order."""
    caplog.set_level(logging.WARNING, logger="zut_instr.zut_logging")
    quiet = tr.make_triples(targets, **switches)
    caplog.set_level(logging.DEBUG, logger="zut_instr.zut_logging")
    plain = tr.make_triples(targets, **switches)
    assert quiet == plain
    assert [list(s) for s in quiet[1].values()] == [list(s) for s in plain[1].values()]


@pytest.mark.parametrize("values, info", REPEATED)
def test_repeated_visits_give_what_the_plain_walk_gives(tracker, caplog, values, info):
    # A debug run walks every step; a quiet run passes over repeated work.
    tr = tracker(values, info)
    for targets in (["table:1"], ["column:a", "table:2"], ["column:q", "column:y"]):
        quiet_and_plain(tr, caplog, targets, reorder=False, ignore_get=False)


@pytest.mark.parametrize("ignore_set, ignore_get", [(True, True), (False, True), (True, False), (False, False)])
def test_switches_give_what_the_plain_walk_gives(tracker, caplog, ignore_set, ignore_get):
    values, info, _ = derived_chain(12)
    values["object:9"] = {"column:c3", ("function:m", (("a", "column:c7"), ("b", "table:1")), 50)}
    values["column:c5"].add("object:9")
    tr = tracker(values, info)
    for targets in (["table:1"], ["column:c11", "object:9"], ["column:c10", "column:c10"]):
        for reorder in (False, True):
            quiet_and_plain(tr, caplog, targets, ignore_set=ignore_set, ignore_get=ignore_get, reorder=reorder)
