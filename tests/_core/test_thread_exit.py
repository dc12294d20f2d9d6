"""A daemon thread that is making recorded calls when the main thread ends:
the interpreter ends it at shutdown by unwinding its stack, which must never
abort or crash the process.  The crash came by chance, so each program runs
several times, each in a fresh interpreter under a memory limit."""
from concurrent.futures import ThreadPoolExecutor

import pytest

RUNS = 10

PANDAS_CALLS = """
    df = pd.DataFrame({"a": [1.0, None]})
    while True:
        df.dropna()
"""

NUMPY_UFUNCS = """
    a = zut_numpy.array([1.0, 2.0, 3.0])
    while True:
        np.sqrt(a); a + a
"""

BOTH = """
    df = pd.DataFrame({"a": [1.0, None]})
    a = zut_numpy.array([1.0, 2.0, 3.0])
    while True:
        df.dropna(); np.sqrt(a); a + a; np.sqrt(np.arange(3.0))
"""

PLAIN_IMPORTS = "from zut_instr import tape, zut_numpy, zut_pandas"

START = "threading.Thread(target=loop, daemon=True).start()"

PROGRAMS = {
    "pandas calls": (PLAIN_IMPORTS, PANDAS_CALLS, f"{START}\ntime.sleep(0.5)"),
    "numpy ufuncs on a recording array": (PLAIN_IMPORTS, NUMPY_UFUNCS, f"{START}\ntime.sleep(0.5)"),
    # tracking ends while the thread records, then the program ends
    "tracking block": ("import zut_instr.tracking as tracking\nfrom zut_instr import zut_numpy", BOTH,
                       f"with tracking.start() as tr:\n    {START}\n    time.sleep(0.3)\ntime.sleep(0.2)"),
    "sys.exit in the main thread": (PLAIN_IMPORTS, BOTH, f"{START}\ntime.sleep(0.5)\nsys.exit(0)"),
}


def program(imports, body, main):
    return "\n".join(["import sys, threading, time", "import numpy as np, pandas as pd", imports,
                      "def loop():" + body.rstrip(), main, ""])


@pytest.mark.parametrize("name", PROGRAMS)
def test_exit_with_a_busy_daemon_thread(py, name):
    code = program(*PROGRAMS[name])
    with ThreadPoolExecutor(max_workers=4) as pool:
        runs = list(pool.map(lambda _: py(code, check=False, memory_limit=3 << 30, timeout=300), range(RUNS)))
    failed = [(p.returncode, p.stderr[-2000:]) for p in runs if p.returncode != 0 or "terminate called" in p.stderr]
    assert not failed, f"{len(failed)} of {RUNS} runs failed; first: {failed[0]}"
    assert all(p.stderr == "" for p in runs), runs[0].stderr


def test_threads_that_end_on_their_own_are_not_held(pyjson):
    # a thread that made recorded calls ends as any other: none is left behind
    got = pyjson("""
        import json, os, threading, time
        from zut_instr import tape, zut_numpy, zut_pandas
        import numpy as np, pandas as pd

        def work():
            pd.DataFrame({"a": [1.0, None]}).dropna()
            np.sqrt(zut_numpy.array([1.0, 4.0]))

        def os_threads():
            return len(os.listdir("/proc/self/task"))

        before = os_threads()
        for _ in range(20):
            t = threading.Thread(target=work)
            t.start()
            t.join()
        deadline = time.monotonic() + 10
        while os_threads() > before and time.monotonic() < deadline:
            time.sleep(0.05)
        print(json.dumps([before, os_threads()]))
    """, memory_limit=3 << 30)
    assert got[1] == got[0]
