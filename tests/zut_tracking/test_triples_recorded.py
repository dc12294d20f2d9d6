"""Triples, summaries and the printed report of recorded pandas programs, each
run in a fresh interpreter under a Tracking object."""
import json
import re

import pytest

SETUP = r'''
from zut_instr import zut_config
zut_config.ZUT_RECOVER_EXCEPTION = False
import json, warnings
warnings.simplefilter("ignore")
import pandas as pd
from zut_instr import zut_pandas, zut_sklearn, zut_tracking as zt

def plain(x):
    """A JSON form: sets become sorted lists, tuples lists."""
    if isinstance(x, dict):
        return {str(k): plain(v) for k, v in x.items()}
    if isinstance(x, (set, frozenset)):
        return sorted((plain(v) for v in x), key=repr)
    if isinstance(x, (list, tuple)):
        return [plain(v) for v in x]
    return x
'''

PRELUDE = SETUP + r'''
with zt.Tracking() as tr:
    df = pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6], "k": [1, 1, 2]})
    first = df
    df["c"] = df["a"] + df["b"]
    df = df[df["c"] > 5]
    df["d"] = df["c"] * 2
'''

HEADINGS = ["-- targets --", "-- column-centric operations --",
            "-- row-level operations & operations returning tables) --"]
LINE = re.compile(r"^(\d+): (.*) = (.*)$", re.S)


def numbers(section):
    return [int(LINE.match(line).group(1)) for lines in section.values() for line in lines]


def labels_in(texts):
    return re.findall(r"\b(?:table|object):(\d+)", " ".join(texts))


_RUNS = {}


@pytest.fixture
def report(pyjson):
    """One run of the program, shared by the tests that read it."""
    if "report" not in _RUNS:
        _RUNS["report"] = pyjson(REPORT)
    return _RUNS["report"]


REPORT = PRELUDE + r'''
out = []
zt.print_result(tr, raw_targets=[df], print=out.append)
tri, s = tr.make_triples(tr.encode_object([df]))
print(json.dumps({"out": plain(out), "df": f"table:{id(df)}", "ids": [id(first), id(df)],
                  "summaries": plain(s), "triples": plain(tri)}))
'''


def test_report_of_a_recorded_program(report):
    out = report["out"]
    assert len(out) == 8
    assert [out[0], out[2], out[5]] == HEADINGS and out[4] == out[7] == ""
    assert out[1] == [report["df"]]
    defs, tbldefs = out[3], out[6]
    assert set(defs) == {"column:a", "column:b", "column:c", "column:d", "column:k"}
    assert any(line.endswith(": c = a + b") for line in defs["column:c"])
    assert any(line.endswith(": d = c * 2") for line in defs["column:d"])
    # Tables are numbered by the ascending order of their ids, whichever
    # order the allocator gave the frame and the one it was filtered from.
    first_id, df_id = report["ids"]
    first, filtered = (f"table:{sorted(report['ids']).index(i)}" for i in (first_id, df_id))
    assert list(tbldefs) == [filtered]
    made, cut = tbldefs[filtered]
    assert made.endswith(f": {first} = pandas.core.frame.DataFrame.__init__(\"['a', 'b', 'k']\")")
    assert cut.endswith(f": {filtered} = {first}.[](c > 5)")
    assert all(LINE.match(line) for section in (defs, tbldefs) for lines in section.values() for line in lines)
    # One numbering for both sections, in the order of the records: the
    # table's statements stand in both with the same numbers.
    assert min(numbers(defs) + numbers(tbldefs)) == 0
    assert numbers(tbldefs) == sorted(numbers(tbldefs))
    column_lines = {line for lines in defs.values() for line in lines}
    assert set(tbldefs[filtered]) <= column_lines
    # Object and table ids are small ordinals in the summaries.
    assert all(int(n) < 5 for n in labels_in(line for section in (defs, tbldefs) for lines in section.values()
                                             for line in lines))


def test_summaries_of_a_recorded_program(report):
    s = report["summaries"]
    assert list(s) == ["def", "use", "tbldef"]
    assert set(s["def"]) == set(s["use"]) == {"column:a", "column:b", "column:c", "column:d", "column:k"}
    uses_of_a = s["use"]["column:a"]
    assert any(out == "column:c" and expr[0] == "function:add" for out, expr in uses_of_a)
    assert any(out == "column:d" and expr[0] == "function:mul" for out, expr in s["def"]["column:d"])
    # Statements carry their rank, ids their ordinal.
    pcs = {expr[2] for summary in s.values() for stmts in summary.values() for _, expr in stmts}
    assert pcs == set(range(len(pcs)))
    ids = {int(n) for n in labels_in(repr(s).split())}
    assert ids == set(range(len(ids)))


