"""Incremental interpretation: make_env and get_env over unbounded, bounded and
plain-list traces."""
import pytest

from zut_instr import dependency as dep, tape, zut_config

from track_helpers import DF, SERIES, call, column_program, enc, env_state, zt

PROGRAM = [["meta", {"filename": "prog.py"}, 0], ["line", 1, 0]] + column_program(4) + \
          [["line", 2, 4], call("g", {"x": "c1", "y": "c4"}, ["d"], 4),
           ["set", "e", enc(SERIES, 11), enc(DF, 12), 5]]


def one_run(records):
    return dep.TraceInterpreter(transitive=False, resolve_object=True, allow_dangling_object=True,
                                only_column_expr=False).execute(records)


def chunks(records, size):
    return [records[i:i + size] for i in range(0, len(records), size)]


@pytest.fixture
def trace_size(monkeypatch):
    """Sets ZUT_TRACE_SIZE for the traces made during the test."""
    def set_size(n):
        monkeypatch.setattr(zut_config, "ZUT_TRACE_SIZE", n)
    return set_size


@pytest.mark.parametrize("bound, size", [(0, 1), (0, 3), (0, 100), (4, 1), (4, 4), (3, 2)])
def test_incremental_runs_give_one_run(trace_size, bound, size):
    trace_size(bound)
    tr = zt.start()
    try:
        assert tr.trace.max_length == bound
        first = None
        for part in chunks(PROGRAM, size):
            for r in part:
                tape.dump(r)
            env = tr.get_env()
            first = first or env
            assert env is first  # one Env, extended
        assert tr.exec_index == len(PROGRAM)
    finally:
        tr.end()
    assert env_state(tr.env) == env_state(one_run(PROGRAM))
    assert tr.env.metadata["filename"] == "prog.py"


def test_plain_list_grows_and_is_followed():
    records = list(PROGRAM[:3])
    tr = zt.Tracking(trace=records)
    env = tr.get_env()
    records.extend(PROGRAM[3:])
    assert tr.get_env() is env and tr.exec_index == len(PROGRAM)
    assert env_state(env) == env_state(one_run(PROGRAM))


def test_bounded_trace_keeps_being_interpreted(trace_size):
    # Once full, a bounded trace keeps its length; the records pushed since the
    # last run are still found, through the count of records pushed.
    trace_size(3)
    tr = zt.start()
    try:
        for i in range(8):
            tape.dump(call("f", {"x": "c%d" % i}, ["c%d" % (i + 1)], i))
            tr.get_env()
        assert len(tr.trace) == 3 and tr.exec_index == 8 == tr.trace.pushed
    finally:
        tr.end()
    assert {"column:c%d" % i for i in range(1, 9)} <= set(tr.env.keys())


def test_bounded_trace_interprets_the_newest_records_it_still_holds(trace_size):
    trace_size(3)
    tr = zt.start()
    try:
        for r in PROGRAM[:2]:
            tape.dump(r)
        tr.get_env()
        for r in PROGRAM[2:]:  # more than the trace holds
            tape.dump(r)
        env = tr.get_env()
    finally:
        tr.end()
    assert tr.exec_index == len(PROGRAM)
    assert env_state(env) == env_state(one_run(PROGRAM[:2] + PROGRAM[-3:]))


def test_get_env_without_new_records_does_nothing():
    calls = []

    class Counting(zt.Tracking):
        def make_env(self, *args, **kwargs):
            calls.append(args)
            return zt.Tracking.make_env(self, *args, **kwargs)

    records = list(PROGRAM)
    tr = Counting(records)
    env = tr.get_env()
    tr.resolve_object = "kept"
    assert tr.get_env() is env and calls == [()] and tr.resolve_object == "kept"


def test_switches_of_one_run():
    records = list(PROGRAM[:4])
    tr = zt.Tracking(records)
    env = tr.make_env(True, False, True)  # transitive, resolve_object, only_column_expr by position
    assert (tr.resolve_object, env.only_column_expr, tr.exec_index) == (False, True, 4)
    assert tr.get_env() is env and tr.resolve_object is False  # nothing new: untouched
    records.extend(PROGRAM[4:])
    assert tr.get_env() is env
    assert tr.resolve_object is True and env.only_column_expr is True  # the Env keeps its mode


def test_existing_empty_env_is_extended_with_its_metadata():
    records = [["meta", {"filename": "prog.py"}, 0], ["line", 7, 0]]
    tr = zt.Tracking(list(records))
    env = tr.get_env()
    assert len(env) == 0 and env.metadata["lineno"] == 7
    tr.trace.append(call("f", {"x": "a"}, ["b"], 1))
    assert tr.get_env() is env
    assert list(env.yield_value_metadata("column:b")) == [{"filename": "prog.py", "lineno": 7}]


def test_failed_run_changes_nothing():
    records = list(PROGRAM[:3])
    tr = zt.Tracking(records)
    env = tr.get_env()
    before = env_state(env)
    records.append(["bogus", 1])
    for _ in range(2):  # the next call starts at the same position again
        with pytest.raises(ValueError, match="record 3 of the trace is of kind 'bogus'"):
            tr.get_env()
        assert (tr.env, tr.exec_index, tr.resolve_object) == (env, 3, True)
    assert env_state(env) == before


def test_new_tracking_on_a_filled_list_interprets_all():
    tr = zt.Tracking(list(PROGRAM))
    assert tr.exec_index == 0
    env = tr.get_env()
    assert tr.exec_index == len(PROGRAM) and env_state(env) == env_state(one_run(PROGRAM))


def test_record_arriving_during_a_run_is_left_for_the_next(monkeypatch):
    import importlib
    import types
    records = list(PROGRAM[:3])
    late = call("late", {"x": "c0"}, ["z"], 9)

    class Appending(dep.TraceInterpreter):
        def execute(self, trace, **options):
            if late not in records:
                records.append(late)  # written while the run is under way
            return dep.TraceInterpreter.execute(self, trace, **options)

    module = importlib.import_module("zut_instr.zut_tracking")
    monkeypatch.setattr(module, "dep", types.SimpleNamespace(TraceInterpreter=Appending))
    tr = zt.Tracking(trace=records)
    env = tr.get_env()
    assert tr.exec_index == 3 and "column:z" not in env.keys()
    assert tr.get_env() is env and "column:z" in env.keys() and tr.exec_index == 4
