"""A small numpy program run under zut_instr's recording: every recorded call
is written as one JSON line to standard output, then the collected trace is
summarised and interpreted."""
import logging
import sys

logging.basicConfig(level=logging.WARNING, format="%(name)s %(levelname)s %(message)s")

import numpy as np  # noqa: E402

from zut_instr import dependency, tape, zut_config, zut_numpy  # noqa: E402  (importing zut_numpy patches numpy)

print("settings:", {k: getattr(zut_config, k) for k in ("ZUT_RECOVER_EXCEPTION", "ZUT_NUMPY_REDEFINE_OP")})
print("-- trace (one JSON line per recorded call) --")
tape.add_output(sys.stdout)  # any stream; a text would be a file name

prices = zut_numpy.array([10.0, 12.5, 9.0, 14.0])  # a recording array
taxed = prices * 1.2                                # records "mul"
total = np.sum(taxed)                               # records "sum"
scaled = np.sqrt(taxed)                             # records "sqrt"
spread = np.maximum(prices, 11.0)                   # records "maximum"

tape.add_output(None)  # no path and no ZUT_TRACE_OUTPUT: removes the output
records = list(tape._traces["<main>"])
print("-- summary --")
print(f"{len(records)} records; calls: {[r[1] for r in records if r[0] == 'call']}")
print("total:", round(float(total), 2))

# Interpretation: every recorded value is mapped to the expression that computed it.
interp = dependency.TraceInterpreter(only_column_expr=False, allow_dangling_object=True)
env = interp.execute(records)
print("-- how `scaled` was computed --")
for expr in env["object:" + str(id(scaled))]:
    print(expr)
