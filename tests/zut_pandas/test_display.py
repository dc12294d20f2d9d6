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
plain = np.sqrt(np.arange(100.0))
ts = pd.Timestamp("2023-01-01 10:11:12")
dates = (pd.Series(dti).min(), pd.Series(dti).max())
dated = pd.DataFrame({"k": [1, 1, 2, 2], "v": np.arange(4.0)}, index=pd.date_range("2023-01-01", periods=4, freq="H"))
group_objects = {"frame group-by": dated.groupby("k"), "series group-by": dated.groupby("k")["v"],
                 "rolling": dated.rolling(2), "expanding": dated.expanding(), "ewm": dated.ewm(com=0.5),
                 "resampler": dated.resample("2H"), "group-by rolling": dated.groupby("k").rolling(2)}
# what a notebook asks of an object before it shows it
PROBES = ["_repr_html_", "_repr_markdown_", "_repr_svg_", "_repr_png_", "_repr_pdf_", "_repr_jpeg_",
          "_repr_latex_", "_repr_json_", "_repr_javascript_", "_ipython_display_", "_repr_mimebundle_"]
def probe(obj):
    return [hasattr(obj, name) for name in PROBES]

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
    "plain array print": ("print(plain)", []),
    "plain array repr": ("repr(np.array([1.5, 2.5]))", []),
    "plain array str": ("str(plain)", []),
    "timestamp repr": ("repr(ts)", []),
    "dates in a tuple": ("print(dates)", []),
    "dates in a list": ("print(list(dates))", []),
    "interval of dates": ("repr(pd.Interval(ts, ts + pd.Timedelta('1h')))", []),
    "tz-aware timestamp": ("repr(ts.tz_localize('UTC'))", []),
    **{f"{name} probed": (f"probe(group_objects[{name!r}])", []) for name in
       ("frame group-by", "series group-by", "rolling", "expanding", "ewm", "resampler", "group-by rolling")},
    **{f"{name} repr": (f"repr(group_objects[{name!r}])", []) for name in ("rolling", "resampler")},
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
    """They are no recording wrappers: name, qualified name, module, doc and
    signature are those of the method they stand for."""
    got = pyjson(
        """
import inspect, json
import pandas as pd
from pandas.core.groupby.groupby import GroupBy
from pandas.core.resample import Resampler
from pandas.core.window.rolling import BaseWindow
from zut_instr import zut_numpy, zut_pandas
zn = zut_numpy.ndarray

def signature(f):
    try:
        return str(inspect.signature(f))
    except ValueError:  # a slot wrapper of a compiled class may have none
        return None

out = {}
for cls, name in ((pd.DataFrame, "__repr__"), (pd.DataFrame, "to_string"), (pd.DataFrame, "_repr_html_"),
                  (pd.Series, "info"), (pd.Series, "_repr_latex_"), (pd.Index, "__repr__"),
                  (pd.Timestamp, "__repr__"), (GroupBy, "__getattr__"), (BaseWindow, "__getattr__"),
                  (Resampler, "__getattr__"), (zn, "__repr__"), (zn, "__str__")):
    f = getattr(cls, name)
    orig = getattr(cls, "__zut__orig__" + name)
    out[f"{cls.__name__}.{name}"] = [
        f is not orig, f.__wrapped__ is orig, f.__name__ == orig.__name__, f.__doc__ == orig.__doc__,
        signature(f) == signature(orig), f.__qualname__ == orig.__qualname__,
        f.__module__ == getattr(orig, "__module__", cls.__module__)]
print(json.dumps(out))
""",
        memory_limit=MEMORY,
    )
    assert got == {name: [True] * 7 for name in got} and len(got) == 12


