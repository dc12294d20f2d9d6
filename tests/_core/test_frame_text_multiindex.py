"""The native text form of frames and series with a MultiIndex (rows,
columns or both) is byte for byte pandas' own repr(), and leaves to repr()
the multi indexes it does not cover."""
import numpy as np
import pandas as pd
import pytest

from zut_instr import tape

import frame_corpus as fc

LEVEL_WORDS = ["a", "bb", "north", "Zürich", "tab\tx", "x" * 30, "", "NaN", "0"]
NAMES = [None, None, "k", "a name", 3, "tab\tname", np.int64(2)]


def random_level(rng, size):
    kind = int(rng.integers(4))
    if kind == 0:
        words = sorted({fc._pick(rng, LEVEL_WORDS) + str(i % 3) for i in range(size)})
        return pd.Index(words, dtype=object)
    if kind == 1:
        return pd.Index(np.unique(rng.integers(-1000, 10 ** int(rng.integers(1, 9)), size=size)))
    if kind == 2:
        return pd.RangeIndex(size)
    return pd.Index(np.unique(rng.choice(["cat", "dog", "owl", "z"], size=size)), dtype=object)


def random_multi(rng, n):
    """A MultiIndex of n positions: a product of small levels (runs that
    sparsify) or codes drawn at random (labels that repeat out of order)."""
    nlevels = int(rng.integers(1, 4))
    levels = [random_level(rng, int(rng.integers(1, 6))) for _ in range(nlevels)]
    if rng.random() < 0.5:
        codes = [np.sort(rng.integers(0, len(lv), size=n)) if i == 0 else rng.integers(0, len(lv), size=n)
                 for i, lv in enumerate(levels)]
    else:
        codes = [rng.integers(0, len(lv), size=n) for lv in levels]
    names = [fc._pick(rng, NAMES) for _ in range(nlevels)]
    return pd.MultiIndex(levels=levels, codes=codes, names=names, verify_integrity=False)


def multi_cases(seed, count):
    rng = np.random.default_rng(seed)
    for _ in range(count):
        options = fc.random_options(rng) if rng.random() < 0.75 else {}
        if rng.random() < 0.3:
            options["display.multi_sparse"] = bool(rng.random() < 0.5)
        precision = options.get("display.precision", 6)
        nrows = fc._pick(rng, [1, 2, 3, 5, 9, 10, 11, 20, 61, 100])
        if rng.random() < 0.3:
            obj = pd.Series(fc.random_values(rng, nrows, precision), index=random_multi(rng, nrows),
                            name=fc._pick(rng, [None, "s", 0]))
        else:
            ncols = fc._pick(rng, [1, 2, 3, 5, 9, 21])
            obj = fc.random_frame(rng, nrows, ncols, precision)
            where = int(rng.integers(3))
            if where in (0, 2):
                obj.index = random_multi(rng, nrows)
            if where in (1, 2):
                obj.columns = random_multi(rng, ncols)
        yield obj, options, fc._pick(rng, [10, 30, 80, 150])


@pytest.mark.parametrize("seed", range(4))
def test_generated_multiindex_corpus_matches_repr(seed):
    failures = [m for m in (fc.mismatch(*case) for case in multi_cases(seed, 300)) if m]
    assert not failures, f"{len(failures)} of 300 differ; the first:\n{failures[0]}"


def agg_intermediate():
    """The frame a named aggregation builds inside pandas before it renames
    the columns: two-level columns over a named integer index."""
    df = pd.DataFrame({"key": np.arange(3000) // 3, "a": np.arange(3000) * 1.5, "b": np.arange(3000) % 7})
    return df.groupby("key").agg({"a": ["sum", "mean"], "b": ["count"]})


CASES = {
    "named aggregation": (agg_intermediate(), {}),
    "two group keys": (pd.DataFrame({"f": list("aabbb"), "m": [1, 2, 1, 2, 10], "v": np.arange(5.0)})
                       .groupby(["f", "m"])["v"].sum(), {}),
    "column names on a named index": (agg_intermediate().rename_axis(columns=["col", None]), {}),
    "cut both ways": (agg_intermediate(), {"display.max_rows": 6, "display.max_columns": 2}),
    "not sparsified": (pd.Series(range(4), index=pd.MultiIndex.from_product([["x", "y"], [1, 2]])),
                       {"display.multi_sparse": False}),
    "falsy level names": (pd.Series(range(4), index=pd.MultiIndex.from_product([["x", "y"], [1, 2]],
                                                                               names=["", 0])), {}),
}


@pytest.mark.parametrize("case", CASES)
def test_native_text_equals_repr(case):
    obj, options = CASES[case]
    assert fc.mismatch(obj, options) is None, fc.mismatch(obj, options)


FALLBACKS = {
    "missing label": lambda: pd.Series([1, 2], index=pd.MultiIndex.from_arrays([["a", None], [1, 2]])),
    "float level": lambda: pd.Series([1, 2], index=pd.MultiIndex.from_arrays([[0.5, 1.5], [1, 2]])),
    "datetime level": lambda: pd.Series([1, 2], index=pd.MultiIndex.from_arrays(
        [pd.to_datetime(["2020", "2021"]), [1, 2]])),
    "ints only in an object level": lambda: pd.Series([1, 2], index=pd.MultiIndex(
        levels=[pd.Index([1, 2], dtype=object), [3]], codes=[[0, 1], [0, 0]])),
    "empty frame": lambda: pd.DataFrame(index=pd.MultiIndex.from_arrays([[], []])),
}


@pytest.mark.parametrize("case", FALLBACKS)
def test_uncovered_multiindexes_fall_back(case):
    assert tape._frame_text(FALLBACKS[case]()) is None

