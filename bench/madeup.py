"""Made-up data in bulk, in one run.

The import of zut_pandas builds three made-up series of ZUT_N_SAMPLES rows.
Each import runs in a fresh interpreter that has already loaded pandas and
numpy (best of 3); the cost of the rows is the time above that of a 10-row
import, and the ratio of the costs at 1,000,000 and 100,000 rows shows how it
grows (10 is linear).  Then mkvals() of a million values against a million
calls of zut_config.random(), the values it stands for, in floats and in
integers.

    python bench/madeup.py
"""
import os
import subprocess
import sys

IMPORT = """
import time
import numpy, pandas
t = time.perf_counter()
import zut_instr.zut_pandas
print(time.perf_counter() - t)
"""

VALUES = """
import time
from zut_instr import zut_config, zut_pandas as zp
zut_config.ZUT_USE_RANDINT = {randint}
n = 1000000
t = time.perf_counter(); zp.mkvals(n); bulk = time.perf_counter() - t
t = time.perf_counter(); [zut_config.random() for _ in range(n)]; each = time.perf_counter() - t
print(each / bulk)
"""


def run(code, rows="10"):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZUT_")}
    env["ZUT_N_SAMPLES"] = rows
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return float(out.stdout.strip().splitlines()[-1])


def main():
    base = min(run(IMPORT) for _ in range(3))
    cost = {rows: min(run(IMPORT, str(rows)) for _ in range(3)) - base for rows in (100000, 1000000)}
    print(f"import of zut_pandas: 10 rows {base * 1e3:.0f} ms; rows add {cost[100000] * 1e3:.0f} ms "
          f"(100,000) and {cost[1000000] * 1e3:.0f} ms (1,000,000), ratio {cost[1000000] / cost[100000]:.1f}")
    for randint in (False, True):
        kind = "integers" if randint else "floats"
        print(f"mkvals() of 1,000,000 {kind}: one call of random() per value takes "
              f"{run(VALUES.format(randint=randint)):.1f} times as long")


if __name__ == "__main__":
    main()
