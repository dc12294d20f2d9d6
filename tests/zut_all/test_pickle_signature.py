"""Wrapped library callables read as without the package: they pickle as the
callables they stand for, and inspect.signature() and inspect.getdoc() give
what they give without the package.  The wrappers' own type and names stay.

Each side runs in a fresh interpreter: one with the package's hooks (numpy,
pandas, builtins and scikit-learn learners), one that never imports it."""
import base64
import json
import math
import textwrap

import pytest

WITH = """
import zut_instr.zut_all, zut_instr.zut_sklearn
"""

COMMON = """
import base64, copy, inspect, json, multiprocessing, os, pickle, re, sys
import numpy as np, pandas as pd
from sklearn.linear_model import LinearRegression
from sklearn.preprocessing import FunctionTransformer, StandardScaler

def signature_text(f):
    try:
        text = str(inspect.signature(f))
    except (ValueError, TypeError) as e:
        text = type(e).__name__
    return re.sub(r" at 0x[0-9a-f]+", "", text)
"""

# One wrapped callable of every kind: expression -> what it is.
KINDS = {
    "np.mean": "numpy function",
    "np.log": "numpy universal function",
    "pd.merge": "pandas function",
    "pd.read_csv": "data-file reader",
    "pd.read_sql_query": "data-file reader",
    "pd.DataFrame.merge": "pandas method",
    "pd.DataFrame.where": "method documented by its base class",
    "pd.DataFrame.ffill": "method documented by its base class",
    "pd.Series.clip": "method documented by its base class",
    "pd.DataFrame.__eq__": "operator inherited from a mixin",
    "pd.DataFrame.__init__": "constructor",
    "LinearRegression.fit": "learner method",
    "StandardScaler.fit_transform": "learner method inherited from a mixin",
    "os.walk": "redefinition",
    "multiprocessing.Process.start": "redefined method",
}

WITH_SIDE = WITH + COMMON + """
kinds = json.loads(sys.argv[1])
from joblib.externals import cloudpickle

def outcome(step):
    try:
        return step()
    except Exception as e:
        return f"{type(e).__name__}: {e}"

out = {}
for expr in kinds:
    f = eval(expr)
    held = {"a": f}
    out[expr] = {
        "type": type(f).__name__,
        "names": [f.__name__, f.__qualname__, f.__module__],
        "signature": signature_text(f),
        "doc": inspect.getdoc(f),
        "round_trips": [outcome(lambda: pickle.loads(pickle.dumps(f, protocol=p)) is f)
                        for p in range(pickle.HIGHEST_PROTOCOL + 1)],
        "cloudpickle": outcome(lambda: pickle.loads(cloudpickle.dumps(f)) is f),
        "in_a_dict": outcome(lambda: pickle.loads(pickle.dumps(held))["a"] is f),
        "copies": [copy.copy(f) is f, copy.deepcopy(f) is f, copy.deepcopy(held)["a"] is f],
        "bytes": outcome(lambda: [base64.b64encode(pickle.dumps(f, protocol=p)).decode()
                                  for p in (0, 2, pickle.HIGHEST_PROTOCOL)]),
    }
print(json.dumps(out))
"""

WITHOUT_SIDE = COMMON + """
sent = json.loads(sys.stdin.read())
out = {}
for expr, pickles in sent.items():
    f = eval(expr)
    out[expr] = {
        "signature": signature_text(f),
        "doc": inspect.getdoc(f),
        "loads_as_plain": [pickle.loads(base64.b64decode(b)) is f for b in pickles] if isinstance(pickles, list)
                          else pickles,
    }
out["package_imported"] = any(m.startswith("zut_instr") for m in sys.modules)
print(json.dumps(out))
"""


def run_without(py, code, sent):
    """Runs `code` in an interpreter without the package, `sent` as JSON on its stdin."""
    import subprocess
    import sys
    import textwrap

    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], input=json.dumps(sent), capture_output=True,
                          text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def sides(pyjson, py):
    hooked = pyjson(WITH_SIDE, args=[json.dumps(list(KINDS))])
    plain = run_without(py, WITHOUT_SIDE, {expr: got["bytes"] for expr, got in hooked.items()})
    return hooked, plain


@pytest.mark.parametrize("expr", list(KINDS), ids=[f"{e} ({k})" for e, k in KINDS.items()])
def test_a_wrapper_pickles_as_the_callable_it_stands_for(sides, expr):
    hooked, plain = sides
    got = hooked[expr]
    assert got["type"] == "zut_function"  # it is wrapped
    assert got["round_trips"] == [True] * len(got["round_trips"])
    assert got["cloudpickle"] is True and got["in_a_dict"] is True
    assert got["copies"] == [True, True, True]
    # bytes pickled with the package load as the plain callable without it
    assert plain[expr]["loads_as_plain"] == [True, True, True]
    assert plain["package_imported"] is False


@pytest.mark.parametrize("expr", list(KINDS), ids=[f"{e} ({k})" for e, k in KINDS.items()])
def test_signature_and_documentation_as_without_the_package(sides, expr):
    hooked, plain = sides
    assert hooked[expr]["signature"] == plain[expr]["signature"]
    assert hooked[expr]["doc"] == plain[expr]["doc"]
    assert plain[expr]["doc"]  # every case has documentation to find


