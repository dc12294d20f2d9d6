"""The native text form of frames and series (tape._frame_text) is byte for
byte pandas' own repr(), and is None wherever it leaves the text to repr()."""
import decimal
import os

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape

import frame_corpus as fc

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.mark.parametrize("seed", range(6))
def test_generated_corpus_matches_repr(seed):
    """Random frames and series (mixed dtypes, shapes around the truncation
    limits) under random display options: the native text is always taken
    and always equals repr()."""
    failures = [m for m in (fc.mismatch(*case) for case in fc.corpus(seed, 350)) if m]
    assert not failures, f"{len(failures)} of 350 differ; the first:\n{failures[0]}"


def frame(data, **kw):
    return pd.DataFrame(data, **kw)


WIDE = pd.DataFrame(np.arange(3 * 25, dtype=float).reshape(3, 25) * 1.5)
TALL = pd.DataFrame({"a": np.arange(30), "b": np.linspace(-1, 1, 30), "c": ["x" * (i % 7) for i in range(30)]})
DATES = pd.to_datetime(["2020-01-01", "1969-12-31", None])
NS = np.datetime64("2020-01-01", "ns").astype(np.int64)

# (object, display options, terminal width or None)
CASES = {
    "int widths": (frame({t.__name__: np.array([np.iinfo(t).min, 0, np.iinfo(t).max], dtype=t)
                          for t in (np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint32, np.uint64)}), {}, None),
    "float trailing zeros": (frame({"a": [1.5, 2.25, 100.0], "b": [1.0, 2.0, 3.0], "c": [0.1, 0.25, np.nan]}), {}, None),
    "float precision 0": (frame({"a": [0.5, 1.5, 10.0, -2.5]}), {"display.precision": 0}, None),
    "float tiny values": (frame({"a": [1e-7, 1.0, -3.0], "b": [1e-6, 1e-5, 0.0]}), {}, None),
    "float large values": (frame({"a": [1e7 + 0.123456, 1.0, 2.0], "b": [1e6, 2.0, 3.0], "c": [1e300, -1e-300, 0]}), {}, None),
    "float infinities": (frame({"a": [np.inf, -np.inf, np.nan, 0.0], "b": [-0.0, 1.0, 2.0, 3.0]}), {}, None),
    "float32 threshold": (frame({"a": np.array([1e-6, 9.99e-7, 1.0], dtype=np.float32),
                                 "b": np.array([1e6, 1e6 + 64, 1], dtype=np.float32)}), {}, None),
    "datetimes": (frame({"dates": DATES, "secs": DATES + pd.Timedelta(seconds=5),
                         "ms": DATES + pd.Timedelta(milliseconds=5), "us": DATES + pd.Timedelta(microseconds=5),
                         "ns": DATES + pd.Timedelta(nanoseconds=5)}), {}, None),
    "str widths and escapes": (frame({"s": ["a" * 60, "tab\tx", "Zürich 中文", None]}), {}, None),
    "str width limit small": (frame({"s": ["a" * 60, "bb", "é" * 9]}), {"display.max_colwidth": 4}, None),
    "object mixture": (frame({"o": np.array([None, "a", 1.5, 3, True, 10.0], dtype=object)}), {}, None),
    "named axes": (frame({"a": [1, 2]}, index=pd.Index(["x", "y"], name="rows")).rename_axis(columns="cols"), {}, None),
    "range index negative step": (frame({"a": range(100)}, index=pd.RangeIndex(5, -195, -2)), {}, None),
    "range index kept by a two-row cut": (frame({"a": range(50)}, index=pd.RangeIndex(-20, 30)),
                                          {"display.max_rows": 10, "display.min_rows": 2}, None),
    "rows cut to max_rows when half is zero": (TALL, {"display.max_rows": 10, "display.min_rows": 1}, None),
    "one row": (TALL, {"display.max_rows": 1}, None),
    "odd max_rows": (TALL, {"display.max_rows": 7, "display.min_rows": None}, None),
    "one column": (WIDE, {"display.max_columns": 1}, None),
    "odd max_columns": (WIDE, {"display.max_columns": 5}, None),
    "wrapped at the width": (WIDE, {"display.max_columns": None, "display.width": 40}, None),
    "not expanded": (WIDE, {"display.max_columns": None, "display.expand_frame_repr": False}, None),
    "fit to the terminal": (WIDE, {"display.max_columns": 0}, 40),
    "more columns than the terminal is wide": (pd.DataFrame(np.zeros((2, 90))), {"display.max_columns": 0}, 30),
    "header blanks follow the frame's dtypes": (frame([[1, "a", 2.0, "b"] * 6], columns=["x", "y"] * 12),
                                                {"display.max_columns": 6}, None),
    "dimensions always": (TALL.head(3), {"display.show_dimensions": True}, None),
    "dimensions never": (TALL, {"display.show_dimensions": False, "display.max_rows": 5}, None),
    "headers left": (TALL, {"display.colheader_justify": "left"}, None),
    "headers centered": (TALL, {"display.colheader_justify": "center"}, None),
    "empty frame": (pd.DataFrame(), {}, None),
    "no rows": (pd.DataFrame(columns=["a", "b"]), {}, None),
    "no columns": (pd.DataFrame(index=pd.date_range("2020", periods=3, freq="H")), {}, None),
    "few items of an empty frame": (pd.DataFrame(index=range(30)), {"display.max_seq_items": 3}, None),
    "empty series": (pd.Series([], dtype=object, name="x"), {"display.show_dimensions": True}, None),
    "series with a frequency": (pd.Series(range(5), index=pd.date_range("2020", periods=5), name="n"), {}, None),
    "series cut": (pd.Series(np.arange(100) * 0.5, index=pd.Index(np.arange(100) - 50, name="k")),
                   {"display.min_rows": 5}, None),
    "series name and index name": (pd.Series([1, 2], index=pd.Index(["a", "b"], name="i"), name="n\tm"), {}, None),
    "bool series": (pd.Series([True, False] * 40), {}, None),
    "dtypes of a frame": (TALL.assign(d=DATES[0], f=np.float32(1), u=np.uint8(1)).dtypes, {}, None),
}


