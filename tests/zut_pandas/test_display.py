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
import numpy as np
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
from pandas.core.accessor import DirNamesMixin
from pandas.io.formats.style import Styler
from pandas.io.formats.style_render import StylerRenderer

for cls, name in ((pd.DataFrame, "__repr__"), (pd.DataFrame, "to_string"), (pd.DataFrame, "_repr_html_"),
                  (pd.Series, "info"), (pd.Series, "_repr_latex_"), (pd.Index, "__repr__"),
                  (pd.Timestamp, "__repr__"), (GroupBy, "__getattr__"), (BaseWindow, "__getattr__"),
                  (Resampler, "__getattr__"), (zn, "__repr__"), (zn, "__str__"), (DirNamesMixin, "__dir__"),
                  (Styler, "__init__"), (Styler, "highlight_max"), (Styler, "to_html"), (StylerRenderer, "format"),
                  (np.recarray, "__repr__"), (np.record, "__str__")):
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
    assert got == {name: [True] * 7 for name in got} and len(got) == 19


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
# tracked program: the look writes no record, and the second column's
# statements are those of the same program without the look.  A look is its
# code, or (what the program makes first, recorded as usual; the look).
RECORD_ARRAY = 'np.rec.array([(1, 2.0), (3, 4.5)], dtype=[("x", "i4"), ("y", "f8")])'
LOOKS = {
    "nothing": "",
    "a frame": "print(d)",
    "dates in a tuple": ('lo, hi = d["t"].min(), d["t"].max()', "print((lo, hi))"),
    "a date in a list": ('lo = d["t"].min()', "print([lo])"),
    "a timestamp's repr": 'repr(pd.Timestamp("2023-01-01 10:00"))',
    "an interval of dates": 'repr(pd.Interval(pd.Timestamp("2023-01-01"), pd.Timestamp("2023-01-02 10:00")))',
    "a plain float array": ('x = np.sqrt(d["b"].values)', "print(x)"),
    "a plain array's repr": "repr(np.array([1.5, 2.5]))",
    "a recording array": ('x, u, n = d["a"].values, d["a"].unique(), d.to_numpy()', "print(repr(x), u, n)"),
    "a frame group-by, probed": ('g = d.groupby("a")', "probe(g)"),
    "a series group-by, probed": ('g = d.groupby("a")["b"]', "probe(g)"),
    "a rolling window, probed": ("w = d.rolling(2)", "probe(w)"),
    "an expanding window, probed": ("w = d.expanding()", "probe(w)"),
    "an ewm window, probed": ("w = d.ewm(com=0.5)", "probe(w)"),
    "a resampler, probed": ('r = d.set_index("t").resample("2D")', "probe(r)"),
    # the first Styler look imports pandas' Styler module
    "a Styler built": "d.style; Styler(d)",
    "a Styler shown in a notebook": 'd.style.highlight_max(subset=["b"])._repr_html_()',
    "a Styler's bars": "d.style.bar()._repr_html_()",
    "a Styler formatted to HTML": "d.style.format(precision=2).to_html()",
    "a Styler in LaTeX": "d.style.to_latex()",
    "a Styler's own functions": ('f = lambda v: "color: red" if v == 2 else ""',
                                 'd.style.apply(lambda c: [""] * len(c)).applymap(f).highlight_min(subset=["a", "b"])'
                                 '.set_properties(color="blue").highlight_between(subset=["a", "b"], left=1, right=3).hide(axis="index").to_html()'),
    "np.array2string": ('x = np.sqrt(d["b"].values)', "np.array2string(x)"),
    "np.array_repr": ('x = np.sqrt(d["b"].values)', "np.array_repr(x)"),
    "np.array_str": ('x = np.sqrt(d["b"].values)', "np.array_str(x)"),
    "np.array_repr of a recording array": ('x = d["b"].values', "np.array_repr(x)"),
    "a record array's repr": (f"r = {RECORD_ARRAY}", "repr(r)"),
    "a record array in an f-string": (f"r = {RECORD_ARRAY}", 'f"{r!r}"'),
    "a record": (f"r = {RECORD_ARRAY}[0]", "print(repr(r), str(r))"),
    "a structured scalar": ('r = np.array([(1, 2.0)], dtype=[("x", "i4"), ("y", "f8")])[0]', "print(repr(r), str(r))"),
    "arrays after set_string_function(None)": (
        'x = np.sqrt(d["b"].values)',
        "np.set_string_function(None); np.set_string_function(None, repr=False); print(repr(x), str(x), x)"),
    "dir of a frame": "dir(d)",
    "dir of a text series": ('s = d["t"].astype(str)', "dir(s)"),
    "dir of a date series": ('s = d["t"]', "dir(s)"),
    "dir of an index": ('i = d.set_index("t").index', "dir(i)"),
    "dir of a group-by": ('g = d.groupby("a")', "dir(g)"),
    "dir of a resampler": ('r = d.set_index("t").resample("2D")', "dir(r)"),
    "dir of a window": ("w = d.rolling(2)", "dir(w)"),
}


