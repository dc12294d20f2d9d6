"""Cost of the script hooks, measured in one run.

Each line compares a statement of a rewritten script with the plain statement,
with no trace output registered (diagnostic texts are then never built) and
call tracking off, and then with an output registered (texts built and
written to an in-memory stream).  Printed as ratios hooked / plain.
"""
import io
import time

import numpy as np
import pandas as pd

from zut_instr import tape


def best(fn, n):
    t_best = None
    for _ in range(5):
        t = time.perf_counter()
        for _ in range(n):
            fn()
        t = time.perf_counter() - t
        t_best = t if t_best is None else min(t_best, t)
    return t_best


def main():
    frame = pd.DataFrame({"a": np.arange(1000), "b": np.arange(1000) * 2.0})
    arr = np.arange(5)
    cases = [
        ("binop 2 + 3", lambda: 2 + 3, lambda: tape.zut_binop("+", 2, 3), 20_000),
        ("call len(list)", lambda: len([1, 2]), lambda: tape.zut_call(len, [1, 2]), 20_000),
        ("getitem list[1]", lambda: [1, 2][1], lambda: tape.zut_getitem([1, 2], 1), 20_000),
        ("attr frame.shape", lambda: frame.shape, lambda: tape.zut_attr(frame, "shape"), 5_000),
        ("assign int", lambda: 5, lambda: tape.zut_assign(5, 1, ["x"], 1), 20_000),
        ("assign array", lambda: arr, lambda: tape.zut_assign(arr, 1, ["x"], 1), 2_000),
    ]
    saved = dict(tape.output)
    for label, outputs in (("no output", {}), ("with output", {"bench": io.StringIO()})):
        tape.output.clear()
        tape.output.update(outputs)
        for name, plain, hooked, n in cases:
            ratio = best(hooked, n) / best(plain, n)
            print(f"{label:12s} {name:18s} hooked/plain = {ratio:8.1f}")
    tape.output.clear()
    tape.output.update(saved)


if __name__ == "__main__":
    main()
