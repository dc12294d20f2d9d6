"""zut_instr demo.

1. Runs examples/analysis.py (a small pandas and scikit-learn analysis) under
   `zut_instr.tracking`, prints the report of what the model's target depends on, and
   writes the dependency graph as DOT (and as SVG where graphviz is installed).
2. Runs the same program under `zut_instr.zut_all` in made-up-data mode, with
   its data directory absent, and shows that the run completes and what it recorded.

Files go to DEMO_OUT (default: examples/out)."""
import os
import runpy
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
ANALYSIS = os.path.join(HERE, "analysis.py")
OUT = os.environ.get("DEMO_OUT", os.path.join(HERE, "out"))


def tracked_run():
    import zut_instr.tracking as tracking
    from zut_instr import dependency

    warnings.simplefilter("ignore", FutureWarning)
    started = time.perf_counter()
    with tracking.start() as tr:
        program = runpy.run_path(ANALYSIS, run_name="__main__")
    elapsed = time.perf_counter() - started

    print("== what the model's target y_train depends on (tracking.print_result) ==")
    tracking.print_result(tr, raw_targets=[program["y_train"]])

    records = list(tr.trace)
    os.makedirs(OUT, exist_ok=True)
    dot_path = os.path.join(OUT, "analysis.dot")
    with open(dot_path, "w") as f:
        f.write("".join(dependency.DependencyAnalyzer(records).analyze().generate_dot()))
    print("== files ==")
    print("dependency graph:", dot_path)
    if shutil.which("dot"):
        svg_path = os.path.join(OUT, "analysis.svg")
        subprocess.run(["dot", "-Tsvg", dot_path, "-o", svg_path], check=True)
        print("dependency graph:", svg_path)
    # The program assigns two columns itself; the report also traces the columns
    # they were computed from.
    assigned = sorted(c.split(":", 1)[1] for c in tr.get_columns())
    _, summaries = tr.make_triples(tr.encode_object([program["y_train"]]))
    print(f"== figures: {len(records)} records; {len(assigned)} columns assigned by the program "
          f"({', '.join(assigned)}); {len(summaries['def'])} columns in the report; {elapsed:.2f} s ==")


def made_up_run():
    missing = os.path.join(tempfile.mkdtemp(prefix="zut-demo-"), "no-such-data")
    env = dict(os.environ, DEMO_DATA=missing)
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--made-up-child"], env=env,
                          capture_output=True, text=True)
    print(f"== made-up-data run under zut_all (data directory {missing} absent) ==")
    lines = [l for l in proc.stdout.splitlines() if l.startswith("recorded:")]
    print(lines[-1] if lines else proc.stdout[-500:] + proc.stderr[-2000:])
    print(f"exit status {proc.returncode}")
    return proc.returncode


def made_up_child():
    # A run harness: the hooks first, then the program in a prepared namespace.
    import zut_instr.zut_all  # noqa: F401
    from zut_instr import tape, zut_builtins

    warnings.simplefilter("ignore")
    namespace = {}
    zut_builtins.define_globals(namespace)
    runpy.run_path(ANALYSIS, init_globals=namespace, run_name="__main__")
    calls = [r[1] for r in tape._traces["<main>"] if r[0] == "call"]
    print(f"recorded: {len(tape._traces['<main>'])} records; calls: {', '.join(dict.fromkeys(calls))}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--made-up-child"]:
        made_up_child()
    else:
        tracked_run()
        sys.exit(made_up_run())
