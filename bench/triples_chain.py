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
import gc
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


def cpu_time(fn):
    """The process time of one run of fn."""
    t = time.process_time()
    fn()
    return time.process_time() - t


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
    gc.collect()
    # The two chains take turns, so that changes in the machine's load fall on
    # both; each figure is the least process time of its runs.  The figures in
    # brackets pause the interpreter's cycle collector during each run: its
    # full passes go over the whole heap, which here holds both recorded
    # traces (each record holds the frame's column list, so a trace grows with
    # the square of its chain; the walk itself makes no cycles).
    times = {}
    for _ in range(15):
        for n, (tr, targets, _) in chains.items():
            for name, fn in (("make_triples", lambda: tr.make_triples(targets)),
                             ("print_result", lambda: report(tr, targets))):
                for paused in (False, True):
                    if paused:
                        gc.disable()
                    try:
                        t = cpu_time(fn)
                    finally:
                        gc.enable()
                    key = (n, name, paused)
                    times[key] = min(times.get(key, t), t)
    for n, (_, _, t_record) in chains.items():
        print(f"recorded chain of {n:5d} steps: " + ", ".join(
            f"{name} {times[n, name, False] * 1000:7.1f} ms ({times[n, name, True] * 1000:7.1f})"
            for name in ("make_triples", "print_result")) + f"; recording {t_record:.1f} s")
    print("  ratio 2000 / 1000 steps: " + ", ".join(
        f"{name} {times[2000, name, False] / times[1000, name, False]:.2f} "
        f"({times[2000, name, True] / times[1000, name, True]:.2f})" for name in ("make_triples", "print_result"))
          + "  (linear: 2, limit: about 2)")
    del chains, tr, targets
    gc.collect()

    t0 = time.process_time()
    tr, targets = record(long_n) if recorded else written(long_n)
    tr.get_env()
    t_build = time.process_time() - t0
    how = "recorded" if recorded else "written"
    t_triples, t_report = cpu_time(lambda: tr.make_triples(targets)), cpu_time(lambda: report(tr, targets))
    print(f"{how} chain of {long_n} steps: make_triples {t_triples:.2f} s, print_result {t_report:.2f} s "
          f"({'recording' if recorded else 'writing'} and interpreting {t_build:.1f} s)")


if __name__ == "__main__":
    main()