@pytest.mark.parametrize("case", CASES)
def test_native_text_equals_repr(case):
    obj, options, columns = CASES[case]
    assert fc.mismatch(obj, options, columns) is None, fc.mismatch(obj, options, columns)


@pytest.mark.parametrize("limit, fit", [(60, 60), (20, 45), (200, 30)])
def test_terminal_width_is_the_one_pandas_asks_for(monkeypatch, limit, fit):
    """With max_columns 0 pandas cuts the columns to the terminal's width,
    asked through the get_terminal_size its formatting modules bound."""
    import os
    import pandas.io.formats.format as frame_format
    import pandas.io.formats.string as string_format

    monkeypatch.setattr(frame_format, "get_terminal_size", lambda: os.terminal_size((limit, 24)))
    monkeypatch.setattr(string_format, "get_terminal_size", lambda: os.terminal_size((fit, 24)))
    wide = pd.DataFrame(np.arange(4 * 90).reshape(4, 90) * 1.25)
    for obj in (wide, wide.iloc[:, :30], WIDE):
        assert fc.mismatch(obj, {"display.max_columns": 0}) is None


class PlainFrame(pd.DataFrame):
    pass


class OwnRepr(pd.DataFrame):
    def __repr__(self):
        return "mine"


class ExtraMethod(pd.Series):
    def to_string(self, *args, **kwargs):
        return "mine"


def test_a_subclass_that_changes_nothing_is_covered():
    obj = PlainFrame({"a": [1, 2]})
    assert tape._frame_text(obj) == repr(obj)
    empty = PlainFrame()
    assert tape._frame_text(empty) == repr(empty) and repr(empty).startswith("Empty PlainFrame")


