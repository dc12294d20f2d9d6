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

ENV = {"ZUT_USE_ACTUAL_DATA": "true", "ZUT_RECOVER_EXCEPTION": "false"}


def run(mode, kept, reads):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZUT_")}
    env.update(ENV)
    out = subprocess.run([sys.executable, "-c", PROGRAM, mode, str(kept), str(reads)], env=env,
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


if __name__ == "__main__":
    main()
