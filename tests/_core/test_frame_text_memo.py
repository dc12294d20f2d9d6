"""The native text of a frame or series is reused when the same text comes
again, and only then: whatever changes between two encodings (a cell written
in place, a name, an axis, a dtype, a row, a display option) shows in the
next text exactly as repr() shows it."""
import os
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "pipeline.py")


def table():
    return pd.DataFrame({"a": [1.5, 2.25, -3.125], "b": [10, 20, 30], "s": ["x", "yy", None]},
                        index=pd.Index([7, 8, 9]))


def tall():
    return pd.DataFrame({"a": np.arange(100) * 0.5, "b": np.arange(100)})


def series():
    return pd.Series([0.5, 1.5, 2.5], index=pd.Index(["p", "q", "r"]), name="v")


def grouped():
    return pd.Series([1.5, 2.5, 3.5, 4.5], index=pd.MultiIndex.from_product([["a", "b"], [1, 2]], names=["f", "m"]))


def set_option(name, value):
    def change(obj):
        pd.set_option(name, value)
    return change


def write(arr, at, value):
    arr[at] = value


# name -> (make the object, change it in place)
CHANGES = {
    "float cell set": (table, lambda df: df.__setitem__("a", df["a"].where(df["a"] > 0, 9.125))),
    "cell written through the array": (table, lambda df: write(df["a"].to_numpy(), 0, -7.5)),
    "int cell written through the array": (table, lambda df: write(df["b"].to_numpy(), 2, 12345)),
    "str cell replaced": (table, lambda df: df.__setitem__("s", ["x", "changed", None])),
    "cell in place by iloc": (table, lambda df: df.iloc.__setitem__((1, 0), 100.0)),
    "index renamed in place": (table, lambda df: setattr(df.index, "name", "k")),
    "index label written through the array": (table, lambda df: write(df.index.values, 1, 80)),
    "columns replaced": (table, lambda df: setattr(df, "columns", ["x", "y", "z"])),
    "column axis named": (table, lambda df: setattr(df.columns, "name", "cols")),
    "column dtype changed": (table, lambda df: df.__setitem__("b", df["b"].astype("float32"))),
    "first column turned to text": (table, lambda df: df.__setitem__("a", df["a"].astype(str))),
    "row appended": (table, lambda df: df.loc.__setitem__(10, [0.0, 0, "n"])),
    "column inserted": (table, lambda df: df.insert(0, "first", [1, 2, 3])),
    "hidden row written": (tall, lambda df: write(df["a"].to_numpy(), 50, 1e9)),
    "shown tail row written": (tall, lambda df: write(df["a"].to_numpy(), 99, -1.0)),
    "precision": (table, set_option("display.precision", 2)),
    "max rows": (tall, set_option("display.max_rows", 6)),
    "max columns": (table, set_option("display.max_columns", 2)),
    "dimensions": (table, set_option("display.show_dimensions", True)),
    "series cell written": (series, lambda s: write(s.to_numpy(), 1, 99.0)),
    "series renamed": (series, lambda s: setattr(s, "name", "w")),
    "series index renamed": (series, lambda s: setattr(s.index, "name", "i")),
    "series label replaced": (series, lambda s: setattr(s, "index", pd.Index(["p", "q", "zz"]))),
    "series cut shorter": (lambda: pd.Series(np.arange(30.0)), set_option("display.max_rows", 4)),
    "level renamed in place": (grouped, lambda s: setattr(s.index, "names", ["f", "month"])),
    "levels replaced": (grouped, lambda s: setattr(s, "index", s.index.set_levels([["a", "c"], [1, 20]]))),
    "sparsified no more": (grouped, set_option("display.multi_sparse", False)),
}


OPTIONS = ["display.precision", "display.max_rows", "display.max_columns", "display.show_dimensions",
           "display.multi_sparse"]


@pytest.fixture
def display_options():
    saved = {name: pd.get_option(name) for name in OPTIONS}
    yield
    for name, value in saved.items():
        pd.set_option(name, value)


@pytest.mark.parametrize("case", CHANGES)
def test_text_follows_a_change_between_two_encodings(case, display_options):
    make, change = CHANGES[case]
    obj = make()
    before = repr(obj)
    assert tape._frame_text(obj) == before
    assert tape._frame_text(make()) == before  # an equal object: the stored text serves
    change(obj)
    after = repr(obj)
    assert tape._frame_text(obj) == after
    if case != "hidden row written":
        assert after != before


def test_equal_content_gives_the_stored_text(display_options):
    """Two objects showing the same cells under the same options share one
    text object; a different cell gives a different one."""
    a, b = table(), table()
    assert tape._frame_text(a) is tape._frame_text(b)
    b.iloc[0, 0] = 0.0
    assert tape._frame_text(b) == repr(b) != tape._frame_text(a)


def test_str_cells_are_told_apart_by_content_not_address(display_options):
    """A str cell's text is its content: a new str object with new content
    in the same place changes the text, even when the old one is gone."""
    df = pd.DataFrame({"s": ["".join(["ab", str(i)]) for i in range(3)]})
    assert tape._frame_text(df) == repr(df)
    for round_ in range(5):
        df["s"] = ["".join(["cd", str(round_), str(i)]) for i in range(3)]
        assert tape._frame_text(df) == repr(df)


def test_a_long_str_cell_is_not_kept_alive(display_options):
    """The memo keeps the cells of its texts alive, but not a long str (the
    text shows at most max_colwidth of it)."""
    long_text = "".join(["x"] * 5000)
    df = pd.DataFrame({"s": [long_text, "short"]})
    before = sys.getrefcount(long_text)
    assert tape._frame_text(df) == repr(df)
    assert sys.getrefcount(long_text) == before