@pytest.fixture(scope="module")
def looked(pyjson):
    """Per look, e's statements (without their pcs) and the records the look
    wrote itself, each in a tracker of its own."""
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

def Styler(data):
    from pandas.io.formats.style import Styler
    return Styler(data)

out = {}
for name, look in %r.items():
    made, look = look if isinstance(look, tuple) else ("", look)
    with contextlib.redirect_stdout(io.StringIO()), tracking.start() as tr:
        d = pd.DataFrame({"a": np.arange(5), "b": np.arange(5.0),
                          "t": pd.date_range("2023-01-01", periods=5)})
        d["c"] = d["a"] * 2
        exec(made)
        before = len(tr.trace)
        exec(look)
        written = [r[1] if r[0] == "call" else r[0] for r in tr.trace[before:]]
        d["e"] = d["c"] + 1
    lines = []
    tracking.print_result(tr, raw_targets=[d], print=lines.append)
    summary = next(x for x in lines if isinstance(x, dict) and "column:e" in x)
    out[name] = [sorted(re.sub(r"^\\d+: ", "", stmt) for stmt in summary["column:e"]), written]
print(json.dumps(out))
""" % (LOOKS,),
        memory_limit=MEMORY,
    )


@pytest.mark.parametrize("look", LOOKS)
def test_looking_records_nothing_and_leaves_the_next_step_alone(looked, look):
    assert looked[look] == [["e = c + 1"], []]


def test_numpy_modules_hold_unrecorded_text_functions_that_look_like_numpy_s(pyjson):
    """Every numpy module that holds one of numpy's text functions holds its
    unrecorded stand-in, which introspects as the function it stands for;
    set_string_function(None) puts the unrecorded default texts back."""
    got = pyjson(
        """
import inspect, json, sys
import numpy as np
import numpy.core.arrayprint as arrayprint
from zut_instr import zut_numpy

out = {}
for name in ("array2string", "array_repr", "array_str"):
    f = getattr(arrayprint, name)
    orig = f.__wrapped__
    numpy_modules = [mod for m, mod in list(sys.modules.items()) if m == "numpy" or m.startswith("numpy.")]
    out[name] = [
        {"numpy", "numpy.core", "numpy.core.arrayprint", "numpy.core.numeric"}
        <= {mod.__name__ for mod in numpy_modules if any(v is f for v in vars(mod).values())},
        any(v is orig for mod in numpy_modules for v in vars(mod).values()),
        f.__name__ == orig.__name__, f.__qualname__ == orig.__qualname__, f.__module__ == orig.__module__,
        f.__doc__ == orig.__doc__, str(inspect.signature(f)) == str(inspect.signature(orig))]
np.set_string_function(lambda a: "custom")
custom = repr(np.arange(2))
np.set_string_function(None)
out["back"] = [custom, repr(np.arange(2)), np.core.arrayprint._default_array_repr.__name__,
               np.core.arrayprint._default_array_repr.__module__]
print(json.dumps(out))
""")
    assert got == {
        **{name: [True, False] + [True] * 5 for name in ("array2string", "array_repr", "array_str")},
        "back": ["custom", "array([0, 1])", "_default_array_repr", "numpy.core.arrayprint"],
    }


def test_column_attributes_of_group_by_and_window_objects_are_recorded(pyjson):
    """A column reached as an attribute of a group-by or window object is the
    program's own access and records what the lookup itself records; a
    private name, as a display probes for, records nothing."""
    got = pyjson(
        """
