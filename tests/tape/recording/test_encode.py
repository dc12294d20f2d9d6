import types

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape

SERIES = "<class 'pandas.core.series.Series'>"
FRAME = "<class 'pandas.core.frame.DataFrame'>"


def keys(enc):
    return list(enc)


def test_frame_series_and_array():
    df = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
    enc = tape.encobj(df)
    assert keys(enc) == ["type", "repr", "id", "columns", "shape"]
    assert enc["type"] == FRAME and enc["repr"] == repr(df) and enc["id"] == id(df)
    assert enc["columns"] == ["a", "b"] and enc["shape"] == (2, 2)

    s = pd.Series([1, 2], name="price")
    assert tape.encobj(s)["column_name"] == "price"
    assert keys(tape.encobj(s, use_name=False)) == ["type", "repr", "id"]

    arr = np.zeros((2, 3))
    assert tape.encobj(arr)["shape"] == (2, 3)
    assert "shape" not in tape.encobj(np.array(5))       # zero-dimensional: empty shape


@pytest.mark.parametrize("name", [None, 0, "", False, np.bool_(False)])
def test_falsy_series_names_are_left_out(name):
    assert "column_name" not in tape.encobj(pd.Series([1], name=name))


def test_library_values_are_kept_as_they_are():
    s = pd.Series([1], name=("a", 1))
    assert tape.encobj(s)["column_name"] == ("a", 1)
    df = pd.DataFrame([[1]], columns=[pd.Timestamp("2020-01-01")])
    assert tape.encobj(df)["columns"] == [pd.Timestamp("2020-01-01")]


def test_frame_without_columns_still_has_shape():
    enc = tape.encobj(pd.DataFrame())
    assert "columns" not in enc and enc["shape"] == (0, 0)


def test_exact_type_match_only():
    class MyFrame(pd.DataFrame):
        pass

    enc = tape.encobj(MyFrame({"a": [1]}))
    assert keys(enc) == ["type", "repr", "id"]


def test_recording_ndarray_subclass_type_text_gets_shape(tape_state):
    zut_ndarray = type("zut_ndarray", (np.ndarray,), {"__module__": "zut_numpy"})
    a = np.zeros(3).view(zut_ndarray)
    assert tape.encobj(a)["shape"] == (3,)


def test_classes_and_builtins_by_dotted_name():
    assert tape.encobj(pd.DataFrame)["repr"] == "pandas.core.frame.DataFrame"
    assert tape.encobj(pd.DataFrame)["type"] == "<class 'type'>"
    assert tape.encobj(len)["repr"] == "builtins.len"
    assert tape.encobj(np.zeros)["repr"] == "numpy.zeros"
    nomod = type("Nomod", (), {})
    nomod.__module__ = None
    assert tape.encobj(nomod)["repr"] == "None.Nomod"


def test_functions_by_lambda_source_or_qualified_name():
    square = lambda x: x * x  # noqa: E731

    def plain(x):
        return x

    assert tape.encobj(square)["repr"] == "(lambda x: (x * x))"
    assert tape.encobj(plain)["repr"] == "test_functions_by_lambda_source_or_qualified_name.<locals>.plain"


def test_bound_methods_and_other_callables_use_repr():
    s = pd.Series([1])
    assert tape.encobj(s.sum)["repr"] == repr(s.sum)
    obj = types.SimpleNamespace(__qualname__="fake")
    assert tape.encobj(obj)["repr"] == repr(obj)


def test_given_text_is_used_unchanged():
    assert tape.encobj(pd.DataFrame({"a": [1]}), obj_repr="")["repr"] == ""
    assert tape.encobj(1, "one")["repr"] == "one"


def test_tables_are_read_at_each_call(tape_state, monkeypatch):
    class Thing:
        tag = "t"

    monkeypatch.setitem(tape.COLUMN_TYPES, str(Thing), lambda o: o.tag)
    assert tape.encobj(Thing())["column_name"] == "t"


def test_failures_become_a_fallback_text(monkeypatch):
    class Bad:
        def __repr__(self):
            raise RuntimeError("no repr")

    class BadName:
        @property
        def tag(self):
            raise ValueError("no name")

    assert tape.encobj(Bad())["repr"] == "<unrepresentable: RuntimeError>"
    assert tape.encobj(Bad(), "given")["repr"] == "given"
    monkeypatch.setitem(tape.COLUMN_TYPES, str(BadName), lambda o: o.tag)
    enc = tape.encobj(BadName())
    assert "column_name" not in enc and enc["type"] == str(BadName)

    class Stop:
        def __repr__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        tape.encobj(Stop())


@pytest.mark.parametrize("col, text", [("a", "a"), (3, "3"), (("a", "b"), "('a', 'b')"), (None, "None")])
def test_enccol(col, text):
    assert tape.enccol(col) == text