def test_names_stay_the_wrappers_own(sides):
    hooked, _ = sides
    names = {expr: got["names"] for expr, got in hooked.items()}
    assert names["pd.DataFrame.merge"] == ["merge", "merge", "zut_instr.tape"]
    assert names["pd.read_csv"] == ["new_func", "read_csv", "zut_instr.tape"]
    assert names["os.walk"] == ["new_func", "redefine.<locals>.new_func", "zut_instr.tape"]
    assert names["StandardScaler.fit_transform"] == ["fit_transform", "fit_transform", "zut_instr.tape"]


def test_a_reader_offers_its_keywords(pyjson):
    got = pyjson(WITH + COMMON + """
names = ["read_csv", "read_excel", "read_hdf", "read_pickle", "read_sql", "read_sql_table", "read_sql_query"]
print(json.dumps({n: list(inspect.signature(getattr(pd, n)).parameters)[:2] for n in names}))
""")
    assert got["read_csv"] == ["filepath_or_buffer", "sep"]
    assert got["read_excel"] == ["io", "sheet_name"]
    assert got["read_hdf"] == ["path_or_buf", "key"]
    assert got["read_pickle"] == ["filepath_or_buffer", "compression"]
    assert got["read_sql"] == got["read_sql_query"] == ["sql", "con"]
    assert got["read_sql_table"] == ["table_name", "con"]


def test_bound_methods_find_their_documentation_and_pickle(pyjson):
    code = COMMON + """
df = pd.DataFrame({"a": [1.0, 2.0]})
back = pickle.loads(pickle.dumps(df.where))
print(json.dumps([inspect.getdoc(df.where), signature_text(df.where), back.__self__.equals(df),
                  back.__func__ is pd.DataFrame.where]))
"""
    assert pyjson(WITH + code) == pyjson(code)


MODEL = """
import io, json, sys
import joblib
import numpy as np
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer

X = np.arange(1.0, 31.0).reshape(-1, 1)
y = 2.0 * np.log(X).ravel() + 1.0
model = make_pipeline(FunctionTransformer(np.log), LinearRegression())
scores = cross_val_score(model, X, y, cv=3, n_jobs=2).round(6).tolist()
"""


def test_a_model_holding_a_wrapper_is_saved_cross_validated_and_loaded_without_the_package(pyjson, tmp_path):
    path = tmp_path / "model.joblib"
    saved = pyjson(WITH + MODEL + f"""
model.fit(X, y)
joblib.dump(model, {str(path)!r})
print(json.dumps([scores, model.predict(X[:3]).round(6).tolist()]))
""")
    loaded = pyjson(MODEL + f"""
back = joblib.load({str(path)!r})
print(json.dumps([scores, back.predict(X[:3]).round(6).tolist(), back.steps[0][1].func is np.log,
                  any(m.startswith("zut_instr") for m in sys.modules)]))
""")
    assert saved[0] == loaded[0] == [1.0, 1.0, 1.0]
    assert saved[1] == loaded[1]
    assert loaded[2:] == [True, False]


SWEEP = """
import importlib, pkgutil
def places():
    kind = type(np.mean)
    found = {}
    for name, mod in list(sys.modules.items()):
        if name.split(".")[0] not in ("numpy", "pandas", "sklearn", "os", "multiprocessing") or mod is None:
            continue
        spaces = [(name + ":", mod)] + [(f"{name}:{c.__qualname__}.", c) for c in list(vars(mod).values())
                                        if isinstance(c, type) and c.__module__ == name]
        for prefix, space in spaces:
            for attr in list(vars(space)):
                try:
                    value = getattr(space, attr)
                except Exception:
                    continue
                if type(value) is kind:
                    found[prefix + attr] = value
    return found

def described(f):
    return [signature_text(f), inspect.getdoc(f)]
"""


def test_every_installed_wrapper_reads_and_pickles_as_without_the_package(pyjson, py):
    hooked = pyjson(WITH + COMMON + SWEEP + """
import sklearn.linear_model, sklearn.preprocessing, sklearn.model_selection
out = {}
for place, f in places().items():
    data = pickle.dumps(f)
    out[place] = described(f) + [pickle.loads(data) is f, base64.b64encode(data).decode()]
print(json.dumps(out))
""")
    assert len(hooked) > 500  # numpy, pandas and learner methods
    plain = run_without(py, COMMON + SWEEP + """
def shown(obj):
    return re.sub(r" at 0x[0-9a-f]+", "", repr(obj))
out = {}
for place, data in json.loads(sys.stdin.read()).items():
    importlib.import_module(place.split(":")[0])
    f = pkgutil.resolve_name(place)
    # (a method offered under a condition, or a class method, is a new object at each lookup)
    out[place] = described(f) + [shown(pickle.loads(base64.b64decode(data))) == shown(f)]
print(json.dumps(out))
""", {place: got[3] for place, got in hooked.items()})
    differ = {place: (got[:3], plain[place]) for place, got in hooked.items() if got[:3] != plain[place]}
    assert differ == {}


# Methods of a recording array (df.values) and what each is called with.
ARRAY_METHODS = {
    "sum": "()", "mean": "()", "max": "()", "min": "()", "all": "()", "any": "()", "argmax": "()",
    "argmin": "()", "prod": "()", "ptp": "()", "std": "()", "var": "(ddof=1)", "argsort": "()",
    "cumsum": "()", "round": "(1)", "astype": "('int64')", "tolist": "()", "reshape": "(-1)",
    "take": "([0, 2])", "__add__": "(1)", "__eq__": "(2.0)", "__neg__": "()",
}

