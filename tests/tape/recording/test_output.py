import errno
import io
import json
import logging
import os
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


# ---- diagnostic lines in any encoding

def encoded_stream(encoding):
    return io.TextIOWrapper(io.BytesIO(), encoding=encoding)


def written(stream):
    stream.flush()
    return stream.buffer.getvalue()


@pytest.mark.parametrize(
    "encoding, text, expected",
    [
        ("ascii", "KeyError('prix_\u20ac')", b"KeyError('prix_\\u20ac')\n"),   # an ASCII locale
        ("latin-1", "caf\u00e9 \u20ac", b"caf\xe9 \\u20ac\n"),                 # what it can write stays
        ("utf-8", "read the dataset: caf\udce9.csv", b"read the dataset: caf\\udce9.csv\n"),  # a non-UTF-8 name
        ("utf-8", "caf\u00e9", "caf\u00e9\n".encode()),
    ],
)
def test_lines_are_escaped_where_the_output_cannot_encode_them(no_outputs, encoding, text, expected):
    stream = encoded_stream(encoding)
    tape.add_output(stream, "k")
    tape.write(text)
    assert written(stream) == expected
    assert list(tape.output) == ["k"]


def test_a_stream_naming_an_unknown_encoding_gets_ascii_escapes(no_outputs):
    stream = encoded_stream("ascii")

    class Named:
        encoding = "no-such-codec"

        def write(self, text):
            stream.write(text)

    tape.add_output(Named(), "k")
    tape.write("\u20ac")
    assert written(stream) == b"\\u20ac\n"


def test_every_output_gets_the_line_it_can_take(no_outputs):
    plain, ascii_only = io.StringIO(), encoded_stream("ascii")
    tape.add_output(ascii_only, "a")
    tape.add_output(plain, "p")
    tape.write("\u20ac")
    assert written(ascii_only) == b"\\u20ac\n" and plain.getvalue() == "\u20ac\n"


# ---- a failing output

class Full(io.TextIOBase):
    def write(self, text):
        raise OSError(errno.ENOSPC, "No space left on device")


class Pipe(io.TextIOBase):
    def write(self, text):
        raise BrokenPipeError(errno.EPIPE, "Broken pipe")


def closed_file(tmp_path):
    f = open(tmp_path / "trace.jsonl", "w")
    f.close()
    return f


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda tmp_path: Full(), "OSError(28, 'No space left on device')"),
        (lambda tmp_path: Pipe(), "BrokenPipeError(32, 'Broken pipe')"),
        (closed_file, "ValueError('I/O operation on closed file.')"),
        (lambda tmp_path: 123, "AttributeError(\"'int' object has no attribute 'write'\")"),
    ],
)
def test_a_failing_output_is_reported_once_and_dropped(no_outputs, caplog, tmp_path, make, error):
    first, last = io.StringIO(), io.StringIO()
    failing = make(tmp_path)
    tape.add_output(first, "1")
    tape.output["2"] = failing                  # as add_output registers a stream (or code sets one)
    tape.add_output(last, "3")
    with caplog.at_level(logging.WARNING, logger="zut_instr.zut_logging"):
        tape.write("x")
        tape.write_lineno(7)
    assert first.getvalue() == last.getvalue() and first.getvalue().startswith("x\n[\"line\", 7, ")
    assert list(tape.output) == ["1", "3"]
    [record] = caplog.records
    assert record.levelname == "WARNING" and record.name == "zut_instr.zut_logging"
    assert record.getMessage() == (f"trace output '2' ({failing!r}) failed and is no longer written: {error}")
    tape.add_output(io.StringIO(), "2")         # the key can be given a new output as before
    assert list(tape.output) == ["1", "3", "2"]
    assert tape.depth_wrap == 0


def test_interrupts_from_a_stream_pass_through(no_outputs):
    class Interrupted:
        def write(self, text):
            raise KeyboardInterrupt

    stream = Interrupted()
    tape.add_output(stream, "k")
    with pytest.raises(KeyboardInterrupt):
        tape.write("x")
    assert tape.output == {"k": stream} and tape.depth_wrap == 0