def test_triples_of_a_recorded_program_keep_the_trace_pcs_and_ids(report):
    triples = report["triples"]
    adds = [t for t in triples if t[1] and t[1][0] == "function:add"]
    assert adds and all(t[2] == ["column:c"] for t in adds)
    assert {tuple(p) for p in adds[0][0]} == {("other", "column:b"), ("self", "column:a")}
    assert any(t[2] == [report["df"]] for t in triples)
    assert max(t[1][1] for t in triples if t[1]) > 3  # record counters, not ranks


def test_report_on_fit_targets(pyjson):
    got = pyjson(PRELUDE + r'''
from sklearn.linear_model import LinearRegression
with zt.Tracking() as tr2:
    X = df[["a", "d"]]
    LinearRegression().fit(X, df["k"])
out = []
zt.print_result(tr2, print=out.append)
print(json.dumps(plain(out)))
''')
    assert len(got) == 8
    targets = got[1]
    assert sorted(info[0]["param"] for info in targets.values()) == ["X", "y"]
    assert all(label.split(":")[0] in ("table", "object") for label in targets)
    assert set(got[3]) == {"column:a", "column:d", "column:k"}


def test_report_of_a_tracker_that_recorded_nothing(pyjson):
    got = pyjson(PRELUDE + r'''
with zt.Tracking() as empty:
    pass
out = []
zt.print_result(empty, targets=["column:a"], print=out.append)
print(json.dumps(plain(out)))
''')
    assert got == ["-- targets --", ["column:a"], "-- column-centric operations --", {}, "",
                   "-- row-level operations & operations returning tables) --", {}, ""]


def test_repeated_work_is_passed_over_without_changing_results(pyjson):
    got = pyjson(PRELUDE + r'''
import logging
from zut_instr import zut_logging
logging.getLogger("zut_instr.zut_logging").addHandler(logging.NullHandler())
with zt.Tracking() as tr3:
    for i in range(8):
        df[f"e{i}"] = df["a"] + df["b"] * i
        df["a"] = df[f"e{i}"] - 1
# A chain of derived columns: each read from the frame, added to, assigned.
with zt.Tracking() as tr4:
    prev = "b"
    for i in range(15):
        df[f"x{i}"] = df[prev] + 1
        prev = f"x{i}"
same = []
for tr, targets, switches in [(tr3, tr3.encode_object([df]), {}), (tr3, ["column:a"], {}),
                              (tr3, ["column:e3", "column:b"], {}), (tr4, tr4.encode_object([df]), {}),
                              (tr4, tr4.encode_object([df]), {"ignore_set": False}), (tr4, ["column:x14"], {})]:
    zut_logging.setLevel(logging.WARNING)
    quiet = tr.make_triples(targets, ignore_get=False, **switches)
    zut_logging.setLevel(logging.DEBUG)
    plain = tr.make_triples(targets, ignore_get=False, **switches)
    same.append(quiet == plain and [list(s) for s in quiet[1].values()] == [list(s) for s in plain[1].values()])
print(json.dumps(same))
''')
    assert got == [True] * 6


def as_sets(summaries):
    """Summaries read from JSON, each label's statements as a set."""
    return {name: {label: {json.dumps(stmt) for stmt in stmts} for label, stmts in summary.items()}
            for name, summary in summaries.items()}


