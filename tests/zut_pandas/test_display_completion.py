"""Completing a name in IPython only looks: with jedi and without it, through
the shell's completions() and its older complete(), the package records
nothing, the next expression keeps its own inputs, and the names offered
are those that IPython offers without the package.  The shell is a singleton,
so each side runs in a child interpreter of its own."""
import json

import pytest

MEMORY = 4 << 30

TEXTS = ["d.", "d.b.", "d.k.", "d.k.str.", "d.k.str.up", "d.t.dt.", "d.k.str.upper().", "d['a'].", "d.a.__"]
# (interface, jedi on)
INTERFACES = [("completions", True), ("completions", False), ("complete", False)]
CASES = [f"{interface}, jedi {'on' if jedi else 'off'}: {text}" for interface, jedi in INTERFACES for text in TEXTS]

# The package is imported before the shell (a program that starts IPython) or
# after it (a notebook that imports the package).
ORDERS = {
    "package first": "import zut_instr.tracking as tracking\nimport IPython.core.completer",
    "IPython first": "import IPython.core.completer\nimport zut_instr.tracking as tracking",
}

COMPLETE = """
import contextlib, io, json, re, warnings
warnings.simplefilter("ignore")
%s
import numpy as np
import pandas as pd
from IPython.core.completer import provisionalcompleter
from IPython.core.interactiveshell import InteractiveShell

shell = InteractiveShell.instance()
tracked = "tracking" in globals()

def make():
    d = pd.DataFrame({"a": np.arange(5), "b": np.arange(5.0), "k": list("vwxyz"),
                      "t": pd.date_range("2023-01-01", periods=5)})
    d["c"] = d["a"] * 2
    return d

def complete(interface, jedi, text):
    shell.Completer.use_jedi = jedi
    if interface == "completions":
        with provisionalcompleter():
            return sorted({c.text for c in shell.Completer.completions(text, len(text))})
    return sorted(set(shell.complete("", text, len(text))[1]))

out = {}
for interface, jedi in %r:
    for text in %r:
        case = f"{interface}, jedi {'on' if jedi else 'off'}: {text}"
        if not tracked:
            shell.user_ns["d"] = make()
            out[case] = [complete(interface, jedi, text)]
            continue
        with contextlib.redirect_stdout(io.StringIO()), tracking.start() as tr:
            d = make()
            shell.user_ns["d"] = d
            before = len(tr.trace)
            names = complete(interface, jedi, text)
            written = [r[1] if r[0] == "call" else r[0] for r in tr.trace[before:]]
            d["e"] = d["c"] + 1
        lines = []
        tracking.print_result(tr, raw_targets=[d], print=lines.append)
        summary = next(x for x in lines if isinstance(x, dict) and "column:e" in x)
        out[case] = [names, written, sorted(re.sub(r"^\\d+: ", "", stmt) for stmt in summary["column:e"])]
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def ipython_dir(tmp_path_factory):
    """The shell's profile and history go to a scratch directory."""
    return {"IPYTHONDIR": str(tmp_path_factory.mktemp("ipython"))}


@pytest.fixture(scope="module")
def plain(pyjson, ipython_dir):
    """Per case, the names that IPython offers without the package."""
    return pyjson(COMPLETE % ("", INTERFACES, TEXTS), env=ipython_dir, memory_limit=MEMORY, timeout=300)


@pytest.fixture(scope="module", params=sorted(ORDERS))
def instrumented(request, pyjson, ipython_dir):
    """Per case, with the package: the names offered, the records that the
    completion wrote, and the statements of the column derived after it."""
    return pyjson(COMPLETE % (ORDERS[request.param], INTERFACES, TEXTS), env=ipython_dir, memory_limit=MEMORY,
                  timeout=300)


def test_the_plain_shell_completes_the_frame(plain):
    """The table means something: without the package, IPython offers the
    frame's columns and the text methods of the accessor."""
    assert {"d.a", "d.b", "d.k", "d.t"} <= set(plain["completions, jedi off: d."][0])
    assert {"a", "b", "k", "t"} <= set(plain["completions, jedi on: d."][0])
    assert "d.k.str.upper" in plain["completions, jedi off: d.k.str."][0]
    assert "d.k.str.upper" in plain["complete, jedi off: d.k.str."][0]
    assert "upper" in plain["completions, jedi on: d.k.str."][0]


@pytest.mark.parametrize("case", CASES)
def test_completion_records_nothing_and_offers_the_plain_names(plain, instrumented, case):
    names, written, statements = instrumented[case]
    assert written == []
    assert statements == ["e = c + 1"]
    assert names == plain[case][0]


def test_completion_entry_points_stand_for_ipython_s_and_hold_no_guard_between_items(pyjson, ipython_dir):
    """The guarded entry points introspect as IPython's own methods; a
    completion iterator taken in part and left leaves the program recording."""
    got = pyjson(
        """
import inspect, json, warnings
warnings.simplefilter("ignore")
import pandas as pd
from zut_instr import tape, zut_all
from IPython.core import completer
from IPython.core.interactiveshell import InteractiveShell

out = {}
for cls, name in ((completer.Completer, "complete"), (completer.Completer, "attr_matches"),
                  (completer.IPCompleter, "complete"), (completer.IPCompleter, "completions"),
                  (completer, "dir2")):
    f = getattr(cls, name)
    orig = getattr(cls, "__zut__orig__" + name)
    out[f"{cls.__name__}.{name}"] = [
        f is not orig, f.__wrapped__ is orig, f.__name__ == orig.__name__, f.__qualname__ == orig.__qualname__,
        f.__module__ == orig.__module__, f.__doc__ == orig.__doc__,
        str(inspect.signature(f)) == str(inspect.signature(orig))]
shell = InteractiveShell.instance()
shell.user_ns["d"] = d = pd.DataFrame({"a": [1, 2], "b": [1.5, 2.5]})
T = tape._traces["<main>"]
for jedi in (True, False):
    shell.Completer.use_jedi = jedi
    T.clear()
    with completer.provisionalcompleter():
        left = shell.Completer.completions("d.", 2)
        first = next(left)
        d.abs()
        out[f"left, jedi {jedi}"] = [type(first).__name__, [r[1] for r in T if r[0] == "call"]]
print(json.dumps(out))
""",
        env=ipython_dir,
        memory_limit=MEMORY,
    )
    assert got == {
        **{name: [True] * 7 for name in ("Completer.complete", "Completer.attr_matches", "IPCompleter.complete",
                                         "IPCompleter.completions", "IPython.core.completer.dir2")},
        "left, jedi True": ["Completion", ["abs"]],
        "left, jedi False": ["Completion", ["abs"]],
    }