@pytest.mark.parametrize("value", [123, object(), b"x".decode, [io.StringIO()]])
def test_add_output_refuses_what_is_neither_path_nor_stream(no_outputs, value):
    kept = io.StringIO()
    tape.add_output(kept, "k")
    with pytest.raises(TypeError, match="add_output\\(\\) takes a file path or a stream with a write\\(\\) method"):
        tape.add_output(value, "k")
    assert tape.output == {"k": kept}


def test_a_path_object_is_a_path(no_outputs, tmp_path):
    tape.add_output(tmp_path / "t.jsonl", "k")
    tape.write("x")
    tape.output["k"].flush()
    assert (tmp_path / "t.jsonl").read_text() == "x\n"


# Code that add_output() or a failed write() runs while it changes the mapping
# (a path's __fspath__, the lookup of a stream's write, the hash of a key),
# which rebinds tape.output once: the set-up, then the call and the check.
REPLACES_OUTPUT = {
    "path's __fspath__": (
        "class P:\n"
        "    def __fspath__(self):\n"
        "        replace(); return 'out.txt'\n"
        "thing = P()",
        "tape.add_output(thing, 'k'); assert list(tape.output) == ['k']"),
    "stream's write lookup": (
        "class S(io.StringIO):\n"
        "    @property\n"
        "    def write(self):\n"
        "        replace(); return super().write\n"
        "thing = S()",
        "tape.add_output(thing, 'k'); assert list(tape.output) == ['k']"),
    "removed key's hash": (
        "class K:\n"
        "    def __hash__(self):\n"
        "        replace(); return hash('o0')\n"
        "    def __eq__(self, other):\n"
        "        return other == 'o0'\n"
        "thing = K()",
        "tape.add_output(None, thing); assert tape.output == {}"),
    "failing stream's key hash": (
        "class K:\n"
        "    def __hash__(self):\n"
        "        armed and replace(); return 1\n"
        "class Bad:\n"
        "    def write(self, text):\n"
        "        raise OSError('full')\n"
        "tape.output[K()] = Bad()",
        "armed.append(1); tape.write('line'); assert tape.output == {}"),
}


@pytest.mark.parametrize("case", REPLACES_OUTPUT)
def test_the_output_mapping_replaced_while_it_is_changed(debug_py, tmp_path, case):
    # the mapping the call began with has 10 streams, so that its table is
    # really freed when tape.output is rebound
    setup, action = REPLACES_OUTPUT[case]
    got = debug_py("import io\n"
                   "from zut_instr import tape\n"
                   "armed, done = [], []\n"
                   "tape.output = {'o%d' % i: io.StringIO() for i in range(10)}\n"
                   "def replace():\n"
                   "    if not done:\n"
                   "        done.append(1)\n"
                   "        tape.output = {}\n"
                   f"{setup}\n{action}\nprint('done')\n", cwd=tmp_path)
    assert got == "done"


# ---- programs (fresh interpreters: the pandas hooks write these lines)

LIMIT = 2 << 30   # address space of a child interpreter

READ_NON_UTF8_NAME = r'''
import json, os, sys
if sys.argv[1] == "tracking":
    import zut_instr.tracking
else:
    from zut_instr import zut_pandas           # recovery on, sampled data
from zut_instr import tape
import pandas as pd
tape.add_output("trace.jsonl")
df = pd.read_csv(os.path.join(sys.argv[2], os.fsdecode(b"caf\xe9.csv")))
print(json.dumps(df.to_dict("list")))
'''


@pytest.mark.parametrize("mode", ["tracking", "recover"])
def test_reading_a_file_whose_name_is_not_utf8(py, tmp_path, mode):
    data, run = tmp_path / "data", tmp_path / "run"
    data.mkdir()
    run.mkdir()
    (data / os.fsdecode(b"caf\xe9.csv")).write_bytes(b"a,b\n1,2\n")
    proc = py(READ_NON_UTF8_NAME, cwd=run, args=[mode, str(data)], memory_limit=LIMIT)
    assert json.loads(proc.stdout) == {"a": [1], "b": [2]}      # the real data, not a made-up frame
    lines = (run / "trace.jsonl").read_bytes().splitlines()
    assert b"read the dataset: " + os.fsencode(str(data)) + b"/caf\\udce9.csv" in lines