FALLBACKS = {
    "categorical column": lambda: frame({"a": pd.Categorical(["x", "y"])}),
    "nullable ints": lambda: frame({"a": pd.array([1, None], dtype="Int64")}),
    "string dtype": lambda: pd.Series(["a", "b"], dtype="string"),
    "datetime with a zone": lambda: frame({"a": pd.date_range("2020", periods=2, tz="UTC")}),
    "timedeltas": lambda: pd.Series(pd.to_timedelta([1, 2], unit="s")),
    "periods": lambda: pd.Series(pd.period_range("2020", periods=2)),
    "complex": lambda: pd.Series([1 + 2j]),
    "float16": lambda: pd.Series(np.ones(2, dtype=np.float16)),
    "bytes objects": lambda: pd.Series([b"a", b"b"]),
    "list objects": lambda: frame({"a": [[1], [2]]}),
    "decimal objects": lambda: pd.Series([decimal.Decimal("1.5")]),
    "timestamp objects": lambda: pd.Series([pd.Timestamp("2020")], dtype=object),
    "str subclass objects": lambda: pd.Series(np.array([np.str_("a")], dtype=object)),
    "unencodable str": lambda: pd.Series(["\ud800"]),
    "multiindex rows": lambda: frame({"a": [1, 2]}, index=pd.MultiIndex.from_tuples([(1, 2), (3, 4)])),
    "multiindex columns": lambda: frame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", 1), ("a", 2)])),
    "categorical index": lambda: pd.Series([1, 2], index=pd.CategoricalIndex(["a", "b"])),
    "timedelta index": lambda: pd.Series([1, 2], index=pd.to_timedelta([1, 2], unit="D")),
    "interval index": lambda: pd.Series([1, 2], index=pd.interval_range(0, 2)),
    "object index of ints only": lambda: pd.Series([1, 2], index=pd.Index([1, 2], dtype=object)),
    "tuple name": lambda: pd.Series([1], name=("a", "b")),
    "own __repr__": lambda: OwnRepr({"a": [1]}),
    "own method": lambda: ExtraMethod([1, 2]),
    "index object": lambda: pd.Index([1, 2]),
    "plain values": lambda: [1, 2],
    "array": lambda: np.arange(3),
    "frame without storage": lambda: object.__new__(pd.DataFrame),
}


@pytest.mark.parametrize("case", FALLBACKS)
def test_uncovered_objects_fall_back(case):
    obj = FALLBACKS[case]()
    assert tape._frame_text(obj) is None


# options -> whether series read them too
OPTION_FALLBACKS = {
    "float format": ({"display.float_format": "{:.2f}".format}, True),
    "chop threshold": ({"display.chop_threshold": 0.5}, True),
    "east asian width": ({"display.unicode.east_asian_width": True}, True),
    "infinities as missing": ({"mode.use_inf_as_na": True}, True),
    "terminal height": ({"display.max_rows": 0}, True),
    "info view": ({"display.large_repr": "info", "display.max_rows": 2}, False),
    "terminal width": ({"display.width": None}, False),
    "other header justification": ({"display.colheader_justify": "justify"}, False),
}


@pytest.mark.parametrize("case", OPTION_FALLBACKS)
def test_uncovered_options_fall_back(case):
    options, series_too = OPTION_FALLBACKS[case]
    series = TALL["b"]
    with fc.display(options):
        assert tape._frame_text(TALL) is None
        if series_too:
            assert tape._frame_text(series) is None
        else:
            assert tape._frame_text(series) == repr(series)


def test_mixed_missing_markers_in_a_refilled_block_fall_back():
    """pandas' concat of the truncated parts rewrites an all-missing part of
    an object block with one marker (here the NaN of row 1 shows as None):
    the native form declines there, and keeps the text where the markers
    agree."""
    mixed = frame({"a": np.array([None, np.nan] + ["x"] * 20, dtype=object), "b": np.arange(22)})
    with fc.display({"display.max_rows": 4}):
        assert tape._frame_text(mixed) is None
        assert [line.split()[1] for line in repr(mixed).splitlines()[1:3]] == ["None", "None"]
    for marker in (None, np.nan):
        same = frame({"a": np.array([marker, marker] + ["x"] * 20, dtype=object), "b": np.arange(22)})
        assert fc.mismatch(same, {"display.max_rows": 4}) is None