def test_clearing_a_trace_lets_go_of_the_cells_the_memo_holds(display_options, recording):
    cell = "".join(["cell", "-", "text"])
    df = pd.DataFrame({"s": [cell, "other"]})
    tape.clear_trace("test")  # a patched pandas put the frame's text in the memo as it recorded it
    before = sys.getrefcount(cell)
    assert tape._frame_text(df) == repr(df)
    assert sys.getrefcount(cell) == before + 1  # the stored entry's key names it
    tape.clear_trace("test")
    assert sys.getrefcount(cell) == before
    assert tape._frame_text(df) == repr(df)


def test_many_distinct_texts_keep_each_correct(display_options):
    """More distinct frames than the memo holds, shown twice in turn."""
    frames = [pd.DataFrame({"a": np.arange(5) + k}) for k in range(200)]
    for _ in range(2):
        for df in frames:
            assert tape._frame_text(df) == repr(df)


def test_a_cell_freed_while_its_text_is_made_keeps_its_address(debug_py):
    """Python code runs while a series' text is made (numpy names an object
    dtype in Python; a thread switch or a finalizer there can do the same)
    and writes a cell in place, so that the old str loses its last holder:
    no new str takes its place and is then shown with the stored text."""
    got = debug_py("""
        import numpy.core._dtype as npd
        import pandas as pd
        from zut_instr import tape
        s = pd.Series(["".join(["old", str(i)]) for i in range(3)], dtype=object)
        old = id(s.values[0])
        own = npd._name_get
        def name_get(dtype):
            npd._name_get = own                  # once
            s.values[0] = "".join(["new", "0"])  # the old cell's only holder lets go
            return own(dtype)
        npd._name_get = name_get
        made = tape._frame_text(s) == repr(s)
        # new strs, all kept, until one takes the old cell's place, if it is
        # free (a slice of a long str makes no other object of its size)
        letters = "abcdefghij" * 100
        fresh = [letters[0:7]]
        while id(fresh[-1]) != old and len(fresh) < 100000:
            k = len(fresh) % 900
            fresh.append(letters[k:k + 7])
        s.values[0] = fresh[-1]
        shown = tape._frame_text(s) == repr(s)
        tape.clear_trace()  # the memo lets go of what it holds
        print(made, shown, tape._frame_text(s) == repr(s))
    """)
    assert got == "True True True"


# Rebinds tape.encobj to the package's own encoding followed by a comparison
# with repr() taken at the same moment, for every frame and series.
COMPARING_ENCOBJ = """
import json
import pandas as pd
own = tape.encobj
seen = {"texts": 0, "differ": []}

def encobj(obj, obj_repr=None, use_name=True):
    enc = own(obj, obj_repr, use_name)
    if obj_repr is None and type(obj) in (pd.DataFrame, pd.Series):
        seen["texts"] += 1
        if enc["repr"] != repr(obj):
            seen["differ"].append(enc["repr"])
    return enc

tape.encobj = encobj
"""


def texts_against_repr(pyjson, setup, body):
    """Runs `setup` (which imports tape), then `body` under the comparing
    encobj; `body` leaves its records in `trace`."""
    report = 'print(json.dumps({"records": len(trace), "texts": seen["texts"], "differ": seen["differ"][:2]}))'
    return pyjson("\n".join([textwrap.dedent(setup), COMPARING_ENCOBJ, textwrap.dedent(body), report]))


def test_recorded_texts_are_repr_at_the_moment_of_recording(pyjson):
    """In a recorded program that changes its frames between calls, every
    frame and series a record shows has the text repr() gives at that moment."""
    got = texts_against_repr(
        pyjson,
        """
        import numpy as np
        from zut_instr import tape, zut_pandas
        """,
        """
        trace = tape.add_trace("memo")
        df = pd.DataFrame({"a": np.arange(40) * 1.5, "b": np.arange(40) % 3, "s": ["w%d" % i for i in range(40)]})
        for step in range(3):
            df["c"] = df["a"] * 2 + step
            df["a"] = df["a"].fillna(0.0)
            df.loc[0, "a"] = float(step)
            df["s"] = df["s"] + "x"
            df.index.name = "k%d" % step
            pd.set_option("display.precision", 3 + step)
            df = df.rename(columns={"c": "c%d" % step})
            means = df.groupby("b")["a"].mean()
            stats = df.groupby("b").agg(n=("a", "count"), total=("a", "sum"))
            pairs = df.groupby(["b", "s"])["a"].sum()
            df = df.merge(means.rename("m").reset_index(), on="b", how="left")
            sub = df[["a", "b"]]
            sub2 = df[["a", "b"]]
        tape.remove_trace("memo")
        """,
    )
    assert got["records"] > 50 and got["texts"] > 100
    assert got["differ"] == []


def test_bench_pipeline_records_show_repr_texts(pyjson, tmp_path):
    """The pipeline of bench/pipeline.py under the tracking presets (merges,
    named aggregations with two-level intermediate columns, get_dummies,
    learners): every frame and series its records show has repr()'s text."""
    got = texts_against_repr(
        pyjson,
        f"""
        import importlib.util
        spec = importlib.util.spec_from_file_location("bench_pipeline", {BENCH!r})
        bench = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(bench)
        bench.write_data({str(tmp_path)!r}, 3000)
        tracking, tape = bench.instrument()
        """,
        f"""
        tr = tracking.start()
        bench.pipeline({str(tmp_path)!r})
        tracking.end(tr)
        trace = tr.trace
        """,
    )
    assert got["records"] > 90 and got["texts"] > 150
    assert got["differ"] == []