@pytest.mark.parametrize("owner, name, qualname, module", [
    ("pd.DataFrame", "to_string", "DataFrame.to_string", "pandas.core.frame"),
    ("pd.Series", "__repr__", "Series.__repr__", "pandas.core.series"),
    ("pd.Index", "__repr__", "Index.__repr__", "pandas.core.indexes.base"),
    ("pd.Timestamp", "__repr__", "_Timestamp.__repr__", "pandas._libs.tslibs.timestamps"),
    ("pd.Timestamp._date_repr", "fget", "Timestamp._date_repr", "pandas._libs.tslibs.timestamps"),
    ("pd.core.groupby.groupby.GroupBy", "__getattr__", "GroupBy.__getattr__", "pandas.core.groupby.groupby"),
])
def test_guarded_methods_keep_their_qualified_names(pyjson, owner, name, qualname, module):
    got = pyjson(
        f"""
import json
import pandas as pd
from zut_instr import zut_pandas
f = getattr({owner}, {name!r})
print(json.dumps([f.__qualname__, f.__module__]))
""")
    assert got == [qualname, module]


# Things a user only looks at, each placed between two derived columns of a
# tracked program: the second column's statements must be those of the same
# program without the look.
LOOKS = {
    "nothing": "",
    "a frame": "print(d)",
    "dates in a tuple": 'print((d["t"].min(), d["t"].max()))',
    "a date in a list": 'print([d["t"].min()])',
    "a timestamp's repr": 'repr(pd.Timestamp("2023-01-01 10:00"))',
    "an interval of dates": 'repr(pd.Interval(pd.Timestamp("2023-01-01"), pd.Timestamp("2023-01-02 10:00")))',
    "a plain float array": 'print(np.sqrt(d["b"].values))',
    "a plain array's repr": "repr(np.array([1.5, 2.5]))",
    "a recording array": 'print(repr(d["a"].values), d["a"].unique(), d.to_numpy())',
    "a frame group-by, probed": 'probe(d.groupby("a"))',
    "a series group-by, probed": 'probe(d.groupby("a")["b"])',
    "a rolling window, probed": "probe(d.rolling(2))",
    "an expanding window, probed": "probe(d.expanding())",
    "an ewm window, probed": "probe(d.ewm(com=0.5))",
    "a resampler, probed": 'probe(d.set_index("t").resample("2D"))',
}


@pytest.fixture(scope="module")
def looked(pyjson):
    """e's statements (without their pcs) and the records each look wrote
    itself, per look, each in a tracker of its own."""
    return pyjson(
        """
import contextlib, io, json, re
import numpy as np
import pandas as pd
import zut_instr.tracking as tracking

PROBES = ["_repr_html_", "_repr_markdown_", "_repr_svg_", "_repr_png_", "_repr_pdf_", "_repr_jpeg_",
          "_repr_latex_", "_repr_json_", "_repr_javascript_", "_ipython_display_", "_repr_mimebundle_"]
def probe(obj):
    return [hasattr(obj, name) for name in PROBES]

out = {}
for name, look in %r.items():
    with contextlib.redirect_stdout(io.StringIO()), tracking.start() as tr:
        d = pd.DataFrame({"a": np.arange(5), "b": np.arange(5.0),
                          "t": pd.date_range("2023-01-01", periods=5)})
        d["c"] = d["a"] * 2
        exec(look)
        d["e"] = d["c"] + 1
    lines = []
    tracking.print_result(tr, raw_targets=[d], print=lines.append)
    summary = next(x for x in lines if isinstance(x, dict) and "column:e" in x)
    out[name] = sorted(re.sub(r"^\\d+: ", "", stmt) for stmt in summary["column:e"])
print(json.dumps(out))
""" % (LOOKS,),
        memory_limit=MEMORY,
    )


@pytest.mark.parametrize("look", LOOKS)
def test_looking_leaves_the_lineage_of_the_next_step_alone(looked, look):
    assert looked[look] == looked["nothing"] == ["e = c + 1"]