ARRAY_SIDE = """
import base64, json, pickle, sys
import numpy as np, pandas as pd

def answer(x):
    return repr(np.asarray(x).tolist())
"""


@pytest.fixture(scope="module")
def array_methods(pyjson, py):
    """With the package: per method of a recording array, its pickle, whether
    that loads as the plain array's method, and what the original and the
    loaded method answer; then the same pickles loaded in an interpreter
    without the package, and what they answer there."""
    hooked = pyjson(WITH + ARRAY_SIDE + """
calls = json.loads(sys.argv[1])
arr = pd.DataFrame({"a": [1.5, 2.0, 3.25], "b": [4.0, 5.5, 6.0]}).values
plain = np.asarray(arr)
out = {}
for name, args in calls.items():
    method = getattr(arr, name)
    try:
        data = pickle.dumps(method)
        back = pickle.loads(data)
    except Exception as e:
        out[name] = [type(arr).__name__, f"{type(e).__name__}: {e}"]
        continue
    # it loads as the plain array's method, bound to a plain array of the same contents
    as_plain = (type(back.__self__) is np.ndarray and back.__name__ == getattr(plain, name).__name__
                and np.array_equal(back.__self__, plain))
    out[name] = [type(arr).__name__, base64.b64encode(data).decode(), as_plain,
                 answer(eval("method" + args, {"method": method})), answer(eval("back" + args, {"back": back}))]
print(json.dumps(out))
""", args=[json.dumps(ARRAY_METHODS)])
    loaded = run_without(py, ARRAY_SIDE + """
out = {}
for name, (data, args) in json.loads(sys.stdin.read()).items():
    try:
        back = pickle.loads(base64.b64decode(data))
        out[name] = answer(eval("back" + args, {"back": back}))
    except Exception as e:
        out[name] = f"{type(e).__name__}: {e}"
out["package_imported"] = any(m.startswith("zut_instr") for m in sys.modules)
print(json.dumps(out))
""", {name: [got[1], ARRAY_METHODS[name]] for name, got in hooked.items()})
    return hooked, loaded


@pytest.mark.parametrize("name", list(ARRAY_METHODS))
def test_a_recording_array_s_method_pickles_and_loads_as_a_plain_array_s(array_methods, name):
    hooked, loaded = array_methods
    kind, data, as_plain, answer, answer_back = hooked[name]
    assert kind == "zut_ndarray"
    assert as_plain is True
    assert answer_back == answer
    assert loaded[name] == answer
    assert loaded["package_imported"] is False


def test_every_method_of_a_recording_array_loads_as_the_plain_array_s(pyjson):
    got = pyjson(WITH + """
import json, pickle
import numpy as np, pandas as pd
arr = pd.DataFrame({"a": [1.5, 2.0]}).values
plain = np.asarray(arr)
kind = type(np.mean)
names = [n for n, v in vars(type(arr)).items() if type(v) is kind and not n.startswith("__zut")]

def pickled(obj):  # what the pickle of a method loads as
    try:
        back = pickle.loads(pickle.dumps(obj))
    except Exception as e:
        return type(e).__name__
    return [type(back.__self__).__name__, back.__name__, back.__self__.tolist()]

print(json.dumps([len(names), [n for n in names if pickled(getattr(arr, n)) != pickled(getattr(plain, n))]]))
""")
    count, differ = got
    assert count > 50 and differ == []


# joblib on arrays that recorded calls return (df.values): what each case
# answers, with the package and without it.
JOBLIB = {
    # (joblib hashes an array's class with its contents)
    "hash": "[joblib.hash(X) == joblib.hash(frame().values), joblib.hash(X) != joblib.hash(X + 1)]",
    "Memory cache": "[total(X), total(X), len(calls)]",
    "cached pipeline": "round(pipeline().fit(X, y).score(X, y), 6)",
    "grid search over the cached pipeline": """round(GridSearchCV(pipeline(), {"logisticregression__C": [0.1, 1.0]},
                                          cv=3, error_score="raise").fit(X, y).best_score_, 6)""",
    "worker memory maps": "Parallel(n_jobs=2, max_nbytes=100)(delayed(seen)(X) for _ in range(2))",
    "saved": "joblib.dump({'X': X}, os.path.join(folder, 'saved.joblib'))",
    # a program or a mock puts something else under numpy's name of asanyarray
    "pickled while asanyarray is patched": "seen(pickle.loads(patched_asanyarray(pickle.dumps, X)))",
    "saved while asanyarray is patched": """seen(joblib.load(patched_asanyarray(joblib.dump, X, os.path.join(folder, 'patched.joblib'))[0],
                                             mmap_mode="r"))""",
}