import json
import pandas as pd
from pandas.core.groupby.groupby import GroupBy
from pandas.core.window.rolling import BaseWindow
from zut_instr import tape, zut_pandas

T = tape._traces["<main>"]
d = pd.DataFrame({"k": [1, 1, 2], "v": [1.0, 2.0, 3.0]})

def written(f):
    T.clear()
    f()
    return [r[1] if r[0] == "call" else r[0] for r in T]

out = {}
for name, make, orig in (("group-by", lambda: d.groupby("k"), GroupBy.__zut__orig____getattr__),
                         ("rolling", lambda: d.rolling(2), BaseWindow.__zut__orig____getattr__)):
    a, b = make(), make()
    out[name] = [written(lambda: a.v), written(lambda: orig(b, "v")),
                 written(lambda: hasattr(a, "_repr_html_")), written(lambda: hasattr(a, "_ipython_display_"))]
print(json.dumps(out))
""",
        memory_limit=MEMORY,
    )
    group_by, rolling = got["group-by"], got["rolling"]
    assert group_by == [["contains", "contains", "get"], ["contains", "contains", "get"], [], []]
    assert rolling[0] == rolling[1] and rolling[0] and set(rolling[0]) == {"contains"} and rolling[2:] == [[], []]


STYLED = """
T = tape._traces["<main>"]
d = pd.DataFrame({"a": [1, 2, 3], "b": [1.5, 0.5, 2.5]})
T.clear()
styled = Styler(d).highlight_max(subset=["b"]).bar(subset=["a"]).format(precision=2)
texts = [styled._repr_html_(), styled.to_html(), styled.to_latex(), d.style.to_string()]
written = [r[1] if r[0] == "call" else r[0] for r in T]
z = pd.cut(d["a"], 3, labels=False)
print(json.dumps([written, [r[1] if r[0] == "call" else r[0] for r in T][len(written):],
                  all(isinstance(t, str) for t in texts)]))
"""


@pytest.mark.parametrize("imported", ["before the package", "after the package", "by DataFrame.style"])
def test_a_styler_records_nothing_however_its_module_is_imported(pyjson, imported):
    first = {"before the package": "from pandas.io.formats.style import Styler\nfrom zut_instr import tape, zut_all",
             "after the package": "from zut_instr import tape, zut_all\nfrom pandas.io.formats.style import Styler",
             "by DataFrame.style": "from zut_instr import tape, zut_all\nStyler = lambda d: d.style"}[imported]
    got = pyjson("import json\nimport pandas as pd\n" + first + STYLED, memory_limit=MEMORY)
    assert got == [[], ["get", "cut"], True]


def test_the_style_module_imports_as_without_the_package(pyjson):
    """Without jinja2 the import fails as pandas makes it fail, and the
    module's loader keeps its own methods; with it, a Styler made from a
    custom template is guarded as its base is."""
    got = pyjson(
        """
import json, sys, tempfile, os
import pandas as pd
from zut_instr import tape, zut_all

out = {}
real = sys.modules.get("jinja2")
sys.modules["jinja2"] = None
try:
    pd.DataFrame({"a": [1]}).style
except ImportError as e:
    out["error"] = str(e)
del sys.modules["jinja2"]
from pandas.io.formats.style import Styler
module = sys.modules["pandas.io.formats.style"]
out["loader"] = ["exec_module" in vars(module.__loader__), module.__spec__.loader is module.__loader__]
folder = tempfile.mkdtemp()
with open(os.path.join(folder, "mine.tpl"), "w") as f:
    f.write('{% extends "html_table.tpl" %}')
Mine = Styler.from_custom_template(folder, "mine.tpl")
T = tape._traces["<main>"]
d = pd.DataFrame({"a": [1.0, 2.0]})
T.clear()
Mine(d).highlight_max().to_html()
out["custom"] = [r[1] for r in T]
print(json.dumps(out))
""",
        memory_limit=MEMORY,
    )
    plain = pyjson(
        """
import json, sys
sys.modules["jinja2"] = None
import pandas as pd
try:
    pd.DataFrame({"a": [1]}).style
