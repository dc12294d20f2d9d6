"""The native text form of frames and series against pandas' own repr().

First the larger corpus: generated frames and series under generated display
options (the generator of the tests, more seeds), each native text compared
with repr(); any difference is printed and makes the run fail.  Then the
speed on wide 100,000-row frames and on a long series, as the ratio
repr() / native measured in this one run.

    python bench/frame_text.py [cases]      (default 10000)
"""
import os
import sys
import time
import timeit
import warnings

import numpy as np
import pandas as pd

from zut_instr import tape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "_core"))
import frame_corpus as fc  # noqa: E402


def corpus_check(cases):
    warnings.simplefilter("ignore")  # pandas' own warnings while it prints odd objects
    differ = native = 0
    started = time.perf_counter()
    for seed in range(1000, 1000 + cases // 500 + (cases % 500 > 0)):
        count = min(500, cases - (seed - 1000) * 500)
        for obj, options, columns in fc.corpus(seed, count):
            problem = fc.mismatch(obj, options, columns)
            with fc.display(options, columns):
                native += tape._frame_text(obj) is not None
            if problem:
                differ += 1
                if differ <= 3:
                    print(f"seed {seed}: {problem}")
    elapsed = time.perf_counter() - started
    print(f"corpus: {cases} frames and series, {native} native, {differ} differing from repr()  ({elapsed:.0f} s)")
    return differ == 0


def best(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=5)) / number


def wide_frames(rows):
    rng = np.random.default_rng(0)
    floats = pd.DataFrame({f"x{i}": rng.normal(size=rows) * 10.0 ** (i % 7 - 3) for i in range(24)})
    mixed = pd.DataFrame({
        "id": np.arange(rows),
        "city": rng.choice(["Paris", "Zürich", "New York", "Oslo", None], size=rows).astype(object),
        "when": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 10 ** 8, rows), unit="s"),
        "flag": rng.random(rows) < 0.5,
        **{f"v{i}": rng.normal(size=rows) for i in range(12)},
        **{f"n{i}": rng.integers(-10 ** 6, 10 ** 6, rows, dtype=np.int32) for i in range(8)},
    })
    dummies = pd.DataFrame(rng.random((rows, 60)) < 0.1, columns=[f"cat_{i}" for i in range(60)]).astype(np.uint8)
    return {"24 float columns": floats, "mixed dtypes, 24 columns": mixed, "60 dummy columns": dummies,
            "one float column (series)": floats["x3"]}


def speed():
    print("speed: repr() / native, 100,000 rows")
    for layout, options in (("wrapped at the width", {"display.max_columns": 20}),
                            ("cut to the terminal", {"display.max_columns": 0})):
        with fc.display(options, columns=120):
            for label, obj in wide_frames(100_000).items():
                assert tape._frame_text(obj) == repr(obj), label
                plain = best(lambda: repr(obj), 5)
                native = best(lambda: tape._frame_text(obj), 200)
                print(f"  {layout:21s} {label:27s} repr {plain * 1e3:7.2f} ms  native {native * 1e6:7.1f} us"
                      f"  ratio {plain / native:7.1f}")


def main():
    cases = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    ok = corpus_check(cases)
    speed()
    if not ok:
        sys.exit(1)


if __name__ == "__main__":
    main()
