"""Cost of an assignment to a column the program holds through its frame, with
the package against plain pandas, as ratios measured in one run.

pandas asks, on each `s[i] = v` to a column `s` taken from a frame, whether
that frame is still alive; the package answers for the frames only it keeps
(the results kept for unique ids).  The answer must cost the same whatever
the number of kept results.  Each case runs the same program in two fresh
interpreters, one with the pandas hooks and one without the package: it
records reads of the frames (`frame.loc[i, "a"]`) until the package keeps
the given number of results, then times `s[i] = v` for a column of a frame
held through a variable, an attribute, a dict entry and a list.  The two
interpreters run one after the other, twice, and the best times count.
Goal: at most 1.3 times plain pandas, at 2,000 and at 100,000 kept results.

Then what the answer costs where it cannot be cheap: the first assignment
after many recorded reads (the package indexes what was kept since the last
question), and an assignment to a column of a frame that only kept results
reach (the kept location indexers of its reads; the cost grows with their
number), against the same assignments in plain pandas.

    python bench/slices.py
"""
import json
import os
import subprocess
import sys

PROGRAM = r"""
import json, sys, time
package = sys.argv[1] == "package"
if package:
    import zut_instr.zut_pandas
    from zut_instr import tape
import numpy as np
import pandas as pd

kept_goal, reads = int(sys.argv[2]), int(sys.argv[3])


def frame():
    return pd.DataFrame({"a": np.arange(200.0), "b": np.arange(200.0) * 2, "s": ["x"] * 200})


class Holder:
    pass


df = frame()
h = Holder()
h.df = frame()
d = {"df": frame()}
lst = [frame()]
FRAMES = {"a variable": lambda: df, "an attribute": lambda: h.df, "a dict entry": lambda: d["df"],
          "a list": lambda: lst[0]}


def kept():
    return len(tape.__dict__["__resulting_objs"]) if package else 0


# Recorded reads of the four frames, until the package keeps kept_goal
# results (the plain interpreter makes as many reads as the package needed).
done = 0
while (done < reads) if reads >= 0 else (kept() < kept_goal):
    FRAMES[list(FRAMES)[done % 4]]().loc[done % 200, "a"]
    done += 1
at_start = kept()


def assign(s, n):
    for i in range(n):
        s[i] = 1.0


times = {}
for name, get in FRAMES.items():
    s = get()["a"]
    best = None
    for _ in range(9):
        t = time.perf_counter()
        assign(s, 100)
        t = (time.perf_counter() - t) / 100
        best = t if best is None else min(best, t)
    times[name] = best
    del s
print(json.dumps({"reads": done, "kept": [at_start, kept()], "times": times}))
"""

# The first assignment after `reads` recorded reads of a frame, and one to a
# column of that frame once the program dropped it (times in seconds).
QUESTIONS = r"""
import json, sys, time
if sys.argv[1] == "package":
    import zut_instr.zut_pandas
import numpy as np
import pandas as pd

reads = int(sys.argv[2])


def frame():
    return pd.DataFrame({"a": np.arange(200.0), "b": np.arange(200.0) * 2})


class Holder:
    pass


h = Holder()
h.df = frame()


def assign_held():
    s = h.df["a"]
    t = time.perf_counter()
    s[0] = 1.0
    return time.perf_counter() - t


assign_held()
d = frame()
for i in range(reads):
    d.loc[i % 200, "a"]
first = assign_held()
s = d["a"]
del d
t = time.perf_counter()
s[1] = 2.0
dropped = time.perf_counter() - t
print(json.dumps({"first": first, "dropped": dropped}))
"""

ENV = {"ZUT_USE_ACTUAL_DATA": "true", "ZUT_RECOVER_EXCEPTION": "false"}


def run(mode, kept, reads, program=PROGRAM):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZUT_")}
    env.update(ENV)
    args = [mode, str(kept), str(reads)] if program is PROGRAM else [mode, str(reads)]
    out = subprocess.run([sys.executable, "-c", program, *args], env=env,
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    print("bench/slices.py: s[i] = v on a column of a held frame, with the package / plain pandas")
    for kept in (2_000, 100_000):
        best = {}
        for _ in range(2):
            package = run("package", kept, -1)
            plain = run("plain", kept, package["reads"])
            for mode, got in (("package", package), ("plain", plain)):
                for name, t in got["times"].items():
                    best[mode, name] = min(best.get((mode, name), t), t)
        start, end = package["kept"]
        print(f"  {kept:,} kept results ({package['reads']:,} recorded reads; {start:,} to {end:,} while timed):")
        for name in plain["times"]:
            ratio = best["package", name] / best["plain", name]
            print(f"    held through {name:12s}  plain {best['plain', name] * 1e6:7.1f} us  "
                  f"package {best['package', name] * 1e6:7.1f} us  ratio {ratio:5.2f}  (goal <= 1.3)")

    print("bench/slices.py: the assignments whose answer cannot be cheap, with the package / plain pandas")
    for reads in (30_000, 100_000):
        package = run("package", 0, reads, QUESTIONS)
        plain = run("plain", 0, reads, QUESTIONS)
        print(f"  after {reads:,} recorded reads of a frame:")
        for key, what in (("first", "the first assignment (indexes the kept results)"),
                          ("dropped", "a column of the frame, dropped (only kept results reach it)")):
            print(f"    {what:62s} plain {plain[key] * 1e3:6.2f} ms  package {package[key] * 1e3:7.2f} ms  "
                  f"ratio {package[key] / plain[key]:6.1f}")


if __name__ == "__main__":
    main()
