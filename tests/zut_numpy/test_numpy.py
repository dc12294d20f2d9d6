import pytest

from child_helpers import TRACE_READERS

PRELUDE = """
import json, pickle
import numpy as np
from zut_instr import tape, zut_numpy as zn
""" + TRACE_READERS


def test_ufunc_recording_rules(pyjson):
    got = pyjson(
        PRELUDE
        + """
out = {}
a = np.array([1.0, 4.0]); b = np.array([2.0, 2.0])
pc = tape._pc
r = np.sin(2.0); r2 = np.sin(np.float64(2.0))
out["scalars"] = [names(), tape._pc - pc, type(r).__name__]
clear()
np.sin(True)
out["bool"] = names()
clear()
res = np.sin([0.0, 1.0])
rec = calls()[0]
out["list"] = [type(res).__name__, rec[1], sorted(rec[4]), rec[2], rec[3]]
clear()
pc = tape._pc
r = np.maximum(1, a)
out["scalar_first"] = [names(), tape._pc - pc]
clear()
np.maximum(a, 1)
out["x1x2"] = [names(), sorted(calls()[0][4])]
clear()
np.abs(a); np.add(a, b); np.multiply(a, b); np.power(a, 2)
out["names"] = names()
out["orig_power"] = np.__zut__orig__power is zn.np.__zut__orig__power and isinstance(np.__zut__orig__power, np.ufunc)
print(json.dumps(out))
"""
    )
    assert got["scalars"] == [[], 2, "float64"]
    assert got["bool"] == ["sin"]
    assert got["list"][0] == "ndarray" and got["list"][1] == "sin" and got["list"][2] == ["x"]
    assert got["list"][3] == {} and got["list"][4] == []
    assert got["scalar_first"] == [[], 1]
    assert got["x1x2"] == [["maximum"], ["x1", "x2"]]
    assert got["names"] == ["abs", "power"]
    assert got["orig_power"] is True


def test_array_results_copies_out_and_subclasses(pyjson):
    got = pyjson(
        PRELUDE
        + """
a = np.array([1.0, 4.0]); b = np.empty(2)
out = {}
r = np.sqrt(a, out=b)
out["out_identity"] = r is b
m = np.ma.masked_array([1.0, 4.0], mask=[False, True])
rm = np.sqrt(m)
out["masked"] = [type(rm).__name__, bool(rm.mask[1])]
z = zn.array([1.0, 2.0])
rz = np.sin(z)
out["zut_in_plain_out"] = type(rz) is np.ndarray
fr = np.frexp(a)
out["tuple"] = type(fr).__name__
out["sum"] = [type(np.sum(a)).__name__, type(np.sum(np.ones((2, 2)), axis=0)).__name__]
rec = [r for r in calls() if r[1] == "sum"][0]
out["sum_inputs"] = sorted(rec[4])
print(json.dumps(out))
"""
    )
    assert got == {
        "out_identity": True, "masked": ["MaskedArray", True], "zut_in_plain_out": True, "tuple": "tuple",
        "sum": ["float64", "ndarray"], "sum_inputs": ["a"],
    }


def test_ufunc_attributes_are_forwarded(pyjson):
    got = pyjson(
        PRELUDE
        + """
import pandas as pd
a = np.array([3, 1, 2])
clear()
out = [int(np.maximum.reduce(a)), np.maximum.accumulate(a).tolist(), np.maximum.outer([1, 2], [2, 1]).tolist(),
       np.maximum.nin, np.sin.nout, np.sin.reduce is not None, names()]
out.append(pd.Series([1, 3, 2]).cummax().tolist())
out.append(pd.Series([4.0, 1.0, 9.0]).cummin().tolist())
print(json.dumps(out))
"""
    )
    assert got == [3, [3, 3, 3], [[2, 1], [2, 2]], 2, 1, True, [], [1, 3, 3], [4.0, 1.0, 1.0]]


def test_recording_array_class_and_constructor(pyjson):
    got = pyjson(
        PRELUDE
        + """
out = {}
a = np.array([1, 2, 3])
pc = tape._pc; clear()
z = zn.array(a)
z[0] = 99
out["ctor"] = [str(type(z)), isinstance(z, np.ndarray), int(a[0]), names(), tape._pc - pc,
               type(np.array([1])) is np.ndarray, np.__zut__orig__array is np.array, zn.np_array is np.array,
               zn.ndarray.__name__, zn.ndarray.__qualname__, zn.ndarray.__module__]
z2 = zn.array(np.ones((2, 3)))
out["methods"] = [type(z2.sum()).__name__, str(type(z2.sum(axis=0))), str(type(z2.max(keepdims=True))),
                  list(z2.max(keepdims=True).shape), names()]
print(json.dumps(out))
"""
    )
    assert got["ctor"] == ["<class 'zut_numpy.zut_ndarray'>", True, 1, [], 0, True, True, True,
                           "zut_ndarray", "zut_ndarray", "zut_numpy"]
    assert got["methods"] == ["float64", "<class 'zut_numpy.zut_ndarray'>", "<class 'zut_numpy.zut_ndarray'>",
                              [1, 1], []]


