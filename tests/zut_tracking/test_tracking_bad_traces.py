"""A tracker made on a given trace refuses bad records in every answer that
reads the trace, naming the record's position and the field; it accepts what
the recording side writes, and the kinds of the interpreter in use."""
import json
import re

import numpy as np
import pytest

from zut_instr import dependency as dep, tape

from track_helpers import DF, SERIES, call, enc, zt

INT = "<class 'int'>"
GOOD = [["meta", {"filename": "prog.py"}, 0], ["line", 1, 0]]  # the bad record comes third


def no_id(type_text=DF):
    return {"type": type_text, "repr": "x"}


BAD_RECORDS = [
    # records that are no records
    ({"kind": "line"}, TypeError, "record 2 of the trace is of type dict"),
    (None, TypeError, "record 2 of the trace is of type NoneType"),
    (7, TypeError, "record 2 of the trace is of type int"),
    ([], TypeError, "record 2 of the trace is an empty list"),
    ((), TypeError, "record 2 of the trace is an empty tuple"),
    ([3, 1, 0], TypeError, "record 2 of the trace begins with a value of type int"),
    (["bogus", 1], ValueError, "record 2 of the trace is of kind 'bogus'"),
    (["call", "f", {}], ValueError, "record 2 of the trace is a 'call' record of 3 elements"),
    # call records
    (["call", 3, {}, ["b"], {}, [], None, 1], TypeError, "field 'func' of a 'call' record is an int"),
    (["call", "f", ["a"], ["b"], {}, [], None, 1], TypeError, "field 'icols' of a 'call' record is a list"),
    (["call", "f", "a", ["b"], {}, [], None, 1], TypeError, "field 'icols' of a 'call' record is a str"),
    (["call", "f", {"x": enc(SERIES, 4)}, ["b"], {}, [], None, 1], TypeError,
     "entry 'x' of field 'icols' of a 'call' record is a dict"),
    (["call", "f", {}, {"b": 1}, {}, [], None, 1], TypeError, "field 'ocols' of a 'call' record is a dict"),
    (["call", "f", {}, ["b", {"c"}], {}, [], None, 1], TypeError, "item 1 of field 'ocols' of a 'call' record is a set"),
    (["call", "f", {}, ["b"], "x", [], None, 1], TypeError, "field 'iobjs' of a 'call' record is a str"),
    (["call", "f", {}, ["b"], {"x": no_id()}, [], None, 1], ValueError,
     "entry 'x' of field 'iobjs' of a 'call' record has no 'id'"),
    (["call", "f", {}, ["b"], {0: "x"}, [], None, 1], TypeError, "entry 0 of field 'iobjs' of a 'call' record is a str"),
    (["call", "f", {}, ["b"], {}, {"o": enc(DF, 5)}, None, 1], TypeError, "field 'oobjs' of a 'call' record is a dict"),
    (["call", "f", {}, ["b"], {}, [enc(DF, 5), None], None, 1], TypeError,
     "item 1 of field 'oobjs' of a 'call' record is None"),
    (["call", "f", {}, ["b"], {}, [], "f@x.py:1", 1], TypeError, "field 'frames' of a 'call' record is a str"),
    (["call", "f", {}, ["b"], {}, [], None, "1"], TypeError, "field 'pc' of a 'call' record is a str"),
    # encoded objects
    (["get", "a", "s", enc(DF, 5), 1], TypeError, "field 'obj' of a 'get' record is a str"),
    (["get", "a", {"repr": "x", "id": 4}, enc(DF, 5), 1], ValueError, "field 'obj' of a 'get' record has no 'type'"),
    (["get", "a", enc(SERIES, 4), no_id(), 1], ValueError, "field 'tblobj' of a 'get' record has no 'id'"),
    (["get", "a", {"type": 3, "repr": "x", "id": 4}, enc(DF, 5), 1], TypeError,
     "the 'type' of field 'obj' of a 'get' record is an int"),
    (["get", "a", enc(SERIES, [4]), enc(DF, 5), 1], TypeError, "the 'id' of field 'obj' of a 'get' record is a list"),
    (["set", "a", {"type": INT, "id": 4}, enc(DF, 5), 1], ValueError, "field 'obj' of a 'set' record has no 'repr'"),
    (["set", "a", enc(SERIES, 4), enc(DF, 5, columns=3), 1], TypeError,
     "the 'columns' of field 'tblobj' of a 'set' record is an int"),
    (["set", "a", enc(SERIES, 4), enc(DF, 5, shape=None), 1], TypeError,
     "the 'shape' of field 'tblobj' of a 'set' record is None"),
    (["set", {"a": 1}, enc(SERIES, 4), enc(DF, 5), 1], TypeError, "field 'cname' of a 'set' record is a dict"),
    # ini, line and meta records
    (["ini", {"a": 1}, enc(DF, 5), 1], TypeError, "field 'cnames' of an 'ini' record is a dict"),
    (["ini", ["a"], no_id(), 1], ValueError, "field 'tblobj' of an 'ini' record has no 'id'"),
    (["line", "3", 1], TypeError, "field 'lineno' of a 'line' record is a str"),
    (["line", 2 ** 64, 1], ValueError, "field 'lineno' of a 'line' record is an int that does not fit in 64 bits"),
    (["line", -2 ** 63 - 1, 1], ValueError, "field 'lineno' of a 'line' record is an int that does not fit"),
    (["line", np.uint64(2 ** 63), 1], ValueError, "field 'lineno' of a 'line' record is a numpy.uint64 that does not"),
    (["line", 3, None], TypeError, "field 'pc' of a 'line' record is None"),
    (["meta", "prog.py", 1], TypeError, "field 'metadata' of a 'meta' record is a str"),
    (["meta", [("filename", "p.py", 2)], 1], TypeError, "item 0 of field 'metadata' of a 'meta' record is a tuple"),
]


