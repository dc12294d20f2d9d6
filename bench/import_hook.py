"""Cost of the replacement import function, measured in one run.

1. First imports of a batch of standard-library modules, each side in a fresh
   interpreter: without the hook, and with the hook installed (no actions).
2. Repeated imports of already-loaded modules (what library code does all the
   time): the unpatched import function against the hook, in one process.
"""
import subprocess
import sys
import time

BATCH = [
    "json", "csv", "decimal", "fractions", "statistics", "email.message", "http.client", "xml.dom.minidom",
    "sqlite3", "argparse", "difflib", "tarfile", "zipfile", "configparser", "pprint", "uuid", "heapq",
    "calendar", "gettext", "shlex", "textwrap", "unittest", "logging.handlers", "concurrent.futures",
]

FIRST = """
import sys, time
{setup}
names = {names!r}
t = time.perf_counter()
for n in names:
    __import__(n)
print(time.perf_counter() - t)
"""


def first_imports(setup):
    best = None
    for _ in range(5):
        out = subprocess.run([sys.executable, "-c", FIRST.format(setup=setup, names=BATCH)],
                             capture_output=True, text=True, check=True).stdout
        t = float(out.strip().splitlines()[-1])
        best = t if best is None else min(best, t)
    return best


def repeated(fn, n=200_000):
    names = ["os", "sys", "json", "collections", "functools"]
    t = time.perf_counter()
    for i in range(n):
        fn(names[i % 5])
    return (time.perf_counter() - t) / n


def main():
    # both sides load the package logger first, so they start from the same loaded modules
    bare = first_imports("import zut_instr.zut_logging")
    hooked = first_imports("import zut_instr.zut_import")
    print(f"first imports of {len(BATCH)} stdlib modules: bare {bare * 1e3:.1f} ms, "
          f"hooked {hooked * 1e3:.1f} ms, ratio {hooked / bare:.2f}")

    import builtins
    orig = builtins.__import__
    from zut_instr import zut_import
    hook = zut_import.zut_import
    assert orig is zut_import._orig_import
    for mod in ("os", "sys", "json", "collections", "functools"):
        hook(mod)
    r_bare = min(repeated(orig) for _ in range(3))
    r_hook = min(repeated(hook) for _ in range(3))
    print(f"repeated import of a loaded module: bare {r_bare * 1e9:.0f} ns, hooked {r_hook * 1e9:.0f} ns, "
          f"ratio {r_hook / r_bare:.2f}")


if __name__ == "__main__":
    main()
