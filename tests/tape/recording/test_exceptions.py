import traceback

import pytest

from zut_instr import tape, zut_config


def report(exc):
    try:
        raise exc
    except Exception as e:
        return tape.dump_exception(e)


def test_one_line_without_debug(recording, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_DEBUG", False)
    pc = tape._pc
    assert report(ValueError("bad {value}")) is None
    assert recording.lines() == ["onexception in report: ValueError('bad {value}')"]
    assert recording.trace.trace == [] and tape._pc == pc


def test_traceback_lines_under_debug(recording, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_DEBUG", True)
    try:
        raise KeyError("k")
    except KeyError as e:
        expected = traceback.format_exc().strip().splitlines()
        tape.dump_exception(e)
    lines = recording.lines()
    assert lines[0] == "onexception in test_traceback_lines_under_debug: KeyError('k')"
    assert lines[1:] == ["  :" + line for line in expected]
    assert lines[-1] == "  :KeyError: 'k'"


def test_no_output_is_fine(tape_state):
    tape.output.clear()
    assert report(RuntimeError("x")) is None


def test_reporting_runs_under_the_guard(recording):
    seen = []

    class Loud(Exception):
        def __repr__(self):
            seen.append(tape.depth_wrap)
            return "Loud()"

    report(Loud())
    assert seen == [1] and tape.depth_wrap == 0
    assert recording.lines() == ["onexception in report: Loud()"]


def test_failing_repr_propagates(recording):
    class Bad(Exception):
        def __repr__(self):
            raise RuntimeError("no repr")

    with pytest.raises(RuntimeError, match="no repr"):
        report(Bad())


def test_top_level_caller(py, tmp_path):
    out = py("""
        import sys
        from zut_instr import tape
        tape.add_output(sys.stdout)
        try:
            1 / 0
        except ZeroDivisionError as e:
            tape.dump_exception(e)
    """, {"ZUT_DEBUG": "0"}, cwd=tmp_path, hashseed=0).stdout
    assert out == "onexception in <module>: ZeroDivisionError('division by zero')\n"