class Value:
    """An object to look up (encode_object, print_result's raw targets)."""


ANSWERS = {
    "get_env": lambda tr: tr.get_env(),
    "make_env": lambda tr: tr.make_env(True, False, True),
    "print_result": lambda tr: zt.print_result(tr, print=lambda *a: None),
    "print_result raw": lambda tr: zt.print_result(tr, raw_targets=[Value()], print=lambda *a: None),
    "make_triples": lambda tr: tr.make_triples(["column:b"]),
    "make_exprs": lambda tr: tr.make_exprs(),
    "format_exprs": lambda tr: tr.format_exprs(["column:b"], tr.make_exprs(["column:b"])),
    "encode_object": lambda tr: tr.encode_object([Value()]),
    "get_columns": lambda tr: tr.get_columns(),
    "get_params": lambda tr: list(tr.get_params("f", "fit")),
    "get_fit_targets": lambda tr: tr.get_fit_targets(),
}


@pytest.mark.parametrize("answer", list(ANSWERS))
@pytest.mark.parametrize("record, error, message", BAD_RECORDS,
                         ids=[re.sub(r"\W+", "-", case[2].split(" trace")[-1]).strip("-")[:60] for case in BAD_RECORDS])
def test_every_answer_refuses_a_bad_record_by_position_and_field(answer, record, error, message):
    tr = zt.Tracking(trace=GOOD + [record, call("f", {"x": "a"}, ["b"], 2)])
    with pytest.raises(error, match=re.escape(message)):
        ANSWERS[answer](tr)
    assert (tr.env, tr.exec_index) == (None, 0)  # nothing of the run interpreted


def test_messages_say_what_the_field_must_hold():
    def refusal(record):
        with pytest.raises((TypeError, ValueError)) as info:
            zt.Tracking(trace=[record]).get_env()
        return str(info.value)

    assert refusal(["call", "f", ["a"], [], {}, [], None, 1]) == (
        "record 0 of the trace: field 'icols' of a 'call' record is a list; "
        "it must be a mapping (a dict) from argument names to column names")
    assert refusal(["get", "a", enc(SERIES, 4), no_id(), 1]) == (
        "record 0 of the trace: field 'tblobj' of a 'get' record has no 'id'; "
        "it must be an encoded object, a dict with 'type', 'repr' and 'id'")
    assert refusal(["line", 2 ** 64, 1]) == (
        "record 0 of the trace: field 'lineno' of a 'line' record is an int that does not fit in 64 bits; "
        "it must be a line number (an int)")
    assert refusal(["ini", ["a"], enc(DF, 1), 1, 2]) == (
        "record 0 of the trace is an 'ini' record of 5 elements; an 'ini' record has 4: "
        "['ini', cnames, tblobj, pc]")


def test_a_record_arriving_while_parameters_are_walked_is_checked():
    records = [call("f", {}, ["b"], 1, ios={"x": enc(DF, 1)})]
    walk = zt.Tracking(trace=records).get_params("f")
    assert next(walk)["x"][1] == "table:1"
    records.append(["call", "f", {}, ["b"], {"x": no_id()}, [], None, 2])
    with pytest.raises(ValueError, match=re.escape("record 1 of the trace: entry 'x' of field 'iobjs'")):
        next(walk)


# What the recording side may write, and what the interpreter takes as well.
ACCEPTED = [
    ("record as a tuple", ("call", "f", {"x": "a"}, ("b",), {}, (), None, 1)),
    ("constant without id", ["call", "f", {}, ["b"], {"k": {"type": INT, "repr": "3"}}, [], None, 1]),
    ("frames of a debug run", ["call", "f", {}, ["b"], {}, [], ["f@prog.py:3", "<module>@prog.py:9"], 1]),
    ("function given encoded", ["call", {"type": "<class 'function'>", "repr": "f", "id": 1}, {}, ["b"], {}, [], None, 1]),
    ("positions as argument keys", ["call", "f", {0: "a"}, ["b"], {1: enc(DF, 3)}, [], None, 1]),
    ("numpy integers", ["line", np.int64(4), np.int64(1)]),
    ("labels of any kind", ["set", ("m", 1), enc(SERIES, 4, column_name=None), enc(DF, 5, columns=[("m", 1), 2.5]), 1]),
    ("None as a column name", ["get", None, enc(SERIES, 4), enc(DF, 5), 1]),
    ("a text for columns that could not be written",
     ["set", "a", enc(SERIES, 4), enc(DF, 5, columns="<unrepresentable: RecursionError>"), 1]),
    ("an array's shape", ["call", "f", {}, ["b"], {}, [enc("<class 'numpy.ndarray'>", 6, shape=[3, 2])], None, 1]),
    ("metadata as pairs", ["meta", [["filename", "p.py"], ("loc", 3)], 1]),
    ("an ini record", ["ini", ["a", "b"], enc(DF, 5), 1]),
]


