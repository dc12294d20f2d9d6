"""Growth of make_triples and print_result on a chain of derived columns,
measured in one run.

The program is `df[f"c{i}"] = df[prev] + 1`, step after step, and the target
is the frame.  Chains of 1,000 and 2,000 steps are recorded under a Tracking
object; the time ratio between them is near 2 when the work grows linearly
with the chain (near 4 for quadratic work).

A recorded chain of 20,000 steps takes minutes and gigabytes to record, since
each assignment records the frame's whole column list.  The long chain is
therefore a trace written as the recorder writes this program, with the
frame's column list recorded when it is made and after the last step only:
its Env, and so what make_triples walks and returns, is that of the recorded
program (checked below on a short chain), with a table of column lists that
grows linearly.  `--recorded` records the long chain instead.

Usage: triples_chain.py [N] [--recorded]   (N: the long chain, default 20000)
"""
import sys
import time
import warnings

warnings.simplefilter("ignore")

import pandas as pd  # noqa: E402

from zut_instr import zut_pandas  # noqa: E402,F401
from zut_instr import zut_tracking as zt  # noqa: E402

DF = "<class 'pandas.core.frame.DataFrame'>"
SERIES = "<class 'pandas.core.series.Series'>"
INT = "<class 'int'>"


def best(fn, repeat=5):
    """The least process time of `repeat` runs of fn."""
    t_best = None
    for _ in range(repeat):
        t = time.process_time()
        fn()
        t = time.process_time() - t
        t_best = t if t_best is None else min(t_best, t)
    return t_best


def record(n):
    """Runs the chain of n steps under a Tracking object."""
    with zt.Tracking() as tr:
        df = pd.DataFrame({"c0": [1, 2, 3]})
        prev = "c0"
        for i in range(1, n):
            df[f"c{i}"] = df[prev] + 1
            prev = f"c{i}"
    return tr, tr.encode_object([df])


def written(n, all_lists=False):
    """The records of the chain of n steps, as the recorder writes them; the
    frame carries its column list when it is made and after the last step
    (after every step with `all_lists`)."""
    frame_id, names = 1 << 40, ["c0"]

    def frame(listed):
        d = {"type": DF, "repr": "df", "id": frame_id, "shape": (3, len(names))}
        if listed or all_lists:
            d["columns"] = list(names)
        return d

    def series(id_, name=None):
        s = {"type": SERIES, "repr": "s", "id": id_}
        if name is not None:
            s["column_name"] = name
        return s

    pc = 14
    trace = [["call", "__init__", {}, [],
              {"self": {"type": "<class 'type'>", "repr": "pandas.core.frame.DataFrame", "id": 7},
               "#self": frame(True), "columns": {"type": "<class 'str'>", "repr": "\"['c0']\"", "id": 8}},
              [frame(True)], None, pc]]
    one = {"type": INT, "repr": "1", "id": 9}
    for i in range(1, n):
        prev = names[-1]
        read, result = series(1000 + 2 * i, prev), series(1001 + 2 * i)
        trace.append(["get", prev, read, frame(False), pc + 1])
        trace.append(["call", "add", {}, [], {"self": read, "other": one}, [result], None, pc + 2])
        names.append(f"c{i}")
        trace.append(["set", f"c{i}", dict(result, column_name=prev), frame(i == n - 1), pc + 3])
        pc += 3
    return zt.Tracking(trace), {f"table:{frame_id}"}


def report(tr, targets):
    zt.print_result(tr, targets=targets, print=lambda x: None)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    long_n = int(args[0]) if args else 20000
    recorded = "--recorded" in sys.argv

    # The written trace gives the recorded program's results.
    tr_rec, t_rec = record(60)
    for all_lists in (True, False):
        tr_w, t_w = written(60, all_lists)
        assert tr_w.make_triples(t_w, ignore_get=False)[1] == tr_rec.make_triples(t_rec, ignore_get=False)[1]

    chains = {}
    for n in (1000, 2000):
        t0 = time.process_time()
        tr, targets = record(n)
        chains[n] = (tr, targets, time.process_time() - t0)
        tr.get_env()
    # The two chains take turns, so that a change in the machine's load falls
    # on both; each figure is the best of its runs.
    times = {n: [None, None] for n in chains}
    for _ in range(7):
        for n, (tr, targets, _) in chains.items():
            for i, fn in enumerate((lambda: tr.make_triples(targets), lambda: report(tr, targets))):
                t = best(fn, 1)
                times[n][i] = t if times[n][i] is None else min(times[n][i], t)
    for n, (mt, pr) in times.items():
        print(f"recorded chain of {n:5d} steps: make_triples {mt * 1000:8.1f} ms, "
              f"print_result {pr * 1000:8.1f} ms (recording {chains[n][2]:.1f} s)")
    print(f"  ratio 2000 / 1000 steps: make_triples {times[2000][0] / times[1000][0]:.2f}, "
          f"print_result {times[2000][1] / times[1000][1]:.2f} (linear: 2, limit: about 2)")
    del chains, tr

    t0 = time.process_time()
    tr, targets = record(long_n) if recorded else written(long_n)
    tr.get_env()
    t_build = time.process_time() - t0
    how = "recorded" if recorded else "written"
    t_triples, t_report = best(lambda: tr.make_triples(targets), 1), best(lambda: report(tr, targets), 1)
    print(f"{how} chain of {long_n} steps: make_triples {t_triples:.2f} s, print_result {t_report:.2f} s "
          f"({'recording' if recorded else 'writing'} and interpreting {t_build:.1f} s)")


if __name__ == "__main__":
    main()
