"""Interpretation time of synthetic traces shaped like pandas programs.

A few frames, many column reads and writes, element-wise Series operations
with constants, the odd merge and line/meta records, as the recording side
writes them.  Prints the time for N and 10*N records, measured in one run,
and their ratio (close to 10 means linear growth).
"""
import random
import sys
import time

from zut_instr import dependency as dep
from zut_instr import zut_config

DF = "<class 'pandas.core.frame.DataFrame'>"
SERIES = "<class 'pandas.core.series.Series'>"
INT = "<class 'int'>"
BASE = ["price", "qty", "total", "tax", "net", "disc", "rate", "flag"]


def frame(id_, cols):
    return {"type": DF, "repr": "df", "id": id_, "shape": (100, len(cols)), "columns": list(cols)}


def series(id_):
    return {"type": SERIES, "repr": "s", "id": id_, "shape": (100,)}


def const(v):
    return {"type": INT, "repr": repr(v), "id": 10 + v}


def make_trace(n, seed=1):
    """A script-like trace: base columns of a few frames are read, combined
    element-wise (sometimes with a constant) and written back as new columns
    or over recent ones; now and then frames are merged."""
    rnd = random.Random(seed)
    frames = [frame(1000 + i, BASE) for i in range(3)]
    derived = {f["id"]: [] for f in frames}
    trace = [["meta", {"filename": "prog.py", "loc": 400}, 0]]
    next_id = 100000
    pc = 0
    line = 0
    while len(trace) < n:
        line = line % 400 + 1
        trace.append(["line", line, pc])
        d = rnd.choice(frames)
        own = derived[d["id"]]
        # mostly earlier derived columns are read; the loaded ones now and then
        a, b = (rnd.choice(own) if own and rnd.random() < 0.95 else rnd.choice(BASE) for _ in "ab")
        if own and rnd.random() < 0.2:
            out = rnd.choice(own)  # an update of an existing column
        else:
            out = "c%d" % len(own)
            own.append(out)
        sa, sb, sr = series(next_id), series(next_id + 1), series(next_id + 2)
        next_id += 3
        pc += 1
        trace.append(["get", a, sa, d, pc])
        pc += 1
        trace.append(["get", b, sb, d, pc])
        pc += 1
        op = rnd.choice(["add", "mul", "sub", "truediv"])
        trace.append(["call", "pandas.core.series.Series." + op, {}, [], {"self": sa, "other": sb}, [sr], None, pc])
        if rnd.random() < 0.3:
            sc = series(next_id)
            next_id += 1
            pc += 1
            trace.append(["call", "pandas.core.series.Series.mul", {}, [],
                          {"self": sr, "other": const(rnd.randrange(5))}, [sc], None, pc])
            sr = sc
        pc += 1
        trace.append(["set", out, sr, d, pc])
        if rnd.random() < 0.01:
            pc += 1
            on = rnd.choice(BASE)
            res = frame(next_id, BASE)
            next_id += 1
            trace.append(["call", "pandas.core.frame.DataFrame.merge", {"on": on}, [on],
                          {"self": d, "right": rnd.choice(frames)}, [res], None, pc])
    return trace[:n]


def interpret(trace, chunks=1):
    """Interprets the trace in `chunks` incremental runs, as the tracking layer does."""
    env = None
    step = max(1, len(trace) // chunks)
    t0 = time.perf_counter()
    for i in range(0, len(trace), step):
        interp = dep.TraceInterpreter(transitive=True, resolve_object=True, allow_dangling_object=True,
                                      only_column_expr=False, env=env)
        env = interp.execute(trace[i:i + step])
    return time.perf_counter() - t0, env


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 3000
    small, large = make_trace(n), make_trace(10 * n)
    interpret(small[:200])  # warm-up
    for ignore_pc in (True, False):  # the package default, then the tracking entry's setting
        zut_config.ZUT_IGNORE_PC = ignore_pc
        t_small, env_small = interpret(small, chunks=4)
        t_large, env_large = interpret(large, chunks=4)
        print(f"ZUT_IGNORE_PC={ignore_pc}")
        print(f"  {n:6d} records: {t_small * 1000:9.1f} ms ({len(env_small)} labels, {len(env_small.lenv)} history)")
        print(f"  {10 * n:6d} records: {t_large * 1000:9.1f} ms ({len(env_large)} labels, {len(env_large.lenv)} history)")
        print(f"  ratio 10xN / N: {t_large / t_small:.1f} (linear: 10, limit: 20)")


if __name__ == "__main__":
    main()