def test_enccol_returns_a_text_unchanged():
    s = "col"
    assert tape.enccol(s) is s


def test_function_text_follows_the_source_file(tmp_path, monkeypatch):
    import importlib
    import os

    src = tmp_path / "lambda_mod_for_encobj.py"
    src.write_text("f = lambda x: x + 1\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    mod = importlib.import_module("lambda_mod_for_encobj")
    assert tape.encobj(mod.f)["repr"] == "(lambda x: (x + 1))"
    assert tape.encobj(mod.f)["repr"] == "(lambda x: (x + 1))"
    src.write_text("f = lambda x, y: x * 2\n")          # as lambda_src would, the current source counts
    os.utime(src, ns=(1, 1))
    assert tape.encobj(mod.f)["repr"] == "(lambda x, y: (x * 2))"


def test_a_function_name_whose_comparison_replaces_the_code(debug_py, tmp_path):
    # the text kept for f's code is checked against f's name, a str subclass
    # whose __eq__ gives f a new code object: the old one, and the kept text
    # with it, go while the check runs (with CPython's spare 3-tuples in
    # stock, so that the kept entry really goes back to the allocator)
    (tmp_path / "lambda_mod_for_renaming.py").write_text("f = lambda x: x + 1\n")
    got = debug_py(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        from zut_instr import tape
        from lambda_mod_for_renaming import f
        first = tape.encobj(f)["repr"]
        class Name(str):
            __hash__ = str.__hash__
            def __eq__(self, other):
                spare = [(i, -i, 2 * i) for i in range(3000)]
                del spare
                f.__code__ = f.__code__.replace()
                return str.__eq__(self, other)
        f.__qualname__ = Name("<lambda>")
        print(first, tape.encobj(f)["repr"] == first)
    """)
    assert got == "(lambda x: (x + 1)) True"


def test_a_rebound_lambda_src_is_used(monkeypatch):
    monkeypatch.setattr(tape, "lambda_src", lambda x, default_value=None: "rendered " + default_value)
    f = lambda: 0  # noqa: E731
    assert tape.encobj(f)["repr"] == "rendered " + f.__qualname__


def test_type_text_follows_renamed_classes():
    cls = type("Before", (), {})
    assert tape.encobj(cls())["type"].endswith(".Before'>")
    cls.__qualname__ = "After"
    assert tape.encobj(cls())["type"].endswith(".After'>")
    cls.__module__ = "zut_numpy"
    assert tape.encobj(cls())["type"] == "<class 'zut_numpy.After'>"
    cls.__module__ = "builtins"
    cls.__name__ = "Renamed"
    assert tape.encobj(cls())["type"] == str(cls) == "<class 'Renamed'>"


def test_type_text_of_a_metaclass_with_its_own_repr():
    import enum

    class Color(enum.Enum):
        RED = 1

    assert tape.encobj(Color.RED)["type"] == str(type(Color.RED)) == "<enum 'Color'>"


def test_encoding_runs_with_the_guard_raised(recording):
    # a wrapper of depth 0 lets the calls its callable makes be recorded, but
    # nothing that encoding its record runs (repr(), the getters) is recorded
    m = types.ModuleType("m")
    m.inner = lambda x: x
    m.outer = lambda obj: obj

    class Talks:
        def __repr__(self):
            return "talks:" + str(m.inner(1))

    tape.wrap_call(m, "inner")
    tape.wrap_call(m, "outer", ios=["obj"], depth=0)
    m.outer(Talks())
    names = [r[1] for r in recording.trace.trace if r[0] == "call"]
    assert names == ["outer"]
    assert recording.trace.trace[-1][4]["obj"]["repr"] == "talks:1" and tape.depth_wrap == 0
    tape.write_call("direct", oos=[Talks()])     # the guard is down here: encoding raises it
    assert tape.encobj(Talks())["repr"] == "talks:1" and tape.depth_wrap == 0
    assert [r[1] for r in recording.trace.trace if r[0] == "call"] == ["outer", "direct"]


class Label:
    """A column label whose `fails` special method raises."""

    def __init__(self, fails):
        self.fails = fails

    def _check(self, name):
        if self.fails == name:
            raise RuntimeError(name)

    def __repr__(self):
        self._check("repr")
        return f"Label({self.fails})"

    def __str__(self):
        self._check("str")
        return repr(self)

    def __len__(self):
        self._check("len")
        return 1

    def __hash__(self):
        return hash(self.fails)


class NoBool(Label):
    def __bool__(self):
        raise RuntimeError("bool")


def nested(depth):
    t = ()
    for _ in range(depth):
        t = (t,)
    return t


# (label, the error of a series named by it, the error of its text: None when
# it has one); both become "<unrepresentable: Error>"
UNREPRESENTABLE_LABELS = [
    pytest.param(pd.NA, "TypeError", None, id="pd.NA"),               # its truth is ambiguous
    pytest.param(NoBool("bool"), "RuntimeError", None, id="bool"),
    pytest.param(Label("len"), "RuntimeError", None, id="len"),
    pytest.param(Label("repr"), "RuntimeError", "RuntimeError", id="repr"),
    pytest.param(Label("str"), "RuntimeError", "RuntimeError", id="str"),
    pytest.param(nested(5000), "RecursionError", "RecursionError", id="nested"),
]


def unrepresentable(error):
    return f"<unrepresentable: {error}>"


@pytest.mark.parametrize("label, name_error, text_error", UNREPRESENTABLE_LABELS)
def test_labels_that_cannot_be_encoded_are_unrepresentable(label, name_error, text_error):
    enc = tape.encobj(pd.Series([1.0], name=label))
    assert enc["column_name"] == unrepresentable(name_error)
    frame = pd.DataFrame([[1.0, 2.0]], columns=pd.Index([label, "b"], dtype=object, tupleize_cols=False))
    columns = tape.encobj(frame)["columns"]
    assert columns[1] == "b" and (columns[0] is label if text_error is None else
                                  columns[0] == unrepresentable(text_error))
    assert tape.enccol(label) == (str(label) if text_error is None else unrepresentable(text_error))
    tape.dumps([enc, columns])                          # the record's text can be written


def test_labels_that_can_be_written_are_kept():
    frame = pd.DataFrame([[1, 2, 3]], columns=[("a", 1), pd.Timestamp("2020-01-01"), nested(3)])
    assert tape.encobj(frame)["columns"] == [("a", 1), pd.Timestamp("2020-01-01"), nested(3)]


LABEL_CALLS = r'''
import io, json, re, sys
import pandas as pd
from zut_instr import zut_config
zut_config.ZUT_RECOVER_EXCEPTION = sys.argv[1] == "recover"
from zut_instr import tape, zut_pandas

class Label:
    def __init__(self, fails):
        self.fails = fails
    def __repr__(self):
        if self.fails in ("repr", "str"):
            raise RuntimeError(self.fails)
        return "Label"
    def __bool__(self):
        if self.fails == "bool":
            raise RuntimeError("bool")
        return True
    def __hash__(self):
        return 1
    def __eq__(self, other):
        return other is self

class NoLen(Label):
    __bool__ = None
    def __len__(self):
        raise RuntimeError("len")
del NoLen.__bool__

deep = ()
for _ in range(5000):
    deep = (deep,)

out = io.StringIO()
tape.add_output(out)
got = {}

def take(key, call):
    try:
        got[key] = call()
    except Exception as e:
        got[key] = "raised " + type(e).__name__

nullable = pd.DataFrame({"k": pd.array([1, None], dtype="Int64"), "g": ["a", "b"], "v": [1.0, 2.0]})
p = nullable.pivot(index="g", columns="k", values="v")      # a column labelled pd.NA
take("pivot[NA]", lambda: p[pd.NA].fillna(0).tolist())
take("NA.abs", lambda: pd.Series([-1.0], name=pd.NA).abs().tolist())
for name, label in [("repr", Label("repr")), ("str", Label("str")), ("bool", Label("bool")), ("len", NoLen("len")),
                    ("deep", deep)]:
    take(name + ".abs", lambda: pd.Series([-1.0], name=label).abs().tolist())
    df = pd.DataFrame({"b": [3.0]})
    take(name + "[]=", lambda: df.__setitem__(label, [-2.0]))
    take(name + "[]", lambda: df[label].tolist())
    take(name + "[[]]", lambda: df[[label]].shape)
    take(name + ".sum", lambda: df.abs().sum().tolist())
    take(name + "()", lambda: pd.DataFrame({label: [1.0]}).shape)
got["texts"] = sorted({t for line in out.getvalue().splitlines() for t in re.findall(r'<unrepresentable: \w+>', line)})
print(json.dumps(got))
'''


@pytest.fixture(scope="module", params=["recover", "raise"])
def label_calls(request, pyjson):
    return pyjson(LABEL_CALLS, args=[request.param], memory_limit=2 << 30)


@pytest.mark.parametrize("label", ["repr", "str", "bool", "len", "deep"])
def test_calls_on_unencodable_labels_return_their_results(label_calls, label):
    got = label_calls
    assert {k: got[label + k] for k in (".abs", "[]=", "[]", "[[]]", ".sum", "()")} == {
        ".abs": [1.0], "[]=": None, "[]": [-2.0], "[[]]": [1, 1], ".sum": [3.0, 2.0], "()": [1, 1]}


def test_calls_on_na_labels_return_their_results(label_calls):
    assert label_calls["pivot[NA]"] == [0.0, 2.0]
    assert label_calls["NA.abs"] == [1.0]
    assert label_calls["texts"] == ["<unrepresentable: RecursionError>", "<unrepresentable: RuntimeError>",
                                    "<unrepresentable: TypeError>"]
