import io
import sys

import pytest

from zut_instr import tape, zut_config


@pytest.fixture
def no_outputs(tape_state):
    tape.output.clear()
    return tape.output


def test_setting_dash_means_standard_output(no_outputs, monkeypatch):
    fake = io.StringIO()
    monkeypatch.setattr(sys, "stdout", fake)
    monkeypatch.setattr(zut_config, "ZUT_TRACE_OUTPUT", "-")
    tape.add_output()
    assert tape.output == {"<main>": fake}
    tape.write("hello")
    assert fake.getvalue() == "hello\n"


def test_unset_setting_removes_the_main_output(no_outputs, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_TRACE_OUTPUT", None)
    tape.add_output()                        # nothing registered: nothing happens
    tape.output["<main>"] = io.StringIO()
    tape.output["k"] = io.StringIO()
    tape.setoutput()
    assert list(tape.output) == ["k"]


def test_empty_setting_is_a_path(no_outputs, monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(zut_config, "ZUT_TRACE_OUTPUT", "")
    with pytest.raises(FileNotFoundError):
        tape.add_output()
    assert tape.output == {}


@pytest.mark.parametrize("call", [lambda: tape.add_output("-", "k"), lambda: tape.setoutput("-")])
def test_explicit_dash_is_a_file_name(no_outputs, monkeypatch, tmp_path, call):
    monkeypatch.chdir(tmp_path)
    call()
    (stream,) = tape.output.values()
    assert stream.mode == "w+t" and stream.name == "-"
    tape.write("x")
    stream.flush()
    assert (tmp_path / "-").read_text() == "x\n"


def test_setting_path_opens_that_file(no_outputs, monkeypatch, tmp_path):
    path = tmp_path / "trace.jsonl"
    monkeypatch.setattr(zut_config, "ZUT_TRACE_OUTPUT", str(path))
    tape.setoutput()
    tape.write_lineno(3)
    tape.output["<main>"].flush()
    assert path.read_text().startswith('["line", 3, ')


def test_same_path_twice_truncates_and_replaces(no_outputs, tmp_path):
    path = str(tmp_path / "t.txt")
    tape.add_output(path, "a")
    first = tape.output["a"]
    tape.write("old")
    first.flush()
    tape.add_output(path, "a")
    assert tape.output["a"] is not first and open(path).read() == ""


def test_stream_object_under_empty_key_and_removal(no_outputs, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_TRACE_OUTPUT", None)
    s = io.StringIO()
    tape.add_output(s, "")
    assert tape.output == {"<main>": s}
    tape.add_output(None, "missing")
    assert tape.output == {"<main>": s}
    tape.add_output(None, "<main>")
    assert tape.output == {}


def test_failed_open_keeps_the_earlier_stream(no_outputs, tmp_path):
    s = io.StringIO()
    tape.add_output(s, "a")
    with pytest.raises(OSError):
        tape.add_output(str(tmp_path / "no" / "such" / "dir"), "a")
    assert tape.output["a"] is s


def test_write_visits_streams_in_insertion_order(no_outputs):
    order = []

    class S:
        def __init__(self, name):
            self.name = name

        def write(self, text):
            order.append((self.name, text))

    tape.add_output(S("first"), "1")
    tape.add_output(S("second"), "2")
    tape.add_output(S("first again"), "1")       # replacing keeps the key's place
    tape.write("x")
    assert order == [("first again", "x\n"), ("second", "x\n")]


def test_write_without_outputs_accepts_anything(no_outputs):
    assert tape.write(123) is None


def test_write_needs_a_text_once_an_output_exists(no_outputs):
    tape.add_output(io.StringIO(), "k")
    with pytest.raises(TypeError):
        tape.write(123)


def test_write_with_keywords_formats_the_text(no_outputs):
    s = io.StringIO()
    tape.add_output(s, "k")
    tape.write("{a}-{b}", a=1, b="x")
    tape.write("{braces} stay", )
    assert s.getvalue() == "1-x\n{braces} stay\n"


def test_a_failing_stream_stops_the_write_after_earlier_streams(no_outputs):
    first, last = io.StringIO(), io.StringIO()

    class Broken:
        def write(self, text):
            raise OSError("disk full")

    tape.add_output(first, "1")
    tape.add_output(Broken(), "2")
    tape.add_output(last, "3")
    with pytest.raises(OSError):
        tape.write("x")
    assert first.getvalue() == "x\n" and last.getvalue() == ""
    assert tape.depth_wrap == 0


def test_a_stream_that_changes_the_outputs_while_written(no_outputs):
    class Remover:
        def write(self, text):
            tape.output.clear()

    after = io.StringIO()
    tape.add_output(Remover(), "1")
    tape.add_output(after, "2")
    tape.write("x")                              # the streams of the moment all get the line
    assert after.getvalue() == "x\n"


def test_formatting_runs_without_outputs_too(no_outputs):
    with pytest.raises(KeyError):
        tape.write("{missing}", other=1)
    assert tape.depth_wrap == 0