NON_ASCII_LABEL = r'''
import sys
if sys.argv[1] == "tracking":
    import zut_instr.tracking
else:
    from zut_instr import zut_pandas           # recovery on
from zut_instr import tape
import pandas as pd
tape.add_output("trace.txt")                  # opened in the locale's encoding: ASCII
df = pd.DataFrame({"a": [1.0]})
for read in (lambda: df["prix_\u20ac"], lambda: tape.zut_getitem(df, "prix_\u20ac", None)):
    try:
        print(type(read()).__name__)
    except KeyError as e:
        print("KeyError", ascii(e))
'''


@pytest.mark.parametrize("mode, results", [
    ("tracking", ["KeyError KeyError('prix_\\u20ac')", "KeyError KeyError('prix_\\u20ac')"]),
    ("recover", ["Series", "Series"]),
])
def test_non_ascii_labels_under_an_ascii_locale(py, tmp_path, mode, results):
    proc = py(NON_ASCII_LABEL, {"LC_ALL": "C", "LANG": "C", "PYTHONUTF8": "0"}, cwd=tmp_path, args=[mode],
              memory_limit=LIMIT)
    assert proc.stdout.splitlines() == results
    lines = (tmp_path / "trace.txt").read_bytes().decode("ascii").splitlines()
    assert "zut_getitem: pandas.core.frame.DataFrame prix_\\u20ac None" in lines
    if mode == "recover":
        assert "onexception in call_orig_func: KeyError('prix_\\u20ac')" in lines


FAILING_OUTPUTS = r'''
import errno, io, json
from zut_instr import zut_config
zut_config.ZUT_RECOVER_EXCEPTION = False
from zut_instr import tape, zut_pandas
import pandas as pd

class Full(io.TextIOBase):                    # stands in for /dev/full
    def write(self, text):
        raise OSError(errno.ENOSPC, "No space left on device")

f = open("trace.jsonl", "w")
tape.add_output(f, "file")
tape.add_output(Full(), "full")
kept = io.StringIO()
tape.add_output(kept, "kept")
try:
    tape.add_output(123, "number")
except TypeError as e:
    print("TypeError")
df = pd.DataFrame({"a": [-1.0, 2.0]})
f.close()                                     # the program closes the trace file
results = [df.abs()["a"].tolist() for _ in range(3)]
print(json.dumps([results, list(tape.output), len(kept.getvalue().splitlines())]))
'''


def test_failing_outputs_leave_the_program_running(py, tmp_path):
    proc = py(FAILING_OUTPUTS, cwd=tmp_path, memory_limit=LIMIT)
    out = proc.stdout.splitlines()
    assert out[0] == "TypeError"
    results, outputs, kept_lines = json.loads(out[1])
    assert results == [[1.0, 2.0]] * 3 and outputs == ["kept"] and kept_lines == 10
    warnings = proc.stderr.splitlines()
    assert len(warnings) == 2
    assert warnings[0].startswith("trace output 'full' (<__main__.Full object at ")
    assert warnings[0].endswith(") failed and is no longer written: OSError(28, 'No space left on device')")
    assert warnings[1] == ("trace output 'file' (<_io.TextIOWrapper name='trace.jsonl' mode='w' encoding='UTF-8'>) "
                           "failed and is no longer written: ValueError('I/O operation on closed file.')")


BROKEN_PIPE = r'''
import json, os, sys
from zut_instr import zut_config
zut_config.ZUT_RECOVER_EXCEPTION = False
from zut_instr import tape, zut_pandas
import pandas as pd
read_end, write_end = os.pipe()
os.close(read_end)                            # the reader of the pipe went away
sys.stdout = open(write_end, "w")
tape.add_output()                             # ZUT_TRACE_OUTPUT=-: standard output, a broken pipe
df = pd.DataFrame({"a": list(range(200))})
total = sum(df.abs()["a"].sum() for _ in range(200))   # more lines than the pipe's buffers hold
sys.stdout = sys.__stdout__
print(json.dumps([int(total), list(tape.output)]))
'''


def test_broken_pipe_on_standard_output(py, tmp_path):
    proc = py(BROKEN_PIPE, {"ZUT_TRACE_OUTPUT": "-"}, cwd=tmp_path, memory_limit=LIMIT)
    assert json.loads(proc.stdout) == [200 * 19900, []]
    warning = proc.stderr.splitlines()[0]
    assert warning.startswith("trace output '<main>' (<_io.TextIOWrapper name=")
    assert warning.endswith(") failed and is no longer written: BrokenPipeError(32, 'Broken pipe')")
