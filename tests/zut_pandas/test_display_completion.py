"""Completing a name in IPython, and inspecting one, only looks: with jedi and
without it, through the shell's completions() and its older complete(),
with ? and ?? and the inspection magics, and searching with %psearch, the
package records nothing, the next expressions keep their own inputs, and the
names offered or listed are those that IPython gives without the package,
inside a tracking block and after it.
The shell is a singleton, so each side runs in a child interpreter of its
own."""
import json

import pytest

MEMORY = 4 << 30

TEXTS = ["d.", "d.b.", "d.k.", "d.k.str.", "d.k.str.up", "d.t.dt.", "d.k.str.upper().", "d['a'].", "d.a.__",
         "d.loc[d.a > 2].", "d.iloc[0].", "d.loc[0, 'b'].", "d.loc[:, 'b']."]
# (interface, jedi on)
INTERFACES = [("completions", True), ("completions", False), ("complete", False)]
CASES = [f"{interface}, jedi {'on' if jedi else 'off'}: {text}" for interface, jedi in INTERFACES for text in TEXTS]
# What a notebook inspects: cells, and a kernel's inspection requests.
LOOKS = ["d.b?", "d.b??", "d.b.mean?", "d.k.str?", "%pinfo d.b", "%pinfo2 d.b", "%pdoc d.b", "%pdef d.b.round",
         "d?", "d['b']?", "pd.read_csv?", "object_inspect: d.b", "object_inspect_mime: d.k.str"]
# Searches list names (and read every attribute of what they search in).
SEARCHES = ["%psearch d.*", "d.*?", "%psearch d.b.*", "%psearch -a d.b.*"]
LOOKS += SEARCHES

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
shell.user_ns["pd"] = pd
tracked = "tracking" in globals()
if tracked:
    from zut_instr import tape
    main = tape._traces["<main>"]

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

def look(text):
    \"\"\"What the look printed, as sorted lines.\"\"\"
    shown = io.StringIO()
    with contextlib.redirect_stdout(shown):
        if ": " in text:
            method, name = text.split(": ")
            getattr(shell, method)(name)
        else:
            shell.run_cell(text)
    return sorted(shown.getvalue().splitlines())

def written(records):
    return [r[1] if r[0] == "call" else r[0] for r in records]

def derived(step):
    \"\"\"The records that `step` writes inside a tracking block, and the
    statements of two columns derived after it, one of them from b.\"\"\"
    with contextlib.redirect_stdout(io.StringIO()), tracking.start() as tr:
        d = make()
        shell.user_ns["d"] = d
        before = len(tr.trace)
        got = step()
        records = written(tr.trace[before:])
        d["e"] = d["c"] + 1
        d["w"] = d["b"].round(2)
    lines = []
    tracking.print_result(tr, raw_targets=[d], print=lines.append)
    statements = {}
    for column in ("column:e", "column:w"):
        summary = next(x for x in lines if isinstance(x, dict) and column in x)
        statements[column] = sorted(re.sub(r"^\\d+: ", "", stmt) for stmt in summary[column])
    # the expression tree of w: b is read once
    tree = tr.format_exprs(["column:w"], tr.make_exprs(["column:w"]))
    statements["tree of column:w"] = [re.sub(r"table:\\d+", "table:#", line) for line in tree]
    return got, records, statements

out = {}
for interface, jedi in %r:
    for text in %r:
        case = f"{interface}, jedi {'on' if jedi else 'off'}: {text}"
        if not tracked:
            shell.user_ns["d"] = make()
            out[case] = [complete(interface, jedi, text)]
            continue
        names, records, statements = derived(lambda: complete(interface, jedi, text))
        # after the block: the package still records, into its main trace
        shell.user_ns["d"] = make()
        before = len(main)
        after = complete(interface, jedi, text)
        out[case] = [names, records, statements, after, written(main[before:])]
if not tracked:
    for text in %r:
        shell.user_ns["d"] = make()
        out[text] = [look(text)]
else:
    out["no look"] = derived(lambda: None)[2]
    for text in %r:
        shown, records, statements = derived(lambda: look(text))
        shell.user_ns["d"] = make()
        before = len(main)
        shown_after = look(text)
        out[text] = [records, statements, written(main[before:]), shown, shown_after]
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def ipython_dir(tmp_path_factory):
    """The shell's profile and history go to a scratch directory."""
    return {"IPYTHONDIR": str(tmp_path_factory.mktemp("ipython"))}


