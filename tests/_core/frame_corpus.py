"""Generated frames, series and display options for checking the native text
form against pandas' own repr().

Everything is drawn from a numpy Generator with a fixed seed.  Shapes gather
around the truncation limits of the options drawn with them; values mix
signs, NaN and infinities, very large and very small magnitudes, round
numbers whose trailing zeros get trimmed, str of varied widths (some wider
than the column width limit, some with tabs, newlines and non-ASCII text)
and datetimes at every resolution.
"""
import contextlib
import os

import numpy as np
import pandas as pd

from zut_instr import tape

ROW_COUNTS = [0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 19, 20, 21, 30, 59, 60, 61, 62, 100, 250]
COL_COUNTS = [0, 1, 2, 3, 4, 5, 7, 9, 10, 11, 19, 20, 21, 22, 30, 41]

WORDS = ["a", "bb", "x y", "Zürich", "中文字", "tab\there", "new\nline", "cr\rx", "", " lead", "trail ",
         "naïve café", "x" * 12, "y" * 49, "z" * 50, "w" * 51, "long " * 15, "$", "NaN", "None", "0.5"]


def _pick(rng, seq):
    return seq[int(rng.integers(len(seq)))]


# ---- values -----------------------------------------------------------------

def _floats(rng, n, precision=6):
    style = int(rng.integers(12))
    if style == 0:
        x = rng.normal(size=n)
    elif style == 1:
        x = rng.normal(size=n) * 10.0 ** rng.integers(-12, 16)
    elif style == 2:
        x = np.round(rng.normal(size=n) * 100, int(rng.integers(0, 4)))
    elif style == 3:
        x = rng.integers(-1000, 1000, size=n).astype(float)
    elif style == 4:
        x = rng.choice([0.5, 2.5, 0.125, -1.5, 10.0, 100.0, 1e6, 1e6 + 0.5, 999999.5, -0.0, 0.0], size=n)
    elif style == 5:
        # around the small-value threshold of the precision
        t = 10.0 ** -precision
        x = rng.choice([t, t * 0.999, t * 1.001, -t, t / 2, 0.0, 1.0], size=n)
    elif style == 6:
        x = rng.choice([1e15, 1e16, 123456789.123, 1.7976931348623157e308, 5e-324, 1e-300, 0.1 + 0.2], size=n)
    elif style == 7:
        x = rng.uniform(-1e7, 1e7, size=n)
    elif style == 8:
        x = rng.exponential(size=n) * rng.choice([1e-9, 1e-5, 1e-3, 1.0, 1e3, 1e9], size=n)
    elif style == 9:
        x = np.full(n, np.nan)
    elif style == 10:
        x = rng.choice([np.inf, -np.inf, np.nan, 1.0, -2.25], size=n)
    else:
        x = rng.normal(size=n) * 1e5
    if n and rng.random() < 0.3:
        x[rng.integers(n, size=max(1, n // 5))] = _pick(rng, [np.nan, np.inf, -np.inf])
    return x


def _ints(rng, n, dtype):
    info = np.iinfo(dtype)
    style = int(rng.integers(4))
    if style == 0:
        lo, hi = max(info.min, -1000), min(info.max, 1000)
    elif style == 1:
        lo, hi = info.min, info.max
    elif style == 2:
        lo, hi = 0, min(info.max, 9)
    else:
        lo, hi = max(info.min, -10 ** 12), min(info.max, 10 ** 12)
    return rng.integers(lo, hi, size=n, dtype=dtype, endpoint=True)


def _strings(rng, n, missing=()):
    out = []
    for _ in range(n):
        r = rng.random()
        if missing and r < 0.2:
            out.append(_pick(rng, missing))
        elif r < 0.5:
            out.append(_pick(rng, WORDS))
        else:
            out.append("".join(_pick(rng, "abcdefghij XYZ-_.é") for _ in range(int(rng.integers(0, 30)))))
    return np.array(out, dtype=object)


def _mixed_objects(rng, n, missing=()):
    pool = ["s", "word", 3, -12, True, False, 2.5, -0.125, 1e-9, 1e20, float("inf"), 10.0] + list(missing)
    return np.array([pool[int(rng.integers(len(pool)))] for _ in range(n)], dtype=object)


def _datetimes(rng, n):
    style = int(rng.integers(5))
    base = np.datetime64("2000-01-01", "ns").astype(np.int64)
    day = 86_400 * 10 ** 9
    if style == 0:
        v = base + rng.integers(-20_000, 20_000, size=n) * day
    elif style == 1:
        v = base + rng.integers(-20_000, 20_000, size=n) * day + rng.integers(0, 86_400, size=n) * 10 ** 9
    elif style == 2:
        v = base + rng.integers(-10 ** 18, 10 ** 18, size=n) // 10 ** 6 * 1000  # microseconds
    elif style == 3:
        v = base + rng.integers(-10 ** 18, 10 ** 18, size=n)  # nanoseconds
    else:
        v = base + rng.integers(0, 10 ** 6, size=n) * 10 ** 6  # milliseconds
    v = v.astype("M8[ns]")
    if n and rng.random() < 0.3:
        v[rng.integers(n, size=max(1, n // 4))] = np.datetime64("NaT")
    return v


def random_values(rng, n, precision=6, missing=(None, np.nan)):
    """Values of one column; `missing` are the missing-value markers object
    columns may hold."""
    kind = int(rng.integers(14))
    if kind <= 2:
        return _floats(rng, n, precision)
    if kind == 3:
        with np.errstate(over="ignore"):
            return _floats(rng, n, precision).astype(np.float32)
    if kind <= 5:
        return _ints(rng, n, _pick(rng, [np.int64, np.int32, np.int16, np.int8]))
    if kind == 6:
        return _ints(rng, n, _pick(rng, [np.uint64, np.uint32, np.uint16, np.uint8]))
    if kind == 7:
        return rng.random(n) < 0.5
    if kind <= 9:
        return _strings(rng, n, missing if rng.random() < 0.5 else ())
    if kind == 10:
        return _mixed_objects(rng, n, missing)
    return _datetimes(rng, n)


# ---- axes -------------------------------------------------------------------

def random_index(rng, n, precision=6):
    kind = int(rng.integers(9))
    if kind <= 2:
        start = _pick(rng, [0, 0, 1, -5, 1000, -10 ** 6, 10 ** 12])
        step = _pick(rng, [1, 1, 2, 3, -1, -7, 100])
        ix = pd.RangeIndex(start, start + step * n, step)
    elif kind == 3:
        ix = pd.Index(_ints(rng, n, np.int64))
    elif kind == 4:
        ix = pd.Index(_ints(rng, n, np.uint64))
    elif kind == 5:
        ix = pd.Index(_floats(rng, n, precision))
    elif kind == 6:
        labels = _strings(rng, n, (None, np.nan) if rng.random() < 0.2 else ())
        if n:
            labels[0] = _pick(rng, WORDS)
        ix = pd.Index(labels, dtype=object)
    elif kind == 7:
        if rng.random() < 0.5:
            ix = pd.DatetimeIndex(_datetimes(rng, n))
        else:
            ix = pd.date_range("2021-03-04 05:06", periods=n, freq=_pick(rng, ["D", "H", "7T", "S", "M", "W"]))
    else:
        ix = pd.Index(rng.random(n) < 0.5)
    r = rng.random()
    if r < 0.15:
        ix.name = _pick(rng, ["idx", "a name", "tab\tname", 7, 2.5, "Zürich", np.int64(4)])
    return ix


def random_columns(rng, n):
    kind = int(rng.integers(8))
    if kind <= 1:
        cols = pd.RangeIndex(n)
    elif kind == 6:
        cols = pd.Index(_floats(rng, n))
    elif kind == 7:
        cols = pd.DatetimeIndex(_datetimes(rng, n))
    elif kind <= 3:
        cols = pd.Index([f"{_pick(rng, WORDS[:4] + ['col', 'value', 'x' * 30])}{i}" for i in range(n)], dtype=object)
    elif kind == 4:
        cols = pd.Index(_ints(rng, n, np.int64))
    else:
        cols = pd.Index([_pick(rng, ["a", "b", "dup"]) for _ in range(n)], dtype=object)
    if rng.random() < 0.15:
        cols.name = _pick(rng, ["cols", "x", 3])
    return cols


def random_frame(rng, nrows=None, ncols=None, precision=6, missing=None):
    """A frame; its object columns hold one kind of missing marker (None or
    NaN) unless `missing` gives others."""
    nrows = _pick(rng, ROW_COUNTS) if nrows is None else nrows
    ncols = _pick(rng, COL_COUNTS) if ncols is None else ncols
    missing = _pick(rng, [(None,), (np.nan,)]) if missing is None else missing
    columns = random_columns(rng, ncols)
    index = random_index(rng, nrows, precision)
    build = int(rng.integers(6))
    if build == 0 and ncols:
        # one block from a 2-D array (of rotated copies of one column), C or Fortran ordered
        column = random_values(rng, nrows, precision, missing)
        block = np.stack([np.roll(column, i) for i in range(ncols)], axis=1)
        if rng.random() < 0.5:
            block = np.asfortranarray(block)
        frame = pd.DataFrame(block, index=index)
    elif build == 1:
        # columns added one by one: unconsolidated blocks
        frame = pd.DataFrame(index=index)
        for i in range(ncols):
            frame[i] = random_values(rng, nrows, precision, missing)
    else:
        data = {i: random_values(rng, nrows, precision, missing) for i in range(ncols)}
        frame = pd.DataFrame(data, index=index)
    frame.columns = columns
    return frame


def random_series(rng, n=None, precision=6):
    n = _pick(rng, ROW_COUNTS + [1000]) if n is None else n
    name = _pick(rng, [None, None, "s", "a name", 0, 1.5, "new\nline", np.int64(-3), True])
    values = random_values(rng, n * 2, precision)[::2] if rng.random() < 0.2 else random_values(rng, n, precision)
    return pd.Series(values, index=random_index(rng, n, precision), name=name)


# ---- options ----------------------------------------------------------------

def random_options(rng):
    opts = {}
    if rng.random() < 0.7:
        opts["display.max_rows"] = _pick(rng, [None, 1, 2, 5, 10, 20, 60, 61, 100])
        opts["display.min_rows"] = _pick(rng, [None, 0, 1, 2, 3, 4, 5, 10, 30])
    if rng.random() < 0.7:
        opts["display.max_columns"] = _pick(rng, [None, 0, 0, 1, 2, 3, 5, 10, 20])
    if rng.random() < 0.5:
        opts["display.width"] = _pick(rng, [1, 20, 40, 80, 120, 250])
    if rng.random() < 0.3:
        opts["display.expand_frame_repr"] = bool(rng.random() < 0.5)
    if rng.random() < 0.4:
        opts["display.precision"] = _pick(rng, [0, 1, 2, 3, 4, 6, 8, 10, 15])
    if rng.random() < 0.4:
        opts["display.show_dimensions"] = _pick(rng, [True, False, "truncate"])
    if rng.random() < 0.3:
        opts["display.max_colwidth"] = _pick(rng, [None, 0, 3, 4, 5, 10, 20, 50])
    if rng.random() < 0.2:
        opts["display.colheader_justify"] = _pick(rng, ["left", "right", "center"])
    if rng.random() < 0.2:
        opts["display.max_seq_items"] = _pick(rng, [None, 0, 1, 3, 100])
    return opts


@contextlib.contextmanager
def display(options, columns=None):
    """The display options set (and the terminal width given through
    COLUMNS, which both pandas and the native form read) for a block."""
    old = os.environ.get("COLUMNS")
    if columns is not None:
        os.environ["COLUMNS"] = str(columns)
    try:
        args = [x for kv in options.items() for x in kv]
        with pd.option_context(*args) if args else contextlib.nullcontext():
            yield
    finally:
        if columns is not None:
            if old is None:
                del os.environ["COLUMNS"]
            else:
                os.environ["COLUMNS"] = old


def corpus(seed, count):
    """`count` (object, options, terminal width) cases drawn from `seed`."""
    rng = np.random.default_rng(seed)
    for _ in range(count):
        options = random_options(rng) if rng.random() < 0.75 else {}
        precision = options.get("display.precision", 6)
        obj = random_frame(rng, precision=precision) if rng.random() < 0.7 else random_series(rng, precision=precision)
        yield obj, options, _pick(rng, [10, 30, 80, 80, 150])


def mismatch(obj, options, columns=None):
    """None when the native text equals repr(obj) under the options; else a
    description of the difference (a None native text is a difference)."""
    with display(options, columns):
        native = tape._frame_text(obj)
        expected = repr(obj)
    if native == expected:
        return None
    return f"options={options} columns={columns}\n--- repr ---\n{expected}\n--- native ---\n{native}"
