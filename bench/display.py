"""Cost of showing data under the package, as ratios measured in one run.

Display (str(), repr(), to_string(), ...) runs with the recording guard
raised, so the wrapped pandas and numpy calls it makes inside pass through.

1. str() of a frame, a series and a recording array with the package at rest,
   against a bare interpreter without the package (a child process), and
   the same with the unpatched display methods put back for a while (every
   wrapped call inside recorded, as before display was guarded).
2. The display wrappers on the pass-through path: str() with the guard
   already up, guarded against unpatched.
"""
import contextlib
import json
import subprocess
import sys
import timeit

import pandas as pd

from zut_instr import tape, zut_numpy, zut_pandas  # noqa: F401  (installs the hooks)

SETUP = """
import numpy as np
import pandas as pd
frame = pd.DataFrame({"a": np.arange(1000), "b": np.arange(1000) / 7.0, "c": ["x%d" % i for i in range(1000)]})
series = frame["b"].copy()
array = np.arange(3000.0).reshape(3, 1000) / 7.0
"""
CASES = {"frame": "str(frame)", "series": "str(series)", "array": "str(array)"}
NUMBER, REPEAT = 20, 7


def best(stmt, glb):
    return min(timeit.repeat(stmt, number=NUMBER, repeat=REPEAT, globals=glb)) / NUMBER


def bare_times():
    code = SETUP + f"""
import json, timeit
print(json.dumps({{k: min(timeit.repeat(v, number={NUMBER}, repeat={REPEAT}, globals=globals())) / {NUMBER}
                  for k, v in {CASES!r}.items()}}))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def records_per_call(fn):
    trace = tape._traces["<main>"]
    trace.clear()
    fn()
    n = len(trace)
    trace.clear()
    return n


@contextlib.contextmanager
def unguarded(classes):
    """The unpatched display methods back in place for a while."""
    swapped = []
    for cls in classes:
        for key, orig in list(vars(cls).items()):
            name = key[len("__zut__orig__"):]
            wrapper = vars(cls).get(name)
            if key.startswith("__zut__orig__") and getattr(wrapper, "__qualname__", "").startswith("unrecorded."):
                swapped.append((cls, name, wrapper))
                setattr(cls, name, orig)
    try:
        yield
    finally:
        for cls, name, wrapper in swapped:
            setattr(cls, name, wrapper)


def main():
    glb = {}
    exec(SETUP, glb)
    glb["array"] = zut_numpy.array(glb["array"])
    classes = (pd.DataFrame, pd.Series, pd.Index, zut_numpy.ndarray)
    bare = bare_times()
    for name, stmt in CASES.items():
        show = eval("lambda: " + stmt, glb)
        guarded, n_guarded = best(stmt, glb), records_per_call(show)
        with unguarded(classes):
            plain, n_plain = best(stmt, glb), records_per_call(show)
            tape.depth_wrap = 1
            try:
                up_plain = best(stmt, glb)
            finally:
                tape.depth_wrap = 0
        tape.depth_wrap = 1
        try:
            up_guarded = best(stmt, glb)
        finally:
            tape.depth_wrap = 0
        print(f"(1) {stmt}: {guarded * 1e3:.2f} ms, {n_guarded} records: {guarded / bare[name]:.2f}x bare; "
              f"unguarded {n_plain} records, {plain / bare[name]:.2f}x bare")
        print(f"(2) {stmt} with the guard up: guarded / unguarded {up_guarded / up_plain:.3f} (goal ~1.0)")


if __name__ == "__main__":
    main()
