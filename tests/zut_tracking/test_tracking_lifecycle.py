"""start, end and the context manager; nested and sequential trackers; what a
tracker that recorded nothing answers."""
import gc

import pytest

from zut_instr import dependency as dep, tape

from track_helpers import call, column_program, zt


@pytest.fixture
def ended():
    """Tracking objects made in a test are ended afterwards."""
    made = []
    yield made
    for tr in made:
        tr.end()


def record(i):
    tape.dump(["line", i, 0])


def lines(tr):
    return [r[1] for r in tr.trace]


def test_start_registers_a_fresh_trace_until_end(ended):
    tr = zt.start()
    ended.append(tr)
    assert isinstance(tr, zt.Tracking) and tape._traces[str(id(tr))] is tr.trace
    assert (tr.env, tr.resolve_object, tr.exec_index) == (None, None, 0)
    assert list(vars(tr)) == ["trace", "env", "resolve_object", "exec_index"]
    record(1)
    record(2)
    assert tr.end() is tr.trace
    record(3)
    assert str(id(tr)) not in tape._traces and lines(tr) == [1, 2]
    assert tr.end() is None  # nothing registered any more
    assert zt.end(tr) is None


def test_module_end_returns_none_and_ends(ended):
    tr = zt.start()
    ended.append(tr)
    assert zt.end(tr) is None and str(id(tr)) not in tape._traces


def test_with_block_ends_also_on_an_exception(ended):
    with pytest.raises(ZeroDivisionError):
        with zt.start() as tr:
            ended.append(tr)
            assert tape._traces[str(id(tr))] is tr.trace
            record(1)
            1 / 0
    record(2)
    assert str(id(tr)) not in tape._traces and lines(tr) == [1]


def test_nested_and_sequential_trackers(ended):
    with zt.start() as outer:
        ended.append(outer)
        record(1)
        with zt.start() as inner:
            ended.append(inner)
            record(2)
        record(3)
    with zt.start() as after:
        ended.append(after)
        record(4)
    assert lines(outer) == [1, 2, 3] and lines(inner) == [2] and lines(after) == [4]
    assert outer.get_env() is not inner.get_env()
    assert outer.exec_index == 3 and inner.exec_index == 1


def test_given_traces():
    t = tape.Trace()
    t.push(["line", 1, 0])
    keys = list(tape._traces)
    tr = zt.Tracking(t)
    assert tr.trace is t and list(tape._traces) == keys and tr.end() is None
    records = [["line", 1, 0]]
    assert zt.Tracking(trace=records).trace is records
    empty = zt.Tracking(trace=tape.Trace())  # an empty trace counts as none
    try:
        assert tape._traces[str(id(empty))] is empty.trace
    finally:
        empty.end()


def test_tracker_that_recorded_nothing_answers_empty(ended):
    tr = zt.start()
    ended.append(tr)
    env = tr.get_env()
    assert isinstance(env, dep.Env) and len(env) == 0 and tr.resolve_object is True
    assert tr.get_env() is env
    assert tr.encode_object([object(), tr]) == set()
    assert tr.make_exprs() == [] and tr.make_exprs(["column:a"]) == []
    assert tr.get_columns() == set() and list(tr.get_params("fit")) == [] and tr.get_fit_targets() == {}


def test_ended_tracker_interprets_what_was_pending(ended):
    tr = zt.start()
    ended.append(tr)
    tape.dump(call("f", {"x": "a"}, ["b"], 1))
    tr.end()
    tape.dump(call("f", {"x": "b"}, ["c"], 2))
    env = tr.get_env()
    assert "column:b" in env.keys() and "column:c" not in env.keys()
    assert tr.get_env() is env and tr.exec_index == 1


@pytest.mark.parametrize("cycle", [False, True], ids=["freed at once", "freed by the collector"])
def test_interpretations_leave_no_objects_behind(cycle):
    """A long run interprets again and again: each Env it drops is freed whole,
    with what it keeps for its item assignments, whether it goes at once or
    with a reference cycle the collector breaks."""
    trace = column_program(3)

    def interpret():
        env = zt.Tracking(trace=trace).get_env()
        assert "column:c3" in env.keys()
        if cycle:
            env.itself = env

    for _ in range(100):  # what is made once per process
        interpret()
    gc.collect()
    before = len(gc.get_objects())
    for _ in range(20000):
        interpret()
    gc.collect()
    assert len(gc.get_objects()) - before < 100


FOUR = ["trace", "env", "resolve_object", "exec_index"]


def test_nested_blocks_on_one_tracker_record_until_the_outermost_ends(ended):
    tr = zt.start()
    ended.append(tr)
    assert list(vars(tr)) == FOUR
    with tr:
        assert list(vars(tr)) == FOUR
        with tr:  # a helper that opens its own block on the same tracker
            assert list(vars(tr)) == FOUR
            record(1)
        record(2)
        try:
            with tr:
                assert list(vars(tr)) == FOUR
                record(3)
                raise ValueError
        except ValueError:
            pass
        assert list(vars(tr)) == FOUR
        record(4)
        assert tape._traces[str(id(tr))] is tr.trace
    record(5)
    assert lines(tr) == [1, 2, 3, 4] and str(id(tr)) not in tape._traces
    assert list(vars(tr)) == FOUR
    with tr:  # a block after the end changes nothing
        assert list(vars(tr)) == FOUR
        record(6)
    assert lines(tr) == [1, 2, 3, 4] and list(vars(tr)) == FOUR


