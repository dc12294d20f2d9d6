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


class NoModule(type):
    @property
    def __module__(cls):
        raise LookupError("no module")


class ReprRaises(Exception):
    def __repr__(self):
        raise RuntimeError("no repr")


class ReprNotText(Exception):
    def __repr__(self):
        return 5


@pytest.mark.parametrize(
    "exc, debug, expected",
    [
        # the report stands in a text for what cannot be described, and the
        # caller goes on with the exception it absorbs
        (ReprRaises(), False, ["onexception in report: <unrepresentable: RuntimeError>"]),
        (ReprNotText(), False, ["onexception in report: <unrepresentable: TypeError>"]),
        (NoModule("Odd", (Exception,), {})(), True,
         ["onexception in report: Odd()", "  :<unrepresentable: LookupError>"]),
    ],
    ids=["repr_raises", "repr_not_text", "traceback_fails"],
)
def test_failure_to_describe_is_written_not_raised(recording, monkeypatch, exc, debug, expected):
    monkeypatch.setattr(zut_config, "ZUT_DEBUG", debug)
    try:
        result = report(exc)
    except Exception as e:  # told by its type, outside the handler: pytest cannot show Odd
        result = f"raised {type(e).__name__}"
    assert result is None
    assert recording.lines() == expected


def test_interrupt_in_repr_passes(recording):
    class Interrupting(Exception):
        def __repr__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        report(Interrupting())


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
