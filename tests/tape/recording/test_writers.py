import json

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape, zut_config


def test_simple_record_layouts(recording):
    df = pd.DataFrame({"a": [1]})
    column = df["a"]
    recording.clear()  # a patched pandas records the two lines above
    tape.write_metadata({"filename": "s.py", "loc": 10})
    tape.write_lineno(12)
    tape.write_ini(["x", "y"], 5)
    tape.write_get("a", column, df)
    tape.write_set(("t", 1), 7, df)
    kinds = [r[0] for r in recording.trace]
    assert kinds == ["meta", "line", "ini", "get", "set"]
    pc = tape._pc
    meta, line, ini, get, set_ = recording.trace
    assert meta == ["meta", {"filename": "s.py", "loc": 10}, pc]
    assert line == ["line", 12, pc]
    assert ini[:2] == ["ini", ["x", "y"]] and ini[2]["repr"] == "5" and ini[3] == pc
    assert get[1] == "a" and get[2]["column_name"] == "a" and get[3]["columns"] == ["a"] and len(get) == 5
    assert set_[1] == ("t", 1)                       # labels are kept as given
    assert recording.lines()[1] == f'["line", 12, {pc}]'
    assert recording.records()[4][1] == ["t", 1] and recording.texts() == []


def test_call_record_with_only_a_name(recording, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_DEBUG", False)
    tape.write_call("f")
    assert recording.trace[-1] == ["call", "f", {}, [], {}, [], None, tape._pc]
    assert recording.lines()[-1] == f'["call", "f", {{}}, [], {{}}, [], null, {tape._pc}]'


def test_call_record_fields(recording):
    named_in = pd.Series([1, 2], name="in")
    named_out = pd.Series([3, 4], name="out")
    tape.write_call("pandas.merge", ics={"on": 3, "by": ("a", "b")}, ocs=["x", 7],
                    ios={"left": named_in, "right": 5}, oos=[named_out], ios_repr={"right": "FIVE"},
                    use_name=False)
    _, fname, ics, ocs, ios, oos, frames, pc = recording.trace[-1]
    assert fname == "pandas.merge"
    assert ics == {"on": "3", "by": "('a', 'b')"} and ocs == ["x", "7"]
    assert list(ios) == ["left", "right"]
    assert ios["left"]["column_name"] == "in"         # inputs may always carry a name
    assert ios["right"]["repr"] == "FIVE" and ios["right"]["id"] == id(5)
    assert "column_name" not in oos[0]                 # outputs only with use_name
    assert pc == tape._pc


def test_frames_only_under_debug(recording, monkeypatch):
    def caller_function():
        tape.write_call("f")

    monkeypatch.setattr(zut_config, "ZUT_DEBUG", True)
    caller_function()
    frames = recording.trace[-1][6]
    assert frames[0].startswith("caller_function@") and frames[0].endswith(__file__.rsplit("/", 1)[-1] + ":" +
                                                                            str(caller_function.__code__.co_firstlineno + 1))
    assert frames[1].startswith("test_frames_only_under_debug@")
    monkeypatch.setattr(zut_config, "ZUT_DEBUG", False)
    caller_function()
    assert recording.trace[-1][6] is None


def test_argdic_selection_follows_argdic_order(recording):
    argdic = {"z": 1, "a": "col", "m": pd.Series([1], name="s"), "unlisted": 9}
    tape.write_call_with_argdic("f", argdic, ["a", "missing"], ["o"], {"m": "ignored", "z": None, "q": 0},
                                [], {})
    _, _, ics, ocs, ios, oos, _, _ = recording.trace[-1]
    assert ics == {"a": "col"}
    assert list(ios) == ["z", "m"] and ios["m"]["column_name"] == "s"   # values from argdic, in its order
    assert ocs == ["o"] and oos == []


def test_argdic_selection_is_reproducible_across_hash_seeds(py, tmp_path):
    code = """
        from zut_instr import tape
        names = ["p%d" % i for i in range(30)]
        argdic = {n: i for i, n in enumerate(names)}
        tape.write_call_with_argdic("f", argdic, set(names[::2]), [], set(names[1::2]), [], {})
        record = tape.trace()[-1]
        print(list(record[2]), list(record[4]))
    """
    outs = {py(code, cwd=tmp_path, hashseed=seed).stdout for seed in (1, 2, 3)}
    assert len(outs) == 1


def test_argdic_selection_needs_collections(recording):
    with pytest.raises(TypeError):
        tape.write_call_with_argdic("f", {"a": 1}, None, [], [], [], {})
    assert recording.trace.trace == []


def test_encoding_failure_writes_the_record_with_a_fallback_text(recording):
    class Bad:
        def __repr__(self):
            raise RuntimeError("nope")

    tape.write_call("f", ios={"a": 1}, oos=[Bad()])
    (record,) = recording.trace.trace
    assert record[5][0]["repr"] == "<unrepresentable: RuntimeError>" and len(recording.lines()) == 1


def test_values_json_cannot_write_still_reach_every_trace_and_output(recording):
    # A Series named by a Timestamp (df.loc[date]), datetime column labels and
    # np.bool_ labels used to make a successful observed call raise TypeError.
    main = tape.add_trace(None)
    day = pd.Timestamp("2021-05-06")
    frame = pd.DataFrame([[1, 2]], columns=[day, np.bool_(True)])
    row = pd.Series([1.0, pd.NA], name=day, dtype=object)
    tape.write_call("pandas.DataFrame.loc", ios={"self": frame}, oos=[row])
    record = recording.records()[-1]
    assert recording.texts() == []
    assert recording.trace[-1] is main[-1]
    assert record[4]["self"]["columns"] == ["2021-05-06 00:00:00", True]
    assert record[5][0]["column_name"] == "2021-05-06 00:00:00"


def test_writer_follows_rebound_encoding_functions(recording, monkeypatch):
    monkeypatch.setattr(tape, "encobj", lambda obj, obj_repr=None, use_name=True: {"enc": obj_repr})
    monkeypatch.setattr(tape, "enccol", lambda col: "C")
    tape.write_call("f", ics={"a": 1}, ios={"b": 2}, oos=[3], ios_repr={"b": "two"})
    assert recording.trace[-1][2:6] == [{"a": "C"}, [], {"b": {"enc": "two"}}, [{"enc": None}]]


def test_json_line_matches_json_dumps(recording):
    tape.write_call("f", ics={"a": "x"}, ios={"df": pd.DataFrame({"é": [1.5]})}, oos=[np.arange(3)])
    assert recording.lines()[-1] == json.dumps(recording.trace[-1], cls=tape.ZUTJSONEncoder)