@pytest.fixture(scope="module")
def plain(pyjson, ipython_dir):
    """Per case, the names that IPython offers without the package."""
    return pyjson(COMPLETE % ("", INTERFACES, TEXTS, LOOKS, LOOKS), env=ipython_dir, memory_limit=MEMORY,
                  timeout=300)


@pytest.fixture(scope="module", params=sorted(ORDERS))
def instrumented(request, pyjson, ipython_dir):
    """Per case, with the package: the names offered, the records that the
    completion wrote, the statements of the columns derived after it, and the
    names and records after the tracking block; per look, the same but names."""
    return pyjson(COMPLETE % (ORDERS[request.param], INTERFACES, TEXTS, LOOKS, LOOKS), env=ipython_dir,
                  memory_limit=MEMORY, timeout=600)


def test_the_plain_shell_completes_the_frame(plain):
    """The table means something: without the package, IPython offers the
    frame's columns and the text methods of the accessor."""
    assert {"d.a", "d.b", "d.k", "d.t"} <= set(plain["completions, jedi off: d."][0])
    assert {"a", "b", "k", "t"} <= set(plain["completions, jedi on: d."][0])
    assert "d.k.str.upper" in plain["completions, jedi off: d.k.str."][0]
    assert "d.k.str.upper" in plain["complete, jedi off: d.k.str."][0]
    assert "upper" in plain["completions, jedi on: d.k.str."][0]
    # after an indexer: jedi offers nothing, IPython's own evaluation a series' names
    assert plain["completions, jedi on: d.iloc[0]."][0] == []
    assert ".abs" in plain["completions, jedi off: d.iloc[0]."][0]


def test_the_tree_of_a_column_reads_its_input_once(instrumented):
    """The lineage rows mean something: without a look, w reads b once."""
    tree = instrumented["no look"]["tree of column:w"]
    assert tree[0] == "column:w = column:b.round(decimals=2)"
    assert [line.strip() for line in tree].count("column:b = table:#[b]") == 1


@pytest.mark.parametrize("case", CASES)
def test_completion_records_nothing_and_offers_the_plain_names(plain, instrumented, case):
    names, written, statements, after, written_after = instrumented[case]
    assert written == [] and written_after == []
    assert statements["column:e"] == ["e = c + 1"]
    assert statements == instrumented["no look"]
    assert names == plain[case][0]
    assert after == plain[case][0]


@pytest.mark.parametrize("text", LOOKS)
def test_inspection_records_nothing(instrumented, text):
    """A look shows the object named, and records no read of it: the columns
    derived afterwards have the lineage they have without the look."""
    written, statements, written_after = instrumented[text][:3]
    assert written == [] and written_after == []
    assert statements == instrumented["no look"]


@pytest.mark.parametrize("text", SEARCHES)
def test_a_search_lists_the_plain_names(plain, instrumented, text):
    """The package's own bookkeeping names (the originals it keeps) are not
    listed: a search lists what it lists without the package."""
    listed, listed_after = instrumented[text][3:]
    assert "d.b.mean" in plain[text][0] or "d.b" in plain[text][0]
    assert listed == plain[text][0]
    assert listed_after == plain[text][0]


def test_completion_entry_points_stand_for_ipython_s_and_hold_no_guard_between_items(pyjson, ipython_dir):
    """The guarded entry points of completion and inspection introspect as
    IPython's own methods; a completion iterator taken in part and left
    leaves the program recording."""
    got = pyjson(
        """
import inspect, json, warnings
warnings.simplefilter("ignore")
import pandas as pd
from zut_instr import tape, zut_all
from IPython.core import completer, oinspect
from IPython.utils import wildcard
from IPython.core.interactiveshell import InteractiveShell

out = {}
for cls, name in ((completer.Completer, "complete"), (completer.Completer, "attr_matches"),
                  (completer.IPCompleter, "complete"), (completer.IPCompleter, "completions"),
                  (completer, "dir2"), (InteractiveShell, "_inspect"), (InteractiveShell, "object_inspect_mime"),
                  (oinspect.Inspector, "psearch"), (wildcard, "dir2")):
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
                                         "IPCompleter.completions", "IPython.core.completer.dir2",
                                         "InteractiveShell._inspect", "InteractiveShell.object_inspect_mime",
                                         "Inspector.psearch", "IPython.utils.wildcard.dir2")},
        "left, jedi True": ["Completion", ["abs"]],
        "left, jedi False": ["Completion", ["abs"]],
    }