@pytest.mark.parametrize("record", [r for _, r in ACCEPTED], ids=[name for name, _ in ACCEPTED])
def test_what_the_readers_take_is_accepted(record):
    tr = zt.Tracking(trace=GOOD + [record])
    tr.get_env()
    tr.get_columns()
    list(tr.get_params("f"))
    zt.print_result(tr, print=lambda *a: None)
    assert tr.exec_index == 3


@pytest.mark.parametrize("lineno", [2 ** 63 - 1, -2 ** 63], ids=["largest", "smallest"])
def test_line_numbers_of_64_bits_reach_the_expressions(lineno):
    tr = zt.Tracking(trace=GOOD + [["line", lineno, 1], call("f", {"x": "a"}, ["b"], 2)])
    [entry] = tr.make_exprs(["column:b"])
    assert entry["metadata"][0]["lineno"] == lineno


def test_a_recorded_trace_and_its_json_lines_are_accepted(tmp_path):
    import pandas as pd
    from sklearn.linear_model import LinearRegression

    out = tmp_path / "trace.jsonl"
    tape.add_output(str(out), "bad_traces")
    try:
        with zt.start() as tr:
            d = pd.DataFrame({"a": [1, 2, 3], "b": [2.0, 1.0, 4.0], ("m", 1): [0, 1, 0]})
            d["c"] = d["a"] * 2 + d["b"]
            X = np.asarray(d[["a", "c"]])
            LinearRegression().fit(X, d["b"])
    finally:
        tape.output.pop("bad_traces").close()
    loaded = [json.loads(line) for line in out.read_text().splitlines() if line.startswith("[")]
    assert len(loaded) == len(tr.trace) > 5
    for records in (list(tr.trace), loaded):
        again = zt.Tracking(trace=records)
        again.get_columns()
        assert again.get_fit_targets()
        zt.print_result(again, print=lambda *a: None)
        assert again.exec_index == len(records)


def replacement_with(note_calls, drop=()):
    class WithNotes(dep.TraceInterpreter):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.actions["note"] = self.exec_note
            for kind in drop:
                del self.actions[kind]

        def exec_note(self, *fields):
            note_calls.append(fields)
    return WithNotes


def test_a_replacement_interpreter_with_a_further_kind_is_not_refused(monkeypatch):
    notes = []
    monkeypatch.setattr(dep, "TraceInterpreter", replacement_with(notes))
    records = GOOD + [["note", "any", {"fields": 1}], ["note"], call("f", {"x": "a"}, ["b"], 2)]
    tr = zt.Tracking(trace=records)
    assert tr.get_columns() == set() and list(tr.get_params("f"))
    env = tr.get_env()
    assert notes == [("any", {"fields": 1}), ()] and "column:b" in env.keys()
    # a kind that it has no action for is still refused, and its kinds are listed
    tr.trace.append(["remark", 1])
    with pytest.raises(ValueError, match=re.escape(
            "record 5 of the trace is of kind 'remark'; a trace record's kind is one of "
            "'meta', 'line', 'ini', 'get', 'set', 'call', 'note'")):
        tr.get_env()


def test_a_kind_the_interpreter_in_use_has_no_action_for_is_refused(monkeypatch):
    monkeypatch.setattr(dep, "TraceInterpreter", replacement_with([], drop=("line",)))
    tr = zt.Tracking(trace=list(GOOD))
    for answer in (tr.get_env, tr.get_columns):
        with pytest.raises(ValueError, match="record 1 of the trace is of kind 'line'; .* one of 'meta', 'ini'"):
            answer()


def test_a_rebound_object_label_takes_its_own_encodings(monkeypatch):
    monkeypatch.setattr(dep, "objlabel", lambda obj: "object:" + str(obj))
    tr = zt.Tracking(trace=[["call", "f", {}, ["b"], {"x": "plain"}, [], None, 1]])
    assert ("function:f", (("x", "object:plain"),), 1) in tr.get_env().env["column:b"]


@pytest.mark.parametrize("answer", ["tr.get_columns()", "tr.get_env()", "list(tr.get_params('f'))"])
def test_a_kind_the_record_lets_go_of_while_it_is_looked_up_is_refused_by_its_type(debug_py, answer):
    # the kind's own __hash__ (the action lookup) drops the record's reference to it
    got = debug_py(f"""
import zut_instr.zut_tracking as zt
class Kind:
    def __hash__(self):
        rec[0] = "line"
        return 0
rec = [Kind(), 3, 0]
tr = zt.Tracking(trace=[rec])
try:
    {answer}
except TypeError as e:
    print(e)
""")
    assert got.endswith("record 0 of the trace begins with a value of type Kind")
