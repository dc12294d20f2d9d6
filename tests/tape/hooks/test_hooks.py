"""Script hooks for facts, lines, assignments and loops, and the mock test."""
import unittest.mock

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape, zut_config


def enc(obj):
    return tape.encobj(obj)


def test_metadata_and_lineno(hooks_rec):
    v = object()
    assert tape.zut_metadata("s.py", 12) is None
    assert tape.zut_lineno(7, v) is v
    assert tape.zut_lineno(lineno=8) is None
    pc = tape._pc
    assert hooks_rec.records() == [["meta", {"filename": "s.py", "loc": 12}, pc], ["line", 7, pc], ["line", 8, pc]]


def test_notuple_returns_the_value_and_writes_nothing(hooks_rec):
    x = object()
    assert tape.zut_notuple(x, 2, ["a", "b"], 3) is x
    assert hooks_rec.lines() == []


def test_assign_integer_writes_line_and_line_record_only(hooks_rec):
    assert tape.zut_assign(5, 1, ["x"], 3) == 5
    assert hooks_rec.texts() == ["zut_assign: 5 1 ['x'] 3"]
    assert hooks_rec.records() == [["line", 3, tape._pc]]


def get_set(hooks_rec):
    return [(r[0], r[1]) for r in hooks_rec.records() if r[0] in ("get", "set")]


def test_assign_named_series_records_its_column_and_registers_it(hooks_rec):
    s = pd.Series([1, 2, 3], name="a")
    hooks_rec.clear()
    assert tape.zut_assign(s, 1, ["x"], 4) is s
    recs = hooks_rec.records()
    assert [r[0] for r in recs] == ["line", "get", "set"]
    assert recs[1] == ["get", "a", enc(s), enc(None), tape._pc]
    assert recs[2] == ["set", "x", enc(s), enc(None), tape._pc]
    assert tape._name_to_cobjs == {"a": {(1, 2, 3)}}


