"""Wrappers carry the documentation of what they wrap: help(), a notebook's
"?" and pandas' own docstring checks read the same text as without the
package.  Wrapped properties keep no doc text of their own."""

import pytest

# The documentation of each callable named in the child's table, read in an
# interpreter without the package and in one with its hooks installed.
DOCS = r"""
import json, sys
patched = sys.argv[1] == "patched"
if patched:
    import zut_instr.tracking                # pandas, numpy and learner hooks
    import zut_instr.zut_builtins            # the directory walk's redefinition
    from zut_instr import zut_numpy
import inspect, os
import numpy as np
import pandas as pd
import sklearn.linear_model, sklearn.model_selection, sklearn.preprocessing, sklearn.tree

TABLE = {
    "pd.read_csv": lambda: pd.read_csv,                        # reader: redefinition, then registration
    "pd.read_pickle": lambda: pd.read_pickle,
    "pd.merge": lambda: pd.merge,                              # recording wrapper of a function
    "pd.to_datetime": lambda: pd.to_datetime,
    "DataFrame.merge": lambda: pd.DataFrame.merge,             # recording wrapper of a method
    "df.merge": lambda: pd.DataFrame({"a": [1]}).merge,        # the same, bound
    "Series.str.upper": lambda: pd.Series(["a"]).str.upper,    # accessor methods
    "Timestamp.strptime": lambda: pd.Timestamp.strptime,       # a class method of an extension type
    "Timestamp.to_datetime64": lambda: pd.Timestamp.to_datetime64,  # a method descriptor
    # text properties that a display guard stands in for
    "Timestamp._repr_base": lambda: inspect.getattr_static(pd.Timestamp, "_repr_base"),
    "Timestamp._date_repr": lambda: inspect.getattr_static(pd.Timestamp, "_date_repr"),
    "np.mean": lambda: np.mean,                                # numpy functions
    "np.max": lambda: np.max,
    "np.sqrt": lambda: np.sqrt,                                # ufunc wrappers
    "np.add": lambda: np.add,
    "LinearRegression.fit": lambda: sklearn.linear_model.LinearRegression.fit,   # learners
    "LinearRegression().fit": lambda: sklearn.linear_model.LinearRegression().fit,
    "DecisionTreeClassifier.fit": lambda: sklearn.tree.DecisionTreeClassifier.fit,
    "StandardScaler.transform": lambda: sklearn.preprocessing.StandardScaler.transform,
    "StandardScaler.fit_transform": lambda: sklearn.preprocessing.StandardScaler.fit_transform,
    "train_test_split": lambda: sklearn.model_selection.train_test_split,
    "os.walk": lambda: os.walk,
    # the recording array's own methods stand for numpy's
    "ndarray.max": lambda: (zut_numpy.ndarray if patched else np.ndarray).max,
    "ndarray.__add__": lambda: (zut_numpy.ndarray if patched else np.ndarray).__add__,
}
docs = {name: get().__doc__ for name, get in TABLE.items()}
# every routine of DataFrame and Series (the registered methods among them)
for cls in (pd.DataFrame, pd.Series):
    for name in dir(cls):
        raw = inspect.getattr_static(cls, name)
        if not isinstance(raw, property) and callable(getattr(cls, name)):
            docs[f"{cls.__name__}.{name}"] = getattr(cls, name).__doc__
wrappers = sorted(k for k in docs if "." in k and k.split(".")[0] in ("DataFrame", "Series")
                  and type(inspect.getattr_static(getattr(pd, k.split(".")[0]), k.split(".")[1])).__name__
                  == "zut_function")
print(json.dumps([docs, wrappers]))
"""


def _docs(pyjson):
    plain, _ = pyjson(DOCS, args=["plain"], timeout=300)
    patched, wrappers = pyjson(DOCS, args=["patched"], timeout=300)
    return plain, patched, wrappers


