"""Import time of the entry modules against the working directory, in one run.

Each import runs in a fresh interpreter (best of 7, alternating folders) that has already loaded
pandas, numpy and scikit-learn, so the time is the package's own.  The
working directory is an empty folder, then one holding 30,000 small files in
300 sub-folders.  The ratio many-files / empty shows what the directory costs
an import; the first read of a missing file (which searches the data files)
is shown as well, from the folder with the files.

    python bench/import_data_dir.py
"""
import os
import subprocess
import sys
import tempfile

IMPORT = """
import sys, time
import numpy, pandas, sklearn
t = time.perf_counter()
import zut_instr.{entry}
print(time.perf_counter() - t)
"""

FIRST_LOOKUP = """
import sys, time
import pandas as pd
import zut_instr.zut_pandas
from zut_instr import zut_config
zut_config.ZUT_CSV_FILE_LOOKUP = True
t = time.perf_counter()
pd.read_csv("nowhere/absent.csv")
print(time.perf_counter() - t)
"""


def timed(code, cwd):
    out = subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True, text=True, check=True)
    return float(out.stdout.strip().splitlines()[-1])


def best_pair(code, first, second, runs=7):
    """The best time in each folder, the runs alternating so that both see the same load."""
    a, b = [], []
    for _ in range(runs):
        a.append(timed(code, first))
        b.append(timed(code, second))
    return min(a), min(b)


def main():
    with tempfile.TemporaryDirectory() as empty, tempfile.TemporaryDirectory() as many:
        for d in range(300):
            folder = os.path.join(many, f"d{d}")
            os.mkdir(folder)
            for i in range(100):
                with open(os.path.join(folder, f"f{i}.txt"), "w") as f:
                    f.write("x\n")
        for entry in ("tracking", "zut_all"):
            e, m = best_pair(IMPORT.format(entry=entry), empty, many)
            print(f"import zut_instr.{entry}: empty dir {e * 1e3:.0f} ms, 30,000 files {m * 1e3:.0f} ms, "
                  f"ratio {m / e:.2f}")
        first = min(timed(FIRST_LOOKUP, many) for _ in range(5))
        print(f"first lookup of a missing file among 30,000 files: {first * 1e3:.0f} ms")


if __name__ == "__main__":
    main()