def test_open_blocks_of_one_tracker_are_not_another_ones(ended):
    first, second = zt.start(), zt.start()
    ended += [first, second]
    with first:
        with second:
            with first:
                record(1)
            record(2)
        record(3)  # the second tracker's one block has ended it
        assert str(id(first)) in tape._traces and str(id(second)) not in tape._traces
    record(4)
    assert lines(first) == [1, 2, 3] and lines(second) == [1, 2]
    assert list(vars(first)) == FOUR and list(vars(second)) == FOUR


def test_a_tracker_dropped_inside_a_block_leaves_no_count_behind():
    """A block entered by hand and never left: once the tracker is gone, a new
    tracker that gets its id is ended by its own one block."""
    import weakref

    class Large(zt.Tracking):
        # Too large for the interpreter's pools of small objects, an instance
        # comes from the system allocator, which gives a block just freed to the
        # next request of its size: the next instance takes the id of the last
        # one freed.
        __slots__ = tuple("s%d" % i for i in range(100))

    dropped = Large()
    dropped.__enter__()
    dropped.end()
    key, gone = id(dropped), weakref.ref(dropped)
    del dropped  # no cycle holds it: it goes at once
    assert gone() is None
    # Bare instances (nothing else is made between two of them) until one has
    # the id; the first one does with the usual allocators.
    made = [Large.__new__(Large)]
    while id(made[-1]) != key and len(made) < 10000:
        made.append(Large.__new__(Large))
    tr = made.pop()
    del made
    assert id(tr) == key
    tr.__init__()
    try:
        with tr:
            record(1)
        record(2)
        assert lines(tr) == [1] and str(id(tr)) not in tape._traces
    finally:
        tr.end()


def test_end_inside_nested_blocks_still_ends(ended):
    tr = zt.start()
    ended.append(tr)
    with tr:
        with tr:
            record(1)
            assert tr.end() is tr.trace
            record(2)
        record(3)
    assert lines(tr) == [1] and str(id(tr)) not in tape._traces


@pytest.mark.parametrize("trace, where", [
    ("abc", "not str"), (b"ab", "not bytes"), (5, "not int"), ({"line": 1}, "not dict"),
    ([1, 2], "record 0 of the trace is of type int"),
    ([["line", 1, 0], []], "record 1 of the trace is an empty list"),
    ([[1, 2, 0]], "record 0 of the trace begins with a value of type int"),
    ([["line", 1, 0], "line"], "record 1 of the trace is of type str"),
])
def test_a_trace_that_is_not_records_is_refused(trace, where):
    with pytest.raises(TypeError, match="the trace of a Tracking must") as info:
        zt.Tracking(trace=trace).get_env()
    assert where in str(info.value)


SHAPES = {
    "meta": "['meta', metadata, pc]",
    "line": "['line', lineno, pc]",
    "ini": "['ini', cnames, tblobj, pc]",
    "get": "['get', cname, obj, tblobj, pc]",
    "set": "['set', cname, obj, tblobj, pc]",
    "call": "['call', func, icols, ocols, iobjs, oobjs, frames, pc]",
}


@pytest.mark.parametrize("kind", list(SHAPES))
@pytest.mark.parametrize("short", [True, False], ids=["short", "long"])
def test_a_record_of_another_length_than_its_kind_is_refused(kind, short):
    size = SHAPES[kind].count(",") + 1
    record = [kind] + [0] * (size - 2 if short else size)
    n = len(record)
    with pytest.raises(ValueError) as info:
        zt.Tracking(trace=[["line", 1, 0], record]).get_env()
    a = "an" if kind == "ini" else "a"
    assert str(info.value) == (f"record 1 of the trace is {a} '{kind}' record of {n} element{'' if n == 1 else 's'}; "
                               f"{a} '{kind}' record has {size}: {SHAPES[kind]}")


@pytest.mark.parametrize("kind", ["bogus", "Line", "", "call "])
def test_a_record_of_no_kind_is_refused(kind):
    with pytest.raises(ValueError) as info:
        zt.Tracking(trace=[(kind, 1, 2)]).get_env()
    assert str(info.value) == (f"record 0 of the trace is of kind {kind!r}; a trace record's kind is one of "
                               "'meta', 'line', 'ini', 'get', 'set', 'call'")


def test_records_added_later_are_checked_before_they_are_interpreted():
    records = [["line", 1, 0]]
    tr = zt.Tracking(trace=records)
    env = tr.get_env()
    records.append(7)
    with pytest.raises(TypeError, match="record 1 of the trace is of type int"):
        tr.get_env()
    assert tr.env is env and tr.exec_index == 1
    records[1] = ("line", 2, 0)  # a tuple serves as a record
    assert tr.get_env() is env and tr.exec_index == 2
