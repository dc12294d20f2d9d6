
import pytest

from zut_instr import tape, zut_config


@pytest.mark.parametrize("max_length, raw, pushes, expected", [
    (None, None, "abcd", list("abcd")),          # ZUT_TRACE_SIZE 0: unbounded
    (-1, None, "abcd", list("abcd")),
    (0, None, "abcd", list("abcd")),
    (3, None, "abcd", list("bcd")),
    (2, list("abc"), "d", list("bcd")),          # starts over its bound: one in, one out
    (5, [], "ab", list("ab")),
])
def test_push_and_bound(max_length, raw, pushes, expected):
    t = tape.Trace(max_length=max_length, raw_trace=raw)
    for r in pushes:
        t.push(r)
    assert t.trace == expected
    assert len(t) == len(expected)
    assert t.max_length == (zut_config.ZUT_TRACE_SIZE if max_length is None else max_length)
    assert t.pushed == len(raw or []) + len(pushes)  # every record ever pushed, dropped ones too


def test_raw_trace_is_shared_when_not_empty():
    raw = ["a"]
    t = tape.Trace(raw_trace=raw)
    t.push("b")
    assert raw == ["a", "b"] and t.trace is raw
    empty = []
    t2 = tape.Trace(raw_trace=empty)
    t2.push("x")
    assert empty == [] and t2.trace == ["x"]


def test_list_like_access():
    t = tape.Trace()
    for r in "abcd":
        t.push(r)
    assert t[1:3] == ["b", "c"] and type(t[1:3]) is list
    assert t[-1] == "d" == t.peek()
    assert t.pop() == "d"
    assert t.trace == list("abc")
    lst = t.trace
    t.clear()
    assert lst == [] and t.trace is lst
    for op in (t.pop, t.peek, lambda: t[0]):
        with pytest.raises(IndexError):
            op()


def test_iteration_reaches_records_pushed_meanwhile():
    t = tape.Trace()
    t.push(0)
    seen = []
    for r in t:
        seen.append(r)
        if r < 3:
            t.push(r + 1)
    assert seen == [0, 1, 2, 3]


def test_trace_is_a_plain_subclassable_class():
    class Mine(tape.Trace):
        def push(self, i):
            super().push(i * 2)

    m = Mine()
    m.push(2)
    assert m.trace == [4]
    assert tape.Trace.__bases__ == (object,)
    assert "0 or less" in tape.Trace.__doc__


def test_registry_functions(tape_state):
    for key in [k for k in tape._traces if k != "<main>"]:
        del tape._traces[key]  # traces other tests left registered
    first = tape.trace()
    new_main = tape.add_trace("")
    assert tape.trace() is new_main is tape.trace(None) and new_main is not first
    assert list(tape._traces)[0] == "<main>"              # replaced in place
    assert tape.remove_trace("x") is None
    with pytest.raises(KeyError):
        tape.trace("x")
    with pytest.raises(KeyError):
        tape.clear_trace("x")
    other = tape.add_trace("x")
    other.push(1)
    tape.clear_trace("x")
    assert len(other) == 0
    assert tape.remove_trace("x") is other
    assert "x" not in tape._traces
    assert tape.remove_trace(None) is None                 # no "<main>" default here
    assert tape.remove_trace("<main>") is new_main
    assert tape._traces == {}


@pytest.mark.parametrize("call, check", [
    ("tape.trace(key)", "result is main"),
    ("tape.clear_trace(key)", "len(main) == 0"),
    ("tape.remove_trace(key)", "result is main"),
    ("tape.add_trace(key)", "type(result) is tape.Trace"),
])
def test_a_key_that_replaces_the_registry_while_it_is_hashed(debug_py, call, check):
    # the registry the call began with has 11 traces, so that its table is
    # really freed when the key's hash rebinds tape._traces
    got = debug_py(f"""
        from zut_instr import tape
        main = tape._trace
        main.push(1)
        tape._traces = {{"t%d" % i: tape.Trace() for i in range(10)}}
        tape._traces["<main>"] = main
        class Key:
            replaced = False
            def __hash__(self):
                if not Key.replaced:
                    Key.replaced = True
                    tape._traces = {{}}
                return hash("<main>")
            def __eq__(self, other):
                return other == "<main>"
        key = Key()
        result = {call}
        print({check})
    """)
    assert got == "True"


def test_trace_alias_keeps_the_import_time_trace(tape_state):
    original = tape._trace
    tape.add_trace(None)
    assert tape._trace is original and tape.trace() is not original


def test_dump_pushes_one_record_object_into_every_trace_then_writes(recording):
    main = tape.add_trace(None)
    record = ["line", 12, 3]
    tape.dump(record)
    assert recording.trace[-1] is record and main[-1] is record
    assert recording.lines() == ['["line", 12, 3]']


def test_dump_uses_a_subclass_push(recording):
    class Counting(tape.Trace):
        calls = 0

        def push(self, i):
            Counting.calls += 1
            super().push(i)

    tape._traces["c"] = Counting()
    tape.dump(["line", 1, 0])
    assert Counting.calls == 1 and len(tape._traces["c"]) == 1


def test_dump_follows_a_rebound_module_function(recording, monkeypatch):
    calls = []
    monkeypatch.setattr(tape, "dumps", lambda jobj: calls.append(jobj) or "X")
    tape.write_lineno(4)
    assert len(calls) == 1 and recording.lines() == ["X"]


def test_trace_is_pushed_even_without_outputs(tape_state):
    tape.output.clear()
    t = tape.add_trace("t")
    tape.write_metadata({"filename": "f.py", "loc": 3})
    assert t[-1][:2] == ["meta", {"filename": "f.py", "loc": 3}]


def test_a_record_json_cannot_write_is_pushed_before_the_error(recording):
    record = ["meta", {(1, 2): "tuple key"}, 0]
    with pytest.raises(TypeError, match="keys must be str"):
        tape.dump(record)
    assert recording.trace[-1] is record and recording.lines() == []


def test_clear_trace_without_key_releases_kept_results_unless_an_output_is_open(tape_state):
    import io

    import pandas as pd

    first, second = pd.Series([1]), pd.Series([2])  # a patched pandas keeps what it makes
    kept = getattr(tape, "__resulting_objs")
    tape.output.clear()
    tape.clear_trace()
    tape.keep_result(first)
    tape.clear_trace("<main>")                 # a key: only the trace
    assert len(kept) >= 1
    tape.clear_trace()
    assert kept == [] and getattr(tape, "__resulting_objs") is kept
    tape.keep_result(second)
    tape.add_output(io.StringIO(), "open")     # a stream needs its ids unique to its end
    tape.clear_trace(None)
    assert len(kept) == 1
    tape.output.clear()
    tape.clear_trace()
    assert kept == []