def test_recorded_chain_gives_exactly_its_statements(pyjson):
    # A chain of derived columns, each read from the frame, added to and
    # assigned as the next: every step's statements, and no others.
    n = 50
    got = pyjson(PRELUDE + r'''
with zt.Tracking() as tr5:
    chain = pd.DataFrame({"c0": [1, 2, 3]})
    prev = "c0"
    for i in range(1, %d):
        chain[f"c{i}"] = chain[prev] + 1
        prev = f"c{i}"
tri, s = tr5.make_triples(tr5.encode_object([chain]))
out = []
zt.print_result(tr5, raw_targets=[chain], print=out.append)
print(json.dumps({"summaries": plain(s), "triples": plain(tri), "out": plain(out), "table": f"table:{id(chain)}"}))
''' % n)
    init = ["function:__init__", [["columns", "const:\"['c0']\""], ["self", "const:pandas.core.frame.DataFrame"]], 0]

    def add(i, pc):
        return ["function:add", [["other", "const:1"], ["self", f"column:c{i - 1}"]], pc]

    made = ["table:0", init]
    assert as_sets(got["summaries"]) == as_sets({
        "def": {"column:c0": [made], **{f"column:c{i}": [[f"column:c{i}", add(i, i)], made] for i in range(1, n - 1)},
                f"column:c{n - 1}": [[f"column:c{n - 1}", add(n - 1, n - 1)]]},
        "use": {**{f"column:c{i - 1}": [[f"column:c{i}", add(i, i)]] for i in range(1, n)}, f"column:c{n - 1}": []},
        "tbldef": {"table:0": [made]},
    })

    # Triples keep the record counters, from the frame's making on.
    table = got["table"]
    pc0 = next(t[1][1] for t in got["triples"] if t[1][0] == "function:__init__")
    assert {json.dumps(t) for t in got["triples"]} == {json.dumps(t) for t in [
        [init[1], ["function:__init__", pc0], [table]],
        *[[[["self", table]], [f"function:[c{i}]", pc0 + 3 * i + 1], [f"column:c{i}"]] for i in range(n - 1)],
        *[[add(i, 0)[1], ["function:add", pc0 + 3 * i - 1], [f"column:c{i}"]] for i in range(1, n)],
        *[[[["column", f"column:c{i}"]], ["function:<<-", pc0 + 3 * i], [table]] for i in range(1, n)],
    ]}

    made_line = "0: table:0 = pandas.core.frame.DataFrame.__init__(\"['c0']\")"
    assert got["out"] == [
        "-- targets --", [table], "-- column-centric operations --",
        {"column:c0": [made_line, "1: c0 = table:0[c0]"],
         **{f"column:c{i}": [made_line, f"{2 * i}: c{i} = c{i - 1} + 1", f"{2 * i + 1}: c{i} = table:0[c{i}]"]
            for i in range(1, n - 1)},
         f"column:c{n - 1}": [f"{2 * n - 2}: c{n - 1} = c{n - 2} + 1"]},
        "", "-- row-level operations & operations returning tables) --", {"table:0": [made_line]}, ""]


@pytest.mark.parametrize("between", ["", "pd.Series([0])", "df.head()"],
                         ids=["nothing", "another frame made", "the table read whole"])
def test_a_table_given_its_columns_by_hand_gets_its_answers(pyjson, between):
    # tape.write_ini names a table's columns; the table's statements then hold
    # the column list, an application without a pc of its own, and keep it so.
    got = pyjson(SETUP + r'''
from zut_instr import tape
with zt.Tracking() as tr6:
    df = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
    tape.write_ini(["b", "a"], df)
    %s
    df["c"] = df["a"] + df["b"]
ini = [r for r in tr6.trace if r[0] == "ini"]
tri, s = tr6.make_triples(tr6.encode_object([df]))
out = []
zt.print_result(tr6, raw_targets=[df], print=out.append)
print(json.dumps({"ini": plain(ini), "summaries": plain(s), "out": plain(out), "table": f"table:{id(df)}"}))
''' % between)
    [ini] = got["ini"]
    assert ini[:2] == ["ini", ["b", "a"]] and ini[2]["id"] == int(got["table"].split(":")[1])
    made = ["table:0", ["function:__init__", [["columns", "const:\"['a', 'b']\""],
                                              ["self", "const:pandas.core.frame.DataFrame"]], 0]]
    columns = ["function:<list>", [[0, "const:column:a"], [1, "const:column:b"]]]
    named = ["table:0", ["function:<class 'pandas.core.frame.DataFrame'>", [["columns", columns]], 1]]
    assert as_sets(got["summaries"])["tbldef"] == as_sets({"tbldef": {"table:0": [made, named]}})["tbldef"]
    assert named in got["summaries"]["def"]["column:b"]

    made_line = "0: table:0 = pandas.core.frame.DataFrame.__init__(\"['a', 'b']\")"
    named_line = "1: table:0 = DataFrame(<list>(column:a, column:b))"
    out = got["out"]
    assert out[:3] == ["-- targets --", [got["table"]], "-- column-centric operations --"]
    assert out[6] == {"table:0": [made_line, named_line]}
    assert out[3]["column:b"][:2] == [made_line, named_line]
    assert [line.split(": ", 1)[1] for line in out[3]["column:c"]] == ["c = a + b"]