def test_operators_of_the_recording_array(pyjson):
    got = pyjson(
        PRELUDE
        + """
z = zn.array([1, 2, 3])
clear()
s = z + 1
s2 = s + 1
r = 1 + z
n = -z
c = 2 in z
rec = {x[1]: sorted(x[4]) for x in calls()}
out = [names(), type(s).__name__, type(c).__name__, rec["radd"], rec["add"]]
clear()
z += 1
z @ z
out.append(names())
print(json.dumps(out))
"""
    )
    names, s_type, c_type, radd_keys, add_keys = got[:5]
    assert names == ["add", "radd", "neg", "contains"]
    assert s_type == "ndarray" and c_type == "bool"
    assert "self" in radd_keys and "other" in radd_keys
    assert "self" in add_keys and "other" in add_keys
    assert got[5] == []


def test_operators_not_wrapped_when_disabled(pyjson):
    got = pyjson(
        PRELUDE
        + """
z = zn.array([1, 2, 3])
clear()
r = z + 1
print(json.dumps([names(), hasattr(zn, "ndarray_binops"), str(type(r))]))
""",
        {"ZUT_NUMPY_REDEFINE_OP": "0"},
    )
    assert got == [[], False, "<class 'zut_numpy.zut_ndarray'>"]


def test_nested_calls_record_nothing(pyjson):
    got = pyjson(
        PRELUDE
        + """
z = zn.array([1.0, 2.0])
clear()
tape.depth_wrap = 1
r1 = np.sin(z); r2 = z + 1
tape.depth_wrap = 0
print(json.dumps([names(), str(type(r1)), str(type(r2))]))
"""
    )
    assert got == [[], "<class 'zut_numpy.zut_ndarray'>", "<class 'zut_numpy.zut_ndarray'>"]


def test_recording_arrays_pickle_as_plain_arrays(pyjson):
    got = pyjson(
        PRELUDE
        + """
z = zn.array(np.arange(6).reshape(2, 3))
out = []
for proto in (2, 4, 5):
    back = pickle.loads(pickle.dumps(z, protocol=proto))
    out.append([type(back).__name__, back.tolist()])
print(json.dumps(out))
"""
    )
    assert got == [["ndarray", [[0, 1, 2], [3, 4, 5]]]] * 3


def test_call_wrapper_failure_recovery(pyjson):
    got = pyjson(
        PRELUDE
        + """
import io
buf = io.StringIO()
tape.add_output(buf)
clear()
r = np.sum([1, 2], axis=3)  # no such axis: numpy raises
rec = calls()
print(json.dumps([r, [x[1] for x in rec], buf.getvalue().startswith("onexception in ")]))
"""
    )
    # with recovery on (the default), the failure becomes a None result and a record
    assert got[0] is None and got[1] == ["sum"] and got[2] is True


def test_wrapped_functions_look_like_numpy_s_own(pyjson):
    got = pyjson(
        PRELUDE
        + """
import inspect
orig_mean, orig_sub = np.__zut__orig__mean, np.__zut__orig__subtract
print(json.dumps([np.mean.__name__, np.subtract.__name__, np.amax.__name__,
                  isinstance(np.subtract, np.ufunc), isinstance(np.mean, np.ufunc), type(np.subtract) is np.ufunc,
                  np.mean == orig_mean, np.subtract == orig_sub, {orig_mean: "m"}.get(np.mean),
                  str(inspect.signature(np.mean)) == str(inspect.signature(orig_mean)),
                  np.subtract([3], [1]).tolist(), int(np.subtract.reduce([5, 1]))]))
"""
    )
    assert got == ["mean", "subtract", "amax", True, False, False, True, True, "m", True, [2], 4]


def test_array_constructor_takes_its_keywords(pyjson):
    got = pyjson(
        PRELUDE
        + """
out = [zn.array(obj=[1, 2]).tolist(), type(zn.array(obj=[1], dtype=float)).__name__,
       zn._np_array(orig_func=np.array, obj=[3]).tolist(), zn._np_array(np.array, [4]).tolist()]
for call in (lambda: zn._np_array(np.array, [1], obj=[2]), lambda: zn._np_array([1], orig_func=np.array),
             lambda: zn._np_array()):
    try:
        call()
    except TypeError as e:
        out.append(str(e))
print(json.dumps(out))
"""
    )
    assert got[:4] == [[1, 2], "zut_ndarray", [3], [4]]
    assert got[4:] == ["_np_array() got multiple values for argument 'obj'",
                       "_np_array() got multiple values for argument 'orig_func'",
                       "_np_array() missing 1 required positional argument: 'orig_func'"]