except ImportError as e:
    print(json.dumps(str(e)))
""")
    assert got == {"error": plain, "loader": [False, True], "custom": []}


# A program's own import hook that logs or patches imports and asks the other
# finders itself: the package's finder among them, which asks the hook again.
DELEGATING = {
    "iterates the other finders": """
        for finder in sys.meta_path:
            if finder is not self and hasattr(finder, "find_spec"):
                spec = finder.find_spec(fullname, path, target)
                if spec is not None:
                    return spec
        return None
""",
    "calls importlib.util.find_spec": """
        if self.busy:
            return None
        self.busy = True
        try:
            return importlib.util.find_spec(fullname)
        finally:
            self.busy = False
""",
    # it gives up after 20 rounds of its own
    "asks the other finders on a helper thread": """
        if self.asked.count(fullname) > 20:
            return None
        found = []
        def ask():
            for finder in sys.meta_path:
                if finder is not self and hasattr(finder, "find_spec"):
                    spec = finder.find_spec(fullname, path, target)
                    if spec is not None:
                        found.append(spec)
                        return
        helper = threading.Thread(target=ask)
        helper.start()
        helper.join()
        return found[0] if found else None
""",
}

STYLE_WITH_A_HOOK = """
import importlib.util, json, sys, threading
import pandas as pd
%s
class Delegating:
    asked = []
    busy = False

    def find_spec(self, fullname, path, target=None):
        self.asked.append(fullname)
%s
sys.meta_path.insert(%d, Delegating())
T = tape._traces["<main>"] if "tape" in globals() else []
d = pd.DataFrame({"a": [1, 2, 3], "b": [1.5, 0.5, 2.5]})
T.clear()
html = d.style.highlight_max(subset=["b"])._repr_html_()
print(json.dumps([[r[1] for r in T], "<table" in html, Delegating.asked.count("pandas.io.formats.style")]))
"""


@pytest.mark.parametrize("where", ["before the package's finder", "after the package's finder"])
@pytest.mark.parametrize("hook", DELEGATING)
def test_a_delegating_import_hook_leaves_the_styler_working(pyjson, hook, where):
    """The hook and the package's finder ask each other once: df.style renders
    as it does with plain pandas, records nothing, and the hook is asked for
    the style module at most once more than without the package."""
    position = 0 if where.startswith("before") else 1
    got = pyjson(STYLE_WITH_A_HOOK % ("from zut_instr import tape, zut_all", DELEGATING[hook], position),
                 memory_limit=MEMORY)
    plain = pyjson(STYLE_WITH_A_HOOK % ("", DELEGATING[hook], position), memory_limit=MEMORY)
    assert got[:2] == [[], True]
    assert plain[:2] == [[], True]
    assert 1 <= plain[2] <= got[2] <= plain[2] + 1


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
                 repr(rec) == repr(plain), str(rec) == str(plain), f"{rec}" == f"{plain}",
                 np.array_repr(rec) == np.array_repr(plain) and np.array_repr(rec, 20) == np.array_repr(plain, 20) and
                 np.array_repr(arr=rec, precision=3) == np.array_repr(plain, precision=3),
                 np.array_str(rec) == np.array_str(plain) and np.array2string(rec) == np.array2string(plain)]
df = pd.DataFrame({"a": [1, 2, 2], "k": ["x", "y", "x"]})
for name, value in (("values", df["a"].values), ("unique", df["k"].unique()), ("to_numpy", df.to_numpy())):
    plain = np.asarray(value).view(np.ndarray)
    out[name] = [type(value) is zut_numpy.ndarray, repr(value) == repr(plain), str(value) == str(plain), True,
                 np.array_repr(value) == np.array_repr(plain), np.array_str(value) == np.array_str(plain)]
out["text"] = [repr(df["a"].values), np.array_repr(df["a"].values)]
print(json.dumps(out))
""" % (ARRAYS,),
        memory_limit=MEMORY,
    )
    assert got.pop("text") == ["array([1, 2, 2])", "array([1, 2, 2])"]
    assert got == {name: [True] * 6 for name in [*ARRAYS, "values", "unique", "to_numpy"]}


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
