"""A small pandas program run under zut_instr's recording: every recorded call
is written as one JSON line, then the trace is interpreted into the
expressions that computed each column, and drawn as a dependency graph."""
import io
import logging
import os
import warnings

logging.basicConfig(level=logging.WARNING, format="%(name)s %(levelname)s %(message)s")
warnings.simplefilter("ignore", FutureWarning)

from zut_instr import zut_config  # noqa: E402

zut_config.ZUT_RECOVER_EXCEPTION = False  # record the real program: failures stay failures

import pandas as pd  # noqa: E402

from zut_instr import dependency, tape, zut_pandas  # noqa: E402,F401  (importing zut_pandas patches pandas)

here = os.path.dirname(os.path.abspath(__file__))
trace_text = io.StringIO()
tape.add_output(trace_text)

# ---- the observed program
orders = pd.read_csv(os.path.join(here, "orders.csv"))
orders["total"] = orders["price"] * orders["qty"]
large = orders[orders["total"] > 20]
by_item = large.groupby("item")["total"].sum()
# ----

tape.add_output(None)  # no more trace text
lines = trace_text.getvalue().splitlines()
print(f"-- trace: {len(lines)} lines, the first three --")
for line in lines[:3]:
    print(line[:160] + (" ..." if len(line) > 160 else ""))

records = list(tape._traces["<main>"])
env = dependency.TraceInterpreter().execute(records)
print("-- columns and the expressions that computed them --")
for label in sorted(k for k in env if str(k).startswith("column:")):
    for expr in env[label]:
        print(f"{label} <- {expr}")

graph = dependency.DependencyAnalyzer(records).analyze()
print("-- dependency graph (DOT), first 300 characters --")
print("".join(graph.generate_dot())[:300])
print("result:", by_item.to_dict())