JOBLIB_SIDE = """
import json, os, pickle, sys, tempfile
from unittest import mock
import joblib
import numpy as np, pandas as pd
from joblib import Parallel, delayed
from sklearn.datasets import load_iris
from sklearn.decomposition import PCA
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

folder, cases = sys.argv[1], json.loads(sys.argv[2])
iris = load_iris()
frame = lambda: pd.DataFrame(iris.data, columns=["a", "b", "c", "d"])
X, y = frame().values, iris.target
calls = []
memory = joblib.Memory(tempfile.mkdtemp(dir=folder), verbose=0)

@memory.cache
def total(x):
    calls.append(1)
    return float(x.sum())

def pipeline():
    return make_pipeline(StandardScaler(), PCA(2), LogisticRegression(), memory=tempfile.mkdtemp(dir=folder))

def seen(x):
    return [type(x).__name__, bool(x.flags.writeable), float(x.sum())]

def patched_asanyarray(step, *args):
    with mock.patch("numpy.asanyarray"):
        return step(*args)

def outcome(expr):
    try:
        return eval(expr)
    except Exception as e:
        return f"{type(e).__name__}: {e}"

out = {case: outcome(expr) for case, expr in cases.items()}
out["class"] = type(X).__name__
print(json.dumps(out))
"""

LOAD_SAVED = """
import json, sys
import joblib
path = sys.argv[1]
X = joblib.load(path, mmap_mode="r+")["X"]
kind = type(X).__name__
X[0, 0] = 42.0
if kind == "memmap":
    X.flush()
del X
print(json.dumps([kind, float(joblib.load(path)["X"][0, 0]), any(m.startswith("zut_instr") for m in sys.modules)]))
"""


@pytest.fixture(scope="module")
def joblib_sides(pyjson, tmp_path_factory):
    """Each case run with the package and without it, each in a folder of
    its own; then, in an interpreter without the package, each side's saved
    file loaded as a memory map and written to."""
    got = {}
    for side, prelude in (("hooked", WITH), ("plain", "")):
        folder = tmp_path_factory.mktemp(side)
        got[side] = pyjson(prelude + JOBLIB_SIDE, args=[str(folder), json.dumps(JOBLIB)], timeout=300)
        got[side]["loaded"] = pyjson(LOAD_SAVED, args=[str(folder / "saved.joblib")])
    return got


@pytest.mark.parametrize("case", [case for case in JOBLIB if case != "saved"])
def test_joblib_takes_a_recorded_array_as_a_plain_one(joblib_sides, case):
    hooked, plain = joblib_sides["hooked"], joblib_sides["plain"]
    assert hooked["class"] == "zut_ndarray" and plain["class"] == "ndarray"
    assert hooked[case] == plain[case]


def test_a_saved_recorded_array_loads_as_a_memory_map_without_the_package(joblib_sides):
    """joblib writes it in its own array format: loaded with mmap_mode="r+"
    where the package was never imported, it is a memory map, and a write
    to it reaches the file."""
    assert joblib_sides["hooked"]["loaded"] == joblib_sides["plain"]["loaded"] == ["memmap", 42.0, False]


# The bytes of df.values, pickled and dumped by joblib with the package and
# without it, loaded while numpy's name of asanyarray, or operator's name of
# getitem, holds something else: a mock, or a function of the program's own.
# Each is loaded in an interpreter with the package and in one without it.
MAKE_X = 'X = pd.DataFrame({"a": [1.5, 2.0, 4.0], "b": [0.5, 1.0, 2.0]}).values\n'
VALUES = [[1.5, 0.5], [2.0, 1.0], [4.0, 2.0]]  # X's

SAVE_VALUES = """
import os, pickle, sys
import joblib
import pandas as pd
""" + MAKE_X + """
with open(os.path.join(sys.argv[1], "X.pkl"), "wb") as f:
    f.write(pickle.dumps(X))
joblib.dump(X, os.path.join(sys.argv[1], "X.joblib"))
print("[]")
"""

LOADERS = {
    "pickle.loads": "pickle.loads(open(os.path.join(folder, 'X.pkl'), 'rb').read())",
    "joblib.load": "joblib.load(os.path.join(folder, 'X.joblib'))",
    "joblib.load memory-mapped": "joblib.load(os.path.join(folder, 'X.joblib'), mmap_mode='r')",
}
PATCHES = [f"{how} of {name}" for name in ("numpy.asanyarray", "operator.getitem")
           for how in ("under mock.patch", "after a rebinding")]

