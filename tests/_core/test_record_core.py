"""The recording core in the shared runtime, seen through tape and the
pandas hooks: rebinding a recording function on tape reaches the C++
callers too, kept objects follow what the trace holds, the column names and
shape of frames read from their storage equal pandas' getters, and wrappers
of every kind are freed with the cycles they sit in."""
import gc
import inspect
import types
import weakref

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape

# ---- rebinding reaches every caller

# Runs in a fresh interpreter: zut_pandas patches pandas at import.
REBOUND = """
import json
import pandas as pd
from zut_instr import tape, zut_pandas

seen = []
own = getattr(tape, NAME)

def spy(*args, **kwargs):
    seen.append(1)
    return own(*args, **kwargs)

tape.output["spy"] = __import__("io").StringIO()
setattr(tape, NAME, spy)
left = pd.DataFrame({"k": [1, 2], "v": [3.0, 4.0]})
right = pd.DataFrame({"k": [1, 2], "w": ["a", "b"]})
left.merge(right, on="k")
left["k"]
setattr(tape, NAME, own)
print(json.dumps(len(seen)))
"""


@pytest.mark.parametrize("name", ["write_call", "write_get", "dump", "dumps", "write", "encobj", "enccol",
                                  "keep_result", "incr_counter"])
def test_a_rebound_recording_function_serves_the_pandas_hooks(pyjson, name):
    assert pyjson(REBOUND.replace("NAME", repr(name))) > 0


def test_a_rebound_write_call_gets_the_given_fields_as_keywords(pyjson):
    calls = pyjson("""
        import json
        import pandas as pd
        from zut_instr import tape, zut_pandas

        calls = []
        tape.write_call = lambda fname, **kw: calls.append([fname, sorted(kw)])
        left = pd.DataFrame({"k": [1, 2], "v": [3.0, 4.0]})
        left.merge(pd.DataFrame({"k": [1], "w": ["a"]}), on="k")
        print(json.dumps(calls))
    """)
    assert calls[0] == ["__init__", ["ics", "ios", "ocs", "oos"]]
    assert calls[-1] == ["merge", ["ics", "ios", "ios_repr", "ocs", "oos"]]


# ---- objects kept for unique ids


@pytest.fixture
def keeping(monkeypatch):
    """An empty list of kept objects without bound, and a fresh main trace."""
    kept = []
    monkeypatch.setattr(tape, "__resulting_objs", kept)
    monkeypatch.setattr(tape, "__max_resulting_objs", -1)
    monkeypatch.setattr(tape, "output", {})
    monkeypatch.setattr(tape, "_traces", {"<main>": tape.Trace()})
    monkeypatch.setattr(tape, "depth_wrap", 0)
    return kept


def module_with(**functions):
    m = types.ModuleType("m")
    for name, f in functions.items():
        setattr(m, name, f)
    return m


def test_a_registered_call_keeps_its_result_only_for_the_program(keeping):
    inner_result, outer_result = object(), object()
    m = module_with(inner=lambda: inner_result, outer=lambda: (m.inner(), outer_result)[1])
    tape.register_func(m, "inner")
    tape.register_func(m, "outer")
    tape.wrap_call(m, "outer")  # records, with the guard raised while it runs
    assert m.outer() is outer_result
    assert inner_result not in keeping  # handed to the library's own caller only
    assert m.inner() is inner_result and keeping[-1] is inner_result


def test_the_inputs_and_results_of_records_are_kept_until_the_trace_is_cleared(keeping):
    arg, res = object(), object()
    m = module_with(f=lambda x: res)
    tape.wrap_call(m, "f", ios=["x"])
    tape.register_func(m, "f")
    m.f(arg)
    assert arg in keeping and res in keeping
    tape.write_get("c", arg, res)
    assert keeping.count(arg) == 2
    tape.clear_trace()
    assert keeping == []


