# A small analysis script as the rewriting tool emits it: every assignment,
# call, operator, subscript, attribute read and loop goes through the hooks.
#
# Original:
#     df = pd.DataFrame({"price": [10, 20, 30, 40], "qty": [1, 2, 3, 4]})
#     p = df["price"]
#     v = p.values
#     total = v * 2
#     for q in df["qty"]:
#         last = q
#     def clean(x):
#         raise ValueError("bad row")
#     c = clean(v)
#     ok = "price" in df.columns
import json
import sys

import pandas as pd

from zut_instr import tape
from zut_instr.tape import (zut_assign, zut_attr, zut_binop, zut_call, zut_for, zut_getitem,
                            zut_lineno, zut_metadata)

trace_path = sys.argv[1]
tape.add_output(trace_path, "script")
zut_metadata(__file__, 14)

df = zut_assign(zut_call(pd.DataFrame, {"price": [10, 20, 30, 40], "qty": [1, 2, 3, 4]}), 1, ["df"], 1)
p = zut_assign(zut_getitem(df, "price"), 1, ["p"], 2)
v = zut_assign(zut_attr(p, "values"), 1, ["v"], 3)
total = zut_assign(zut_binop("*", v, 2), 1, ["total"], 4)
for q in zut_for(zut_getitem(df, "qty"), 1, ["q"], 5):
    last = zut_lineno(6, zut_assign(q, 1, ["last"], 6))


def clean(x):
    raise ValueError("bad row")


try:
    c = zut_assign(zut_call(clean, v), 1, ["c"], 9)
    outcome = str(c)
except ValueError as exc:
    outcome = "raised " + str(exc)
ok = zut_assign(zut_binop("in", "price", zut_attr(df, "columns")), 1, ["ok"], 10)
tape.output["script"].close()
print(json.dumps({"outcome": outcome, "ok": bool(ok), "total": [int(x) for x in total], "last": int(last)}))
