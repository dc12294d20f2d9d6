"""Growth of the dependency-graph analysis, measured in one run.

Each line prints a time ratio between an input and one of ten times (or twice)
its size.  Linear work shows a ratio near the size ratio; a quadratic
algorithm would show its square.
"""
import time

from zut_instr import dependency as dep

DF = "<class 'pandas.core.frame.DataFrame'>"
SERIES = "<class 'pandas.core.series.Series'>"
NONE = {"type": "<class 'NoneType'>", "repr": "None", "id": 1}


def best(fn, repeat=3):
    t_best = None
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        t = time.perf_counter() - t
        t_best = t if t_best is None else min(t_best, t)
    return t_best


def trace(n):
    """n calls, each reading a column and producing a Series that the next call reads."""
    recs = []
    for i in range(n):
        t = {"type": DF, "repr": "t", "id": 1000 + i % 7}
        s_in = {"type": SERIES, "repr": "s", "id": 10 * i}
        s_out = {"type": SERIES, "repr": "s", "id": 10 * (i + 1)}
        recs.append(["get", f"c{i % 50}", s_in, t, 3 * i])
        recs.append(["call", f"f{i % 20}", {}, [], {"x": s_in}, [s_out], None, 3 * i + 1])
        recs.append(["set", f"c{(i + 1) % 50}", s_out, t, 3 * i + 2])
    return recs


def none_hub(n):
    """n calls returning None and n calls taking None: n*n bypass edges."""
    recs = [["call", f"r{i}", {}, [], {}, [NONE], None, i] for i in range(n)]
    recs += [["call", f"t{i}", {}, [], {"value": NONE}, [], None, n + i] for i in range(n)]
    return recs


def chain(n):
    g = dep.Dependency()
    g.add("a", "object:0", "p")
    for i in range(n):
        g.add(f"object:{i}", f"object:{i + 1}")
    g.add(f"object:{n}", "b", "q")
    return g


def region(n):
    """n kept sources all entering one region of n eliminated nodes.  The
    region's own edges are unlabelled: a labelled chain makes merged labels
    as long as the path, so their texts alone grow quadratically."""
    g = dep.Dependency()
    for i in range(n):
        g.add(f"s{i}", "object:0", "p")
        g.add(f"object:{i}", f"object:{i + 1}")
    g.add(f"object:{n}", "b", "r")
    return g


def ratio(label, make, run, small, factor):
    a, b = make(small), make(small * factor)
    ta, tb = best(lambda: run(a)), best(lambda: run(b))
    print(f"{label:<48} x{factor} size -> x{tb / ta:.1f} time")


def main():
    analyze = lambda recs: dep.DependencyAnalyzer(recs).analyze()  # noqa: E731
    ratio("analyze, trace of get/call/set records", trace, analyze, 2000, 10)
    ratio("analyze, None hub (output grows n*n)", none_hub, analyze, 150, 2)
    ratio("eliminate_objects, chain of object nodes", chain, dep.eliminate_objects, 20000, 10)
    ratio("eliminate_objects, n sources into one region", region, dep.eliminate_objects, 1000, 10)
    ratio("reachable_nodes, chain", chain, lambda g: g.reachable_nodes("a"), 20000, 10)
    g = chain(50000)
    ratio("generate_dot, chain", chain, lambda g: sum(1 for _ in g.generate_dot()), 5000, 10)
    ratio("generate_json, chain", chain, lambda g: sum(1 for _ in g.generate_json()), 5000, 10)
    del g


if __name__ == "__main__":
    main()
