import pytest

from zut_instr import tape


def test_without_instr_at_rest_raises_the_guard_for_the_call_only(tape_state):
    seen = []
    result = tape.without_instr(lambda x: seen.append((x, tape.depth_wrap)) or "done")
    assert result == "done"
    assert seen == [(None, 1)]
    assert tape.depth_wrap == 0


def test_without_instr_resets_to_zero_after_a_failure(tape_state):
    def boom(_):
        raise KeyError("k")

    with pytest.raises(KeyError):
        tape.without_instr(boom)
    assert tape.depth_wrap == 0


@pytest.mark.parametrize("start", [1, 3])
def test_without_instr_inside_a_wrapper_leaves_the_depth_alone(tape_state, start):
    tape.depth_wrap = start
    seen = []
    tape.without_instr(lambda _: seen.append(tape.depth_wrap))
    assert seen == [start]
    assert tape.depth_wrap == start


def test_nested_without_instr_changes_nothing_inside(tape_state):
    seen = []
    tape.without_instr(lambda _: tape.without_instr(lambda _: seen.append(tape.depth_wrap)))
    assert seen == [1]
    assert tape.depth_wrap == 0


def test_without_instr_sets_back_to_zero_not_to_the_entry_value(tape_state):
    tape.depth_wrap = -1
    tape.without_instr(lambda _: None)
    assert tape.depth_wrap == 0


def test_without_instr_takes_exactly_one_positional_argument():
    with pytest.raises(TypeError):
        tape.without_instr(f=lambda _: None)
    with pytest.raises(TypeError):
        tape.without_instr(lambda _: None, 2)


def test_guard_is_read_from_the_module_at_each_use(recording):
    # write() runs under the guard: a stream sees depth 1 at rest and the
    # assigned value when the module attribute was set from outside.
    class Stream:
        depths = []

        def write(self, text):
            self.depths.append(tape.depth_wrap)

    tape.add_output(Stream(), "probe")
    tape.write("a")
    tape.depth_wrap = 5
    tape.write("b")
    assert Stream.depths == [1, 5]
    assert tape.depth_wrap == 5


def test_incr_counter_in_a_fresh_process(py, tmp_path):
    out = py("""
        from zut_instr import tape
        print(tape._pc, tape.incr_counter(), tape._pc, tape.incr_counter(), tape._pc)
    """, cwd=tmp_path, hashseed=0).stdout
    assert out.split() == ["0", "1", "1", "2", "2"]


def test_records_between_two_advances_share_the_counter(recording):
    tape.write_lineno(1)
    tape.write_lineno(2)
    tape.incr_counter()
    tape.write_lineno(3)
    pcs = [r[-1] for r in recording.records()]
    assert recording.texts() == []
    assert pcs[0] == pcs[1] == pcs[2] - 1
    assert pcs[2] == tape._pc


def recorded(func):
    """A minimal recording wrapper following the guard and counter rules."""

    def wrapper(*args, **kwargs):
        if tape.depth_wrap > 0:
            return func(*args, **kwargs)
        tape.depth_wrap += 1
        try:
            argdic = tape.bind_args(func, *args, **kwargs)
            res = func(*args, **kwargs)
            tape.write_call_with_argdic(func.__name__, argdic, [], [], list(argdic), [res], {})
            tape.incr_counter()
            return res
        finally:
            tape.depth_wrap -= 1

    return wrapper


def test_nested_calls_are_not_recorded_and_pc_advances_after_each_record(recording):
    @recorded
    def inner(x):
        return x + 1

    @recorded
    def outer(x, y=0):
        return inner(x) * 2 + y

    start = tape._pc
    assert outer(1, y=3) == 7
    assert inner(5) == 6
    records = recording.trace.trace
    assert [r[1] for r in records] == ["outer", "inner"]
    assert [r[-1] for r in records] == [start, start + 1]
    assert list(records[0][4]) == ["x", "y"]
    assert tape._pc == start + 2 and tape.depth_wrap == 0
