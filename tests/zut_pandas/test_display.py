"""Showing data is not an operation of the program: displaying a frame, a
series, an index or a recording array records nothing, whatever pandas and
numpy call inside to build the text; a display method of the registration
table keeps its own one record.  Each case runs in a fresh interpreter."""
import re

import pytest

MEMORY = 4 << 30

ENTRY = {
    "pandas hooks": "import zut_instr.zut_all",
    "tracking presets": "import zut_instr.tracking",
}

OBJECTS = """
import contextlib, io, json
import numpy as np
import pandas as pd
from zut_instr import tape, zut_numpy

T = tape._traces["<main>"]
df = pd.DataFrame({"a": np.arange(100), "b": np.arange(100.0), "c": ["x%d" % i for i in range(100)]})
wide = pd.DataFrame(np.arange(5 * 40.0).reshape(5, 40))
s = pd.Series(np.arange(100.0) * 1.5, name="s")
dti = pd.date_range("2020-01-01", periods=200)
z = zut_numpy.array(np.arange(300.0).reshape(3, 100) - 7.5)

def records_of(code):
    T.clear()
    with contextlib.redirect_stdout(io.StringIO()), pd.option_context(
            "display.latex.repr", True, "display.html.table_schema", True):
        exec(code)
    return [r[1] if r[0] == "call" else r[0] for r in T]
"""

# display entry point -> the records it writes
DISPLAYS = {
    "frame print": ("print(df)", []),
    "frame repr": ("repr(df)", []),
    "frame str": ("str(df)", []),
    "frame f-string": ("f'{df}'", []),
    "frame format": ("format(df)", []),
    "wide frame repr": ("repr(wide)", []),
    "frame _repr_html_": ("df._repr_html_()", []),
    "frame _repr_latex_": ("df._repr_latex_()", []),
    "frame _repr_data_resource_": ("df._repr_data_resource_()", []),
    "frame to_string": ("df.to_string()", []),
    "series print": ("print(s)", []),
    "series repr": ("repr(s)", []),
    "series str": ("str(s)", []),
    "series f-string": ("f'{s}'", []),
    "series format": ("format(s)", []),
    "series _repr_latex_": ("s._repr_latex_()", []),
    "series to_string": ("s.to_string()", []),
    "series info": ("s.info()", []),
    "index print": ("print(dti)", []),
    "index repr": ("repr(dti)", []),
    "index str": ("dti.__str__()", []),
    "index f-string": ("f'{dti}'", []),
    "array print": ("print(z)", []),
    "array repr": ("repr(z)", []),
    "array str": ("str(z)", []),
    "array f-string": ("f'{z}'", []),
    "array format": ("format(z)", []),
    # in the registration table: one record, nothing of what runs inside
    "frame to_html": ("df.to_html()", ["to_html"]),
    "frame to_latex": ("df.to_latex()", ["to_latex"]),
    "frame info": ("df.info()", ["info"]),
    "series to_latex": ("s.to_latex()", ["to_latex"]),
}


@pytest.fixture(scope="module", params=sorted(ENTRY))
def written(request, pyjson):
    """The records each display entry point writes, in one child per entry."""
    got = pyjson(
        ENTRY[request.param] + OBJECTS + f"""
import warnings
warnings.simplefilter("ignore")
print(json.dumps({{name: records_of(code) for name, (code, _) in {DISPLAYS!r}.items()}}))
""",
        memory_limit=MEMORY,
    )
    return got


@pytest.mark.parametrize("case", DISPLAYS)
def test_display_records_nothing_of_its_insides(written, case):
    assert written[case] == DISPLAYS[case][1]


def test_display_inside_tracking_leaves_lineage_alone(py):
    out = py(
        """
import zut_instr.tracking as tracking, pandas as pd, numpy as np
with tracking.start() as tr:
    d = pd.DataFrame({"a": np.arange(100), "b": np.arange(100.0)})
    d["c"] = d["a"] * 2
    print(d.head())
    d["e"] = d["c"] + 1
tracking.print_result(tr, raw_targets=[d])
""",
        memory_limit=MEMORY,
    ).stdout
    entry = re.search(r"'column:e': \[(.*?)\]", out, re.S)
    assert entry, out
    assert re.fullmatch(r"'\d+: e = c \+ 1'", entry.group(1).strip()), out


def test_the_guard_keeps_results_errors_and_depth(pyjson):
    """Results and exceptions are pandas' own; the guard is back where it was
    on every way out, KeyboardInterrupt included, and a display made while
    the guard is already up leaves it there."""
    got = pyjson(
        """
import json
import numpy as np
import pandas as pd
from zut_instr import tape, zut_pandas

class Interrupting:
    def __str__(self):
        raise KeyboardInterrupt

out = {}
df = pd.DataFrame({"a": [1.5, 2.5]})
try:
    df.to_string(buf=42)
except Exception as e:
    out["error"] = [type(e).__name__, str(e)]
out["depth after error"] = tape.depth_wrap
try:
    repr(pd.Series([Interrupting()], dtype=object))
    out["interrupt"] = False
except KeyboardInterrupt:
    out["interrupt"] = True
out["depth after interrupt"] = tape.depth_wrap
tape.depth_wrap = 2
text = repr(df)
out["depth kept up"] = tape.depth_wrap
tape.depth_wrap = 0
out["text"] = text == pd.DataFrame.__zut__orig____repr__(df)
T = tape._traces["<main>"]
T.clear()
df.abs()
out["recording goes on"] = [r[1] for r in T]
print(json.dumps(out))
""",
        memory_limit=MEMORY,
    )
    plain = pyjson(
        """
import json
import pandas as pd
try:
    pd.DataFrame({"a": [1.5, 2.5]}).to_string(buf=42)
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
""",
        memory_limit=MEMORY,
    )
    assert got == {
        "error": plain,
        "depth after error": 0,
        "interrupt": True,
        "depth after interrupt": 0,
        "depth kept up": 2,
        "text": True,
        "recording goes on": ["abs"],
    }


def test_guarded_methods_look_like_what_they_wrap(pyjson):
    got = pyjson(
        """
import inspect, json
import pandas as pd
from zut_instr import zut_numpy, zut_pandas
zn = zut_numpy.ndarray
out = []
for cls, name in ((pd.DataFrame, "__repr__"), (pd.DataFrame, "to_string"), (pd.DataFrame, "_repr_html_"),
                  (pd.Series, "info"), (pd.Series, "_repr_latex_"), (pd.Index, "__repr__"),
                  (zn, "__repr__"), (zn, "__str__")):
    f = getattr(cls, name)
    orig = getattr(cls, "__zut__orig__" + name)
    out.append([f is not orig, f.__wrapped__ is orig, f.__name__ == orig.__name__, f.__doc__ == orig.__doc__,
                str(inspect.signature(f)) == str(inspect.signature(orig))])
print(json.dumps(out))
""",
        memory_limit=MEMORY,
    )
    assert got == [[True] * 5] * 8