LOAD_VALUES = """
import importlib, json, os, pickle, sys
from unittest import mock
import joblib
import numpy as np

folders, loaders, patches = (json.loads(a) for a in sys.argv[1:4])

def own(*args, **kwargs):
    return "the program's own"

def loaded(patch, expr, folder):
    how, _, target = patch.partition(" of ")
    module, _, name = target.rpartition(".")
    module = importlib.import_module(module)
    try:
        if how == "under mock.patch":
            with mock.patch(target):
                x = eval(expr)
        else:
            saved = getattr(module, name)
            setattr(module, name, own)
            try:
                x = eval(expr)
            finally:
                setattr(module, name, saved)
    except Exception as e:
        return f"{type(e).__name__}: {e}"
    if not isinstance(x, np.ndarray):
        return type(x).__name__
    return [type(x).__name__, x.tolist()]

out = {f"{loader} {patch}": {side: loaded(patch, expr, folder) for side, folder in folders.items()}
       for loader, expr in loaders.items() for patch in patches}
out["package_imported"] = any(m.startswith("zut_instr") for m in sys.modules)
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def loads_while_a_name_is_patched(pyjson, tmp_path_factory):
    folders = {}
    for side, prelude in (("hooked", WITH), ("plain", "")):
        folders[side] = str(tmp_path_factory.mktemp(f"values-{side}"))
        pyjson(prelude + SAVE_VALUES, args=[folders[side]])
    return {place: pyjson(prelude + LOAD_VALUES, args=[json.dumps(folders), json.dumps(LOADERS), json.dumps(PATCHES)])
            for place, prelude in (("with the package", WITH), ("without it", ""))}


@pytest.mark.parametrize("place", ["with the package", "without it"])
@pytest.mark.parametrize("patch", PATCHES)
@pytest.mark.parametrize("loader", list(LOADERS))
def test_a_recorded_array_s_bytes_load_as_its_array_whatever_numpy_s_and_operator_s_names_hold(
        loads_while_a_name_is_patched, place, patch, loader):
    got = loads_while_a_name_is_patched[place]
    assert got["package_imported"] == (place == "with the package")
    kind = "memmap" if "memory-mapped" in loader else "ndarray"
    assert got[f"{loader} {patch}"] == {"hooked": [kind, VALUES], "plain": [kind, VALUES]}


# What a program does to operator.getitem before the process first pickles a
# recording array, or a wrapper that no place holds: the case names the first
# pickle.  Every case runs in an interpreter of its own, with the package and
# without it; plain numpy's bytes never name operator.getitem.
GETITEM_FIRST = [
    "a recording array pickled inside mock.patch('operator.getitem')",
    "a saved ufunc pickled inside mock.patch('numpy.log') and mock.patch('operator.getitem')",
    "a recording array pickled after the program rebinds operator.getitem",
]

# What a child shows of what a step gives: an array's class and values, a
# loaded ufunc by its result on X, another object's repr(), or the error.
SHOW_OUTCOME = """
def shown(x):
    if callable(x):  # a loaded ufunc, shown by its result on X
        return ["callable", x(X).tolist()]
    return [type(x).__name__, x.tolist()] if isinstance(x, np.ndarray) else repr(x)

def outcome(step):
    try:
        return shown(step())
    except Exception as e:
        return f"{type(e).__name__}: {e}"

"""

GETITEM_SIDE = """
import base64, json, operator, os, pickle, sys
from unittest import mock
import joblib
import numpy as np, pandas as pd

case, folder = sys.argv[1], sys.argv[2]
""" + MAKE_X + """
saved_log = np.log

def own_getitem(a, b):
    return "the program's own"

def pickled_first():
    if "saved ufunc" in case:
        with mock.patch("numpy.log"), mock.patch("operator.getitem"):
            return pickle.dumps(saved_log)
    if "mock.patch" in case:
        with mock.patch("operator.getitem"):
            return pickle.dumps(X)
    operator.getitem = own_getitem  # and so it stays
    return pickle.dumps(X)

""" + SHOW_OUTCOME + """
path = os.path.join(folder, "X.joblib")
out = {
    "the first pickle": outcome(lambda: pickle.loads(pickled_first())),
    "pickle.dumps": outcome(lambda: pickle.loads(pickle.dumps(X))),
    "joblib.dump": outcome(lambda: (joblib.dump(X, path), joblib.load(path))[1]),
    "joblib.Parallel": outcome(lambda: joblib.Parallel(n_jobs=2)(joblib.delayed(np.negative)(X) for _ in range(2))[1]),
}
try:
    out["bytes"] = base64.b64encode(pickle.dumps(X)).decode()
except Exception:
    out["bytes"] = None
out["package_imported"] = any(m.startswith("zut_instr") for m in sys.modules)
out["class"] = type(X).__name__
print(json.dumps(out))
"""

# Pickles sent as {name: base64 bytes}, loaded in an interpreter without the
# package: name -> an array's class and values, another object's class, a
# class's own name, or the error.
LOAD_ELSEWHERE = """
import base64, json, pickle, sys
import numpy as np

def loaded(data):
    try:
        x = pickle.loads(base64.b64decode(data))
    except Exception as e:
        return f"{type(e).__name__}: {e}"
    if isinstance(x, type):
        return x.__name__
    return [type(x).__name__, x.tolist()] if isinstance(x, np.ndarray) else type(x).__name__