def test_without_an_output_a_record_is_pushed_and_no_text_made(keeping):
    tape.write_metadata({(1, 2): "a key no text can hold"})
    assert tape.trace()[-1][0] == "meta"
    tape.output["s"] = __import__("io").StringIO()
    with pytest.raises(TypeError, match="keys must be str"):
        tape.write_metadata({(1, 2): "now the text is made"})


# ---- column names and shape of frames and series


class OwnColumns(pd.DataFrame):
    @property
    def _constructor(self):
        return OwnColumns

    @property
    def columns(self):
        return pd.Index(["renamed"])


def frames():
    data = {"a": [1, 2, 3], "b": [1.5, np.nan, 2.0], "c": ["x", None, "z"]}
    yield "range index", pd.DataFrame(data)
    yield "integer labels", pd.DataFrame(data, index=[10, 20, 30]).rename(columns={"a": 1, "b": 2, "c": 3})
    yield "float labels", pd.DataFrame({0.5: [1], 1.5: [2]})
    yield "named axes", pd.DataFrame(data).rename_axis(index="row", columns="col")
    yield "no columns", pd.DataFrame(index=[1, 2])
    yield "no rows", pd.DataFrame(columns=["a", "b"])
    yield "dates", pd.DataFrame({pd.Timestamp("2020-01-01"): [1]}, index=pd.date_range("2020", periods=1))
    yield "multi-index columns", pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", 1), ("a", 2)]))
    yield "categorical columns", pd.DataFrame([[1, 2]], columns=pd.CategoricalIndex(["p", "q"]))
    yield "a subclass with its own columns", OwnColumns({"a": [1]})


@pytest.mark.parametrize("frame", [f for _, f in frames()], ids=[n for n, _ in frames()])
def test_frame_columns_and_shape_are_pandas_own(frame):
    enc = tape.encobj(frame, "text")
    table = type(frame) is pd.DataFrame  # the type tables name pandas' own class
    expected_columns = frame.columns.to_list()
    assert enc.get("columns") == (expected_columns if table and expected_columns else None)
    assert enc.get("shape") == (frame.shape if table else None)


@pytest.mark.parametrize("name", ["price", None, 0, "", ("a", 1)])
def test_series_name_is_pandas_own(name):
    s = pd.Series([1, 2], name=name)
    assert tape.encobj(s, "text").get("column_name") == (s.name if s.name else None)
    assert "column_name" not in tape.encobj(s, "text", use_name=False)


def test_a_replaced_getter_of_pandas_is_followed(monkeypatch):
    frame = pd.DataFrame({"a": [1, 2]})
    monkeypatch.setattr(pd.DataFrame, "shape", property(lambda self: ("rows", "cols")))
    assert tape.encobj(frame, "text")["shape"] == ("rows", "cols")


# ---- the prop parameter and wrappers freed with their cycles


def test_prop_is_accepted_and_shown():
    assert "prop=False" in str(inspect.signature(tape.wrap))
    assert "prop=False" in str(inspect.signature(tape.wrap_call))
    m = module_with(f=lambda: 1)
    tape.wrap(m, "f", prop=True)
    assert m.f() == 1


def freed(build):
    gc.collect()
    ref = weakref.ref(build())
    gc.collect()
    return ref() is None


def class_wrapped_by(install):
    def build():
        class Frame:
            def head(self, n=1):
                return super().__repr__()  # the method's __class__ cell holds the class

        install(Frame)
        return Frame
    return build


@pytest.mark.parametrize("install", [
    lambda cls: tape.wrap_call(cls, "head", mkios=lambda argdic, ios: ios),
    lambda cls: tape.wrap_op(cls, "head", tapename="head"),
    lambda cls: tape.register_func(cls, "head"),
    lambda cls: tape.redefine(cls, "head", lambda orig, *a: orig(*a)),
    lambda cls: tape.monitor_call(cls, "head"),
], ids=["wrap_call", "wrap_op", "register_func", "redefine", "monitor_call"])
def test_cycle_through_a_wrapper_of_any_kind_is_freed(install):
    assert freed(class_wrapped_by(install))