def test_threads_that_only_display_record_nothing(pyjson):
    """Four threads showing frames at once: the guard counts its holders, so
    the first display to end does not drop it under the others."""
    got = pyjson(
        """
import json, sys, threading
import numpy as np
import pandas as pd
import zut_instr.tracking as tracking

sys.setswitchinterval(1e-6)
df = pd.DataFrame({"a": np.arange(300), "b": np.arange(300.0), "s": ["x"] * 300})
b = df["b"].values
with tracking.start() as tr:
    def show():
        for _ in range(15):
            str(df)
            repr(b)
            df._repr_html_()
            repr(pd.Timestamp("2023-01-01 10:00"))
    threads = [threading.Thread(target=show) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
from zut_instr import tape
print(json.dumps([len([r for r in tr.trace if r[0] == "call"]), tape.depth_wrap]))
""",
        memory_limit=MEMORY,
    )
    assert got == [0, 0]


# recording arrays -> the plain arrays of the same contents
ARRAYS = {
    "ints": "np.arange(5)",
    "floats 2-d": "np.arange(12.0).reshape(3, 4) / 7",
    "empty": "np.array([], dtype=float)",
    "0-d": "np.array(3.5)",
    "bools": "np.array([True, False])",
    "dates": "np.array(['2023-01-01', 'NaT'], dtype='datetime64[ns]')",
    "objects": "np.array(['x', None, 1.5], dtype=object)",
    "structured": "np.array([(1, 2.0)], dtype=[('a', 'i4'), ('b', 'f8')])",
    "summarised": "np.arange(5000.0)",
}


def test_recording_arrays_print_as_numpy_prints_their_plain_arrays(pyjson):
    got = pyjson(
        """
import json
import numpy as np
import pandas as pd
from zut_instr import zut_numpy, zut_pandas

out = {}
for name, code in %r.items():
    plain = eval(code)
    rec = zut_numpy.array(plain)
    out[name] = [type(rec) is zut_numpy.ndarray,
                 repr(rec) == repr(plain), str(rec) == str(plain), f"{rec}" == f"{plain}"]
df = pd.DataFrame({"a": [1, 2, 2], "k": ["x", "y", "x"]})
for name, value in (("values", df["a"].values), ("unique", df["k"].unique()), ("to_numpy", df.to_numpy())):
    plain = np.asarray(value).view(np.ndarray)
    out[name] = [type(value) is zut_numpy.ndarray, repr(value) == repr(plain), str(value) == str(plain), True]
out["text"] = repr(df["a"].values)
print(json.dumps(out))
""" % (ARRAYS,),
        memory_limit=MEMORY,
    )
    assert got.pop("text") == "array([1, 2, 2])"
    assert got == {name: [True] * 4 for name in [*ARRAYS, "values", "unique", "to_numpy"]}


def test_a_guard_holder_ending_on_another_thread_leaves_a_display_guarded(pyjson):
    """A display is under way on one thread while another thread's recorded
    call or internal step (without_instr) ends: the display stays guarded."""
    got = pyjson(
        """
import json, threading
import pandas as pd
from zut_instr import tape, zut_pandas

T = tape._traces["<main>"]
inside, release = threading.Event(), threading.Event()
armed = []

class Slow:
    def __repr__(self):
        if armed:
            inside.set()
            release.wait(30)
            pd.Series([1.0]).abs()  # a recorded method, called while the display runs
        return "slow"

df = pd.DataFrame({"a": [Slow()]})
other = pd.DataFrame({"b": [1]})
out = {}
for holder in ("recorded call", "without_instr"):
    T.clear()
    inside.clear()
    release.clear()
    armed[:] = [True]
    shown = threading.Thread(target=lambda: repr(df))

    def hold(x):
        shown.start()
        inside.wait(30)
        return x

    if holder == "recorded call":
        other.pipe(hold)
    else:
        tape.without_instr(hold)
    release.set()
    shown.join()
    armed[:] = []
    out[holder] = [[r[1] for r in T if r[0] == "call"], tape.depth_wrap]
print(json.dumps(out))
""",
        memory_limit=MEMORY,
    )
    assert got == {"recorded call": [["pipe"], 0], "without_instr": [[], 0]}