out = {name: loaded(data) for name, data in json.loads(sys.stdin.read()).items()}
out["package_imported"] = any(m.startswith("zut_instr") for m in sys.modules)
print(json.dumps(out))
"""


# The package's hooks as a program installs them: every hook, or tracking.
HOOKED = {
    "all hooks": WITH,
    "tracking": "import zut_instr.tracking as tracking\ntr = tracking.start()\n",
}


@pytest.mark.parametrize("mode", list(HOOKED))
@pytest.mark.parametrize("case", GETITEM_FIRST)
def test_a_recording_array_pickles_the_same_whatever_the_program_did_to_operator_getitem(
        pyjson, py, tmp_path, case, mode):
    """The first pickle, every later pickle of a recording array (pickle,
    joblib.dump, joblib's workers) and the bytes loaded where the package
    was never imported give what they give without the package: the array."""
    got = {}
    for side, prelude in (("hooked", HOOKED[mode]), ("plain", "")):
        folder = tmp_path / side
        folder.mkdir()
        got[side] = pyjson(prelude + GETITEM_SIDE, args=[case, str(folder)], timeout=300)
        assert got[side]["bytes"] is not None, got[side]
        loaded = run_without(py, LOAD_ELSEWHERE, {"X": got[side].pop("bytes")})
        got[side]["elsewhere"] = [loaded["X"], loaded["package_imported"]]
    hooked, plain = got["hooked"], got["plain"]
    assert hooked.pop("package_imported") is True and plain.pop("package_imported") is False
    assert (hooked.pop("class"), plain.pop("class")) == ("zut_ndarray", "ndarray")
    first = ["callable", [[math.log(v) for v in row] for row in VALUES]] if "ufunc" in case else ["ndarray", VALUES]
    kind, got_first = plain["the first pickle"]
    assert kind == first[0] and [pytest.approx(row) for row in got_first] == first[1]
    assert plain == {
        "the first pickle": plain["the first pickle"],
        "pickle.dumps": ["ndarray", VALUES],
        "joblib.dump": ["ndarray", VALUES],
        "joblib.Parallel": ["ndarray", [[-v for v in row] for row in VALUES]],
        "elsewhere": [["ndarray", VALUES], False],
    }
    assert hooked == plain


# What _operator.getitem, the global a recording array's bytes name, held
# while the package was imported or while a pickle was made: a mock, a
# function of the program's, or no module at all.  A case says how the name
# is taken away, and whether the import, the pickle or both ran meanwhile.
WINDOWS = {
    "imported inside mock.patch('_operator.getitem')": ["mock.patch", True, False],
    "imported while _operator.getitem is rebound": ["a rebinding", True, False],
    "imported while sys.modules['_operator'] is None": ["None in sys.modules", True, False],
    "pickled inside mock.patch('_operator.getitem') after the import": ["mock.patch", False, True],
    "pickled while _operator.getitem is rebound after the import": ["a rebinding", False, True],
    "imported and pickled inside mock.patch('_operator.getitem')": ["mock.patch", True, True],
    "imported and pickled while _operator.getitem is rebound": ["a rebinding", True, True],
}

WINDOW_SIDE = """
import base64, contextlib, json, os, pickle, sys
import _operator
from unittest import mock

(how, imported_inside, pickled_inside), folder = json.loads(sys.argv[1]), sys.argv[2]

def own_getitem(a, b):
    return "the program's own"

@contextlib.contextmanager
def window():
    if how == "mock.patch":
        with mock.patch("_operator.getitem"):
            yield
        return
    if how == "a rebinding":
        saved, _operator.getitem = _operator.getitem, own_getitem
    else:
        saved, sys.modules["_operator"] = sys.modules["_operator"], None
    try:
        yield
    finally:
        if how == "a rebinding":
            _operator.getitem = saved
        else:
            sys.modules["_operator"] = saved

with window() if imported_inside else contextlib.nullcontext():
IMPORTS
""" + MAKE_X + """
Y = pd.Series([3.0, 5.0]).values
saved_log = np.log

def dumps(name):
    if name == "a saved np.log":  # pickled while no place holds its wrapper
        with mock.patch("numpy.log"):
            return pickle.dumps(saved_log)
    return pickle.dumps({"df.values": X, "Series.values": Y}[name])

def attempt(name):
    try:
        return base64.b64encode(dumps(name)).decode()
    except Exception as e:
        return f"{type(e).__name__}: {e}"

""" + SHOW_OUTCOME + """
names = ["df.values", "Series.values", "a saved np.log"]
out = {}
if pickled_inside:
    with window():
        out["inside"] = {name: attempt(name) for name in names}
out["after"] = {name: attempt(name) for name in names}
out["loaded here"] = {name: outcome(lambda: pickle.loads(base64.b64decode(out["after"][name]))) for name in names}
path = os.path.join(folder, "X.joblib")
out["joblib.dump"] = outcome(lambda: (joblib.dump(X, path), joblib.load(path))[1])
out["joblib.Parallel"] = outcome(
    lambda: joblib.Parallel(n_jobs=2)(joblib.delayed(np.negative)(a) for a in (X, Y))[0])
out["package_imported"] = any(m.startswith("zut_instr") for m in sys.modules)
out["classes"] = [type(X).__name__, type(Y).__name__]
print(json.dumps(out))
"""


def window_side(prelude):
    imports = prelude + "import joblib\nimport numpy as np, pandas as pd\n"
    return WINDOW_SIDE.replace("IMPORTS\n", textwrap.indent(imports, "    "))


@pytest.mark.parametrize("mode", list(HOOKED))
@pytest.mark.parametrize("case", list(WINDOWS))
def test_what__operator_getitem_held_at_the_import_or_a_pickle_reaches_no_later_pickle(
        pyjson, py, tmp_path, case, mode):
    """Once the name holds the builtin again, every pickle of a recording
    array (and of a wrapper no place holds) gives what it gives without the
    package, here and where the package was never imported.  A pickle made
    while the name holds something else fails with PicklingError, as pickle's
    own check fails for any object whose bytes name it; no bytes ever name
    what the program or a mock put there."""
    got = {}
    for side, prelude in (("hooked", HOOKED[mode]), ("plain", "")):
        folder = tmp_path / side
        folder.mkdir()
        got[side] = pyjson(window_side(prelude), args=[json.dumps(WINDOWS[case]), str(folder)], timeout=300)
    hooked, plain = got["hooked"], got["plain"]
    assert (hooked.pop("package_imported"), plain.pop("package_imported")) == (True, False)
    assert (hooked.pop("classes"), plain.pop("classes")) == (["zut_ndarray"] * 2, ["ndarray"] * 2)
    logs = ["callable", [[math.log(v) for v in row] for row in VALUES]]
    y = [3.0, 5.0]
    for side in (hooked, plain):
        assert side.pop("joblib.dump") == ["ndarray", VALUES]
        assert side.pop("joblib.Parallel") == ["ndarray", [[-v for v in row] for row in VALUES]]
        here = side.pop("loaded here")
        kind, values = here.pop("a saved np.log")
        assert kind == logs[0] and [pytest.approx(row) for row in values] == logs[1]
        assert here == {"df.values": ["ndarray", VALUES], "Series.values": ["ndarray", y]}
    for data in [*hooked["after"].values(), *hooked.get("inside", {}).values()]:
        if not data.startswith("PicklingError"):
            assert b"own_getitem" not in base64.b64decode(data) and b"MagicMock" not in base64.b64decode(data)
    refused = "PicklingError: Can't pickle <built-in function getitem>: it's not the same object as _operator.getitem"
    assert hooked.pop("inside", None) == (dict.fromkeys(plain["inside"], refused) if "inside" in plain else None)
    # Loaded where the package was never imported.
    sent = {f"{side} {when} {name}": data for side, got_side in got.items() for when, pickles in got_side.items()
            for name, data in pickles.items()}
    loaded = run_without(py, LOAD_ELSEWHERE, sent)
    assert loaded.pop("package_imported") is False
    expected = {"df.values": ["ndarray", VALUES], "Series.values": ["ndarray", y], "a saved np.log": "ufunc"}
    assert loaded == {key: expected[key.split(" ", 2)[2]] for key in sent}


# Which pickles made with the package load without it, and which a loader
# that admits only numpy's own globals takes, beside plain numpy's.
NEEDS_SIDE = """
import base64, io, json, pickle, sys
import numpy as np, pandas as pd

class NumpyOnly(pickle.Unpickler):
    def find_class(self, module, name):
        if module.split(".")[0] != "numpy":
            raise pickle.UnpicklingError(f"{module}.{name}")
        return super().find_class(module, name)

def numpy_only(obj, protocol):
    try:
        return type(NumpyOnly(io.BytesIO(pickle.dumps(obj, protocol=protocol))).load()).__name__
    except pickle.UnpicklingError as e:
        return f"refused {e}"

X = pd.DataFrame({"a": [1.5, float("nan")], "b": [0.5, 1.0]}).values
made = {
    "df.values": X,
    "np.asarray(df.values)": np.asarray(X),
    "type(df.values)": type(X),
    "np.ndarray": np.ndarray,
    "np.ma.masked_invalid(df.values)": np.ma.masked_invalid(X),
    "np.ma.masked_invalid(np.asarray(df.values))": np.ma.masked_invalid(np.asarray(X)),
}
out = {"numpy only": {name: [numpy_only(made[name], p) for p in range(6)]
                      for name in ("df.values", "np.asarray(df.values)")},
       "bytes": {name: base64.b64encode(pickle.dumps(obj)).decode() for name, obj in made.items()}}
print(json.dumps(out))
"""


def test_which_pickles_load_without_the_package_and_under_a_loader_of_numpy_s_globals(pyjson, py):
    """A pickle naming the recording class loads only with the package; one
    made from np.asarray of a recording array loads anywhere; a loader that
    admits only numpy's globals refuses a recording array's bytes, where it
    takes plain numpy's at protocols 3 to 5."""
    hooked, plain = pyjson(WITH + NEEDS_SIDE), pyjson(NEEDS_SIDE)
    refused_getitem, refused_codecs = "refused _operator.getitem", "refused _codecs.encode"
    assert plain["numpy only"]["df.values"] == [refused_codecs] * 3 + ["ndarray"] * 3
    assert hooked["numpy only"] == {"df.values": [refused_getitem] * 6,
                                    "np.asarray(df.values)": plain["numpy only"]["df.values"]}
    def kinds(sent):  # what each loads as, where the package was never imported
        loaded = run_without(py, LOAD_ELSEWHERE, sent)
        assert loaded.pop("package_imported") is False
        return {name: got[0] if isinstance(got, list) else got for name, got in loaded.items()}

    missing = "ModuleNotFoundError: No module named 'zut_numpy'"
    assert kinds(hooked["bytes"]) == {
        "df.values": "ndarray",
        "np.asarray(df.values)": "ndarray",
        "type(df.values)": missing,
        "np.ndarray": "ndarray",
        "np.ma.masked_invalid(df.values)": missing,
        "np.ma.masked_invalid(np.asarray(df.values))": "MaskedArray",
    }
    assert set(kinds(plain["bytes"]).values()) == {"ndarray", "MaskedArray"}


def test_the_recording_array_class_pickles_by_reference_while_the_package_is_loaded(pyjson):
    got = pyjson(WITH + """
import json, pickle
import numpy as np, pandas as pd
cls = type(pd.DataFrame({"a": [1.0]}).values)
data = pickle.dumps(cls)
print(json.dumps([str(cls), pickle.loads(data) is cls, b"zut_numpy" in data]))
""")
    assert got == ["<class 'zut_numpy.zut_ndarray'>", True, True]


# A saved callable whose public name the program or a mock patched:
# case -> (what is saved, how the name is patched, what it is used for, the
# name patched when it is not the saved callable's).
PATCHED = {
    "pd.merge reassigned": ("pd.merge", "reassigned", "f(A, B, on='k')"),
    # (the package's reader samples the rows it reads, in a random order)
    "pd.read_csv under mock.patch": ("pd.read_csv", "mocked", "f(CSV).sort_index()"),
    # a ufunc has no module or qualified name of its own
    **{f"np.{u} under mock.patch": (f"np.{u}", "mocked", "f(A['x'])") for u in ("log", "exp", "sqrt")},
    **{f"FunctionTransformer(np.{u}) under mock.patch": (f"FunctionTransformer(np.{u})", "mocked",
                                                         "f.fit_transform(A[['x']])", f"np.{u}")
       for u in ("log", "exp", "sqrt")},
    "np.mean reassigned": ("np.mean", "reassigned", "f(A['x'])"),
    "pd.DataFrame.merge reassigned": ("pd.DataFrame.merge", "reassigned", "f(A, B, on='k')"),
}

PATCHED_SIDE = COMMON + """
import contextlib
from unittest import mock

CSV, cases = sys.argv[1], json.loads(sys.argv[2])
A = pd.DataFrame({"k": [1, 2, 3], "x": [1.5, 2.0, 4.0]})
B = pd.DataFrame({"k": [3, 1], "y": [5.0, 6.0]})

def work(f, use):
    return repr(eval(use, {"f": f, "A": A, "B": B, "CSV": CSV}))

@contextlib.contextmanager
def patched(expr, how):
    owner, name = expr.rsplit(".", 1)
    if how == "mocked":
        with mock.patch(f"{eval(owner).__name__}.{name}"):
            yield
        return
    holder = eval(owner)
    saved = holder.__dict__[name]
    setattr(holder, name, lambda *a, **k: saved(*a, **k))
    try:
        yield
    finally:
        setattr(holder, name, saved)

def outcome(step):
    try:
        return step()
    except Exception as e:
        return type(e).__name__

out = {}
for case, (expr, how, use, *name) in cases.items():
    f = eval(expr)
    with patched(name[0] if name else expr, how):
        data = outcome(lambda: base64.b64encode(pickle.dumps(f)).decode())
        loaded = outcome(lambda: work(pickle.loads(base64.b64decode(data)), use))
    out[case] = [data, loaded, work(f, use)]
out["package_imported"] = any(m.startswith("zut_instr") for m in sys.modules)
print(json.dumps(out))
"""

LOAD_SIDE = COMMON + """
sent = json.loads(sys.stdin.read())
CSV = sent.pop("csv")
A = pd.DataFrame({"k": [1, 2, 3], "x": [1.5, 2.0, 4.0]})
B = pd.DataFrame({"k": [3, 1], "y": [5.0, 6.0]})
out = {}
for case, (data, use) in sent.items():
    f = pickle.loads(base64.b64decode(data))
    out[case] = repr(eval(use, {"f": f, "A": A, "B": B, "CSV": CSV}))
out["package_imported"] = any(m.startswith("zut_instr") for m in sys.modules)
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def patched_sides(pyjson, py, tmp_path_factory):
    """Per case, with the package and without it: the pickle made while the
    name is patched (or the error's type), what the loaded callable gives
    (in the same process), and what the saved callable gives; then the
    package's pickles loaded in a process without it."""
    csv = tmp_path_factory.mktemp("patched") / "w.csv"
    csv.write_text("a,b\n1,2.5\n3,4.5\n")
    args = [str(csv), json.dumps(PATCHED)]
    hooked = pyjson(WITH + PATCHED_SIDE, args=args)
    plain = pyjson(PATCHED_SIDE, args=args)
    sent = {case: [got[0], PATCHED[case][2]] for case, got in hooked.items()
            if case in PATCHED and got[0] != "PicklingError"}
    return hooked, plain, run_without(py, LOAD_SIDE, {"csv": str(csv), **sent})


@pytest.mark.parametrize("case", [case for case in PATCHED if "reassigned" not in case or "pd.merge" in case])
def test_a_saved_callable_pickles_while_its_public_name_is_patched(patched_sides, case):
    """It pickles as the plain callable does, by the place where that is
    defined (a ufunc, by its name in numpy's core module); the bytes load,
    with the package and without it, into a callable that does the same
    work."""
    hooked, plain, loaded_plain = patched_sides
    data, loaded, worked = hooked[case]
    assert plain[case][0] != "PicklingError"  # without the package it pickles
    assert data != "PicklingError"
    assert loaded == worked == plain[case][2]
    assert loaded_plain[case] == worked
    assert hooked["package_imported"] is True and plain["package_imported"] is False
    assert loaded_plain["package_imported"] is False


@pytest.mark.parametrize("case", ["np.mean reassigned", "pd.DataFrame.merge reassigned"])
def test_a_saved_callable_fails_as_plain_where_the_plain_callable_fails(patched_sides, case):
    hooked, plain, _ = patched_sides
    assert hooked[case][0] == plain[case][0] == "PicklingError"