def test_wrappers_carry_the_documentation_of_what_they_wrap(pyjson):
    plain, patched, wrappers = _docs(pyjson)
    table = {name for name in plain if not name.startswith(("DataFrame.", "Series."))}
    assert table <= patched.keys() and set(wrappers) <= plain.keys()
    # (the accessors str, dt and cat become properties; the unpatched methods are kept under other names)
    common = plain.keys() & patched.keys()
    differ = {name: (plain[name], patched[name]) for name in common if plain[name] != patched[name]}
    assert differ == {}
    # the loop met the registered methods: most routines of both classes are wrappers, and documented
    assert len(wrappers) > 300
    assert plain["pd.read_csv"] and plain["DataFrame.merge"] and plain["Timestamp.strptime"]
    assert sum(bool(plain[w]) for w in wrappers) > 300


# Each kind of wrapper that tape makes, over a documented function or property
# of a namespace of the test's own.
KINDS = r"""
import json, types
from zut_instr import tape

def f(x):
    "Adds one."
    return x + 1

class K:
    def method(self):
        "A method."
    @property
    def prop(self):
        "A property."
        return 1

def ns():
    return types.SimpleNamespace(f=f)

got = {}
m = ns(); tape.wrap(m, "f")
got["wrap"] = [m.f.__doc__, m.f.__name__, m.f.__qualname__]
m = ns(); tape.wrap_call(m, "f")
got["wrap_call"] = [m.f.__doc__, m.f.__name__, m.f.__qualname__]
m = ns(); tape.wrap_op(m, "f", tapename="f")
got["wrap_op"] = [m.f.__doc__, m.f.__name__, m.f.__qualname__]
m = ns(); tape.redefine(m, "f", lambda orig, *a: orig(*a))
got["redefine"] = [m.f.__doc__, m.f.__name__, m.f.__qualname__]
m = ns(); tape.redefine(m, "f", [lambda orig, *a: orig(*a)])
got["redefine_list"] = [m.f.__doc__, m.f.__name__, m.f.__qualname__]
m = ns(); tape.register_func(m, "f")
got["register_func"] = [m.f.__doc__, m.f.__name__, m.f.__qualname__]
m = ns(); tape.redefine(m, "f", lambda orig, *a: orig(*a)); tape.register_func(m, "f")
got["redefine_register"] = [m.f.__doc__, m.f.__qualname__]
tape.wrap(K, "method")
got["method"] = [K.method.__doc__, K().method.__doc__, K.method.__name__]
# properties: no doc text, whichever way they are wrapped
props = {}
class P1(K): pass
P1.prop = K.__dict__["prop"]; tape.wrap(P1, "prop")
props["wrap"] = P1.__dict__["prop"].__doc__
class P2(K): pass
P2.prop = K.__dict__["prop"]; tape.register_func(P2, "prop")
props["register_func"] = P2.__dict__["prop"].__doc__
class P3(K): pass
P3.prop = K.__dict__["prop"]; tape.redefine(P3, "prop", lambda orig, *a: orig(*a))
props["redefine"] = P3.__dict__["prop"].__doc__
class P4(K): pass
P4.method = K.__dict__["method"]; tape.redefine(P4, "method", lambda orig, *a: orig(*a), prop=True)
props["redefine_prop"] = P4.__dict__["method"].__doc__
import pandas as pd
import zut_instr.zut_pandas
props["DataFrame.loc"] = type(pd.DataFrame.__dict__["loc"]).__name__, pd.DataFrame.__dict__["loc"].__doc__
props["Series.str"] = isinstance(pd.Series.__dict__["str"], property), pd.Series.__dict__["str"].__doc__
print(json.dumps([got, props]))
"""


def test_each_kind_of_wrapper_keeps_its_names_and_takes_the_documentation(pyjson):
    got, props = pyjson(KINDS)
    assert got == {
        "wrap": ["Adds one.", "f", "wrap.<locals>.<lambda>"],
        "wrap_call": ["Adds one.", "f", "wrap.<locals>.<lambda>"],
        "wrap_op": ["Adds one.", "f", "wrap.<locals>.<lambda>"],
        "redefine": ["Adds one.", "new_func", "redefine.<locals>.new_func"],
        "redefine_list": ["Adds one.", "new_func", "redefine.<locals>.new_func"],
        "register_func": ["Adds one.", "f", "f"],
        "redefine_register": ["Adds one.", "f"],
        "method": ["A method.", "A method.", "method"],
    }
    assert props == {"wrap": None, "register_func": None, "redefine": None, "redefine_prop": None,
                     "DataFrame.loc": ["property", None], "Series.str": [True, None]}