def test_nothing_is_looked_up_before_pandas_is_imported(pyjson):
    """Until pandas sits in sys.modules the answer is None at once (the
    types are looked up on the first call after that)."""
    got = pyjson(
        """
        import json, sys
        from zut_instr import tape
        import pandas as pd
        frame = pd.DataFrame({"a": [1]})
        saved = sys.modules.pop("pandas")
        before = tape._frame_text(frame)
        sys.modules["pandas"] = saved
        print(json.dumps([before, tape._frame_text(frame) == repr(frame)]))
        """
    )
    assert got == [None, True]


def test_hooked_pandas_records_nothing_and_matches(pyjson):
    """With the pandas hooks installed, the native text reads the objects
    directly, records nothing and still equals the repr() taken before the
    hooks went in (repr() itself runs unrecorded too)."""
    got = pyjson(
        f"""
        import io, json, sys
        sys.path.insert(0, {HERE!r})
        import frame_corpus as fc
        cases = list(fc.corpus(100, 300))
        expected = []
        for obj, options, columns in cases:
            with fc.display(options, columns):
                expected.append(repr(obj))
        from zut_instr import tape, zut_pandas
        out = io.StringIO()
        tape.add_output(out)
        trace = tape._traces["<main>"]
        trace.clear()
        differ = 0
        for (obj, options, columns), text in zip(cases, expected):
            with fc.display(options, columns):
                differ += tape._frame_text(obj) != text
        recorded_by_native = [len(trace), len(out.getvalue())]
        small = fc.pd.DataFrame({{"a": range(100)}})
        trace.clear()
        repr(small)
        print(json.dumps({{"native": recorded_by_native, "repr": len(trace), "differ": differ}}))
        """
    )
    assert got["native"] == [0, 0]
    assert got["repr"] == 0
    assert got["differ"] == 0


@pytest.mark.parametrize("version, native", [("1.5.3", True), ("1.5.2", False), ("2.0.3", False),
                                              ("1.5.3.dev0", False), (None, False)])
def test_native_text_only_with_the_pandas_it_follows(pyjson, version, native):
    """The native text follows the console formatter of one pandas release;
    a pandas reporting another version (or none) gets repr() in the records."""
    got = pyjson(
        f"""
        import json
        import pandas as pd
        if {version!r} is None:
            del pd.__version__
        else:
            pd.__version__ = {version!r}
        from zut_instr import tape
        objs = [pd.DataFrame({{"a": [1, 2], "b": ["x", "y"]}}), pd.Series([1.5, 2.5], name="s")]
        print(json.dumps([[tape._frame_text(o) is not None, tape.encobj(o)["repr"] == repr(o)] for o in objs]))
        """
    )
    assert got == [[native, True]] * 2


def test_records_take_the_native_text_with_display_guarded(pyjson):
    """The display methods of frames and series are wrapped (they run
    unrecorded), yet the text of a recorded frame or series is still the
    native one: pandas' formatter is not run for it."""
    got = pyjson(
        """
        import json
        import pandas as pd
        from zut_instr import tape, zut_pandas
        import pandas.io.formats.format as fmt

        made = []
        for cls in (fmt.DataFrameFormatter, fmt.SeriesFormatter):
            init = cls.__init__
            def counting(self, *a, _init=init, **k):
                made.append(type(self).__name__)
                _init(self, *a, **k)
            cls.__init__ = counting
        df = pd.DataFrame({"a": [1, 2], "b": [0.5, 1.5]})
        texts = [tape.encobj(o)["repr"] == repr(o) for o in (df, df["a"])]
        made.clear()
        tape.encobj(df), tape.encobj(df["a"])
        print(json.dumps([texts, made]))
        """
    )
    assert got == [[True, True], []]