def test_assign_with_inference_off_uses_the_target_name(hooks_rec, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_COLUMN_INFERENCE", False)
    tape.zut_assign(pd.Series([1, 2, 3], name="a"), 1, ["x"], 4)
    assert get_set(hooks_rec) == [("get", "x"), ("set", "x")]
    assert tape._name_to_cobjs == {}


def test_assign_unmatched_array_uses_the_target_name(hooks_rec):
    tape.zut_assign(np.array([1, 2, 3]), 1, ["x"], 4)
    assert get_set(hooks_rec) == [("get", "x"), ("set", "x")]


def test_assign_array_matched_to_two_names_alternates_get_and_set(hooks_rec):
    tape.register_column_object([1, 2, 3], "a")
    tape.register_column_object([1, 2, 3], "b")
    tape.zut_assign(np.array([1, 2, 3]), 1, ["x"], 4)
    pairs = get_set(hooks_rec)
    assert [k for k, _ in pairs] == ["get", "set", "get", "set"]
    assert sorted(name for k, name in pairs if k == "get") == ["a", "b"]
    assert {name for k, name in pairs if k == "set"} == {"x"}


@pytest.mark.parametrize("obj, n, lvars", [
    (pd.Series([1, 2, 3], name="a"), 2, ["a", "b"]),        # two targets
    (pd.DataFrame({"p": [1, 2, 3], "q": [4, 5, 6]}), 1, ["df"]),  # a frame is no column
])
def test_assign_without_column_records(hooks_rec, obj, n, lvars):
    assert tape.zut_assign(obj, n, lvars, 1) is obj
    assert get_set(hooks_rec) == []


def test_assign_frame_registers_its_columns(hooks_rec):
    tape.zut_assign(pd.DataFrame({"p": [1, 2, 3], "q": [4, 5, 6]}), 1, ["df"], 1)
    assert list(tape._name_to_cobjs) == ["p", "q"]


def test_assign_unpacks_a_substitute(hooks_rec):
    d = tape.dummy("d")
    a, b = tape.zut_assign(d, 2, ["a", "b"], 1)
    assert (a, b) == (d[0], d[1])
    assert hooks_rec.kinds() == ["line"] and len(hooks_rec.texts()) == 1
    with pytest.raises(KeyError, match="too many keys"):
        tape.zut_assign(tape.dummy("e"), 6, list("abcdef"), 1)
    assert tape.zut_assign(d, 1, ["a"], 1) is d
    t = (1, 2)
    assert tape.zut_assign(t, 2, ["a", "b"], 1) is t


def test_assign_value_whose_text_fails_keeps_running(hooks_rec):
    class Broken:
        def __format__(self, spec):
            raise RuntimeError("no text")

    b = Broken()
    assert tape.zut_assign(b, 1, ["x"], 1) is b
    assert "Broken object at 0x" in hooks_rec.texts()[0]


def test_for_is_lazy_and_records_per_element(hooks_rec):
    it = tape.zut_for([10, 20, 30], 1, ["i"], 4)
    assert hooks_rec.lines() == []
    assert next(it) == 10
    assert hooks_rec.kinds() == ["line", "line"]
    assert list(it) == [20, 30]
    assert hooks_rec.kinds() == ["line"] * 4
    assert hooks_rec.texts()[0] == "zut_for: [10, 20, 30] 1 ['i'] 4"
    assert [r[1] for r in hooks_rec.records()] == [4, 4, 4, 4]


def test_for_stops_taking_elements_when_the_loop_stops(hooks_rec):
    taken = []

    def gen():
        for i in range(5):
            taken.append(i)
            yield i

    for i in tape.zut_for(gen(), 1, ["i"], 1):
        if i == 1:
            break
    assert taken == [0, 1]


def test_for_over_empty_list_substitute_and_proxy(hooks_rec):
    assert list(tape.zut_for([], 1, ["i"], 2)) == []
    assert hooks_rec.kinds() == ["line"]
    d = tape.dummy("d")
    assert list(tape.zut_for(d, 1, ["i"], 2)) == [d[0]]
    p = tape.proxy([1, 2, 3])
    items = list(tape.zut_for(p, 1, ["i"], 2))
    assert items == [1, 2, 3] and all(type(i) is int for i in items)


def test_for_unpacks_elements_of_substitutes(hooks_rec):
    d = tape.dummy("pairs")
    ((a, b),) = list(tape.zut_for(d, 2, ["a", "b"], 1))
    assert (a, b) == (d[0][0], d[0][1])


@pytest.mark.parametrize("args, kwargs, expected", [
    ((), {}, False),
    ((1, "ab", None), {}, False),
    ((1, [2, "D"]), {}, True),
    ((), {"k": "D"}, True),
    (([["D"]],), {}, False),                          # one level only
    (({"D": 1},), {}, True),                          # a mapping's keys
    ((("x", "D"),), {}, True),
    ((np.array([1, "D"], dtype=object),), {}, True),
    ((pd.Series([1, "D"], dtype=object),), {}, True),
    ((unittest.mock.MagicMock(),), {}, True),
    ((tape.proxy([1]),), {}, False),
])
def test_check_mock(args, kwargs, expected):
    d = tape.dummy("d")

    def put(v):
        if isinstance(v, str) and v == "D":
            return d
        if isinstance(v, list):
            return [put(x) for x in v]
        if isinstance(v, tuple):
            return tuple(put(x) for x in v)
        if isinstance(v, dict):
            return {put(k): val for k, val in v.items()}
        if isinstance(v, (np.ndarray, pd.Series)):
            a = np.empty(len(v), dtype=object)
            for i, x in enumerate(v):
                a[i] = put(x)
            return a if isinstance(v, np.ndarray) else pd.Series(a)
        return v

    assert tape.check_mock(*put(args), **{k: put(v) for k, v in kwargs.items()}) is expected


def test_check_mock_leaves_iterators_untouched():
    d = tape.dummy("d")
    gen = (x for x in [1, d])
    z = zip([d], [1])
    assert tape.check_mock(gen, z) is False
    assert list(gen) == [1, d] and list(z) == [(d, 1)]


def test_check_mock_drops_failures_of_a_container():
    class BadList(list):
        def __iter__(self):
            raise ValueError("no")

    assert tape.check_mock(BadList([1]), [tape.dummy("d")]) is True



# The list's first item empties the list when its class is asked for, as the
# mock test asks each item.
EMPTIED_BY_ITS_ITEM = """
from zut_instr import tape
lst = []
class Emptying:
    @property
    def __class__(self):
        lst.clear()
        return Emptying
lst.extend([Emptying(), {rest}])
print({call})
"""


@pytest.mark.parametrize("rest, call, expected", [
    ("tape.dummy('d')", "tape.check_mock(lst)", "True"),  # the items the list had when it was given
    ("object(), object()", "tape.zut_call(len, lst)", "0"),  # the call's own mock test; len sees the change
])
def test_mock_test_of_a_list_its_items_change(debug_py, rest, call, expected):
    assert debug_py(EMPTIED_BY_ITS_ITEM.format(rest=rest, call=call)) == expected


# ---------------------------------------------------------------- named value store

class Obj:
    pass


def test_value_store_strong_and_weak():
    tape.assign_value("a", [1, 2])
    assert tape.get_assigned_value("a") == [1, 2]
    o = Obj()
    tape.assign_value("b", o)
    assert tape.get_assigned_value("b") is o
    del o
    with pytest.raises(KeyError):
        tape.get_assigned_value("b")
    with pytest.raises(KeyError):
        tape.get_assigned_value("never assigned")
    with pytest.raises(TypeError):
        tape.assign_value(["unhashable"], 1)


def test_value_store_never_returns_a_stale_value():
    # made unrecorded: a patched pandas would keep the frame it makes alive
    df = tape.without_instr(lambda _: pd.DataFrame({"a": [1]}))
    tape.assign_value("s", 5)
    tape.assign_value("s", df)
    assert tape.get_assigned_value("s") is df
    tape.assign_value("s", 6)
    assert tape.get_assigned_value("s") == 6   # the frame is still alive, but older
    tape.assign_value("s", df)
    del df
    with pytest.raises(KeyError):
        tape.get_assigned_value("s")            # not the older 6


# ---------------------------------------------------------------- debug messages

def test_debug_messages_only_when_the_logger_emits(hooks_rec, caplog, monkeypatch):
    from zut_instr import zut_logging

    class Counting:
        formatted = 0

        def __format__(self, spec):
            Counting.formatted += 1
            return "counting"

    # an output-less run at WARNING level builds no text at all
    monkeypatch.setattr(zut_logging.logger, "level", 30)
    saved = dict(tape.output)
    tape.output.clear()
    try:
        tape.zut_assign(Counting(), 1, ["x"], 1)
    finally:
        tape.output.update(saved)
    assert Counting.formatted == 0

    monkeypatch.setattr(zut_logging.logger, "level", 10)
    with caplog.at_level(10, logger=zut_logging.logger.name):
        tape.zut_assign(np.array([1, 2, 3]), 1, ["x"], 1)
        tape.zut_call(lambda: 1 / 0)
    messages = [r.getMessage() for r in caplog.records if r.name == zut_logging.logger.name]
    assert "inferred column names: None" in messages
    assert "zut_assign: return value = [1 2 3]" in messages
    assert "exception in zut_call: division by zero" in messages
