"""Made-up data, supported objects and argument dictionaries.  Importing
zut_pandas patches pandas, so every check runs in a fresh interpreter."""
import pytest

from zp_helpers import PRELUDE

COLUMN_NAMES = [("age", True), ("x", False), ("a1", False), ("id_2", True), ("Sepal Length (cm)", True),
                ("__", False), ("éè", False), ("a" * 21, False), ("a" * 20, True)]

SUPPORTED = [
    ("F()", None, True),
    ("None", None, False),
    ('["a", "b"]', "__getitem__", True),
    ('["a", "b"]', "merge", False),
    ('{"a": 1}', "__setitem__", True),
    ('{"a": 1}', None, False),
    ("np.array([1, 2])", None, False),
    ("zn.array([1, 2])", None, True),
    ("True", None, True),
    ('"a"', None, True),
    ("1j", None, False),
    ("np.float64(1.0)", None, True),
    ("len", None, True),
    ("lambda: 0", None, True),
    ("slice(1)", None, True),
    ("Learner()", "fit", True),
    ("Learner()", "transform", False),
]


def test_made_up_values_series_and_frames(pyjson):
    got = pyjson(
        PRELUDE
        + f"""
out = {{}}
C = zut_config.CONFIG
n = C["n_samples"]
out["counts"] = [len(zp.mkvals(k)) == (n if k <= 0 else k) for k in (0, -3, 1)]
s = zp.mkseries("q")
out["series"] = [s.name, len(s) == n, list(s.index) == list(range(n)), zp.mkseries().name]
out["empty_default"] = list(zp.mkdf().shape)
names = []
for name, ok in {COLUMN_NAMES!r}:
    C["strings"][:] = [name]
    names.append(list(zp.mkdf().columns) == ([name] if ok else []))
out["names"] = names
C["strings"][:] = ["age", "x", "age", "income"]
df = zp.mkdf()
out["strings"] = [list(df.columns), len(df) == n]
out["given"] = [list(zp.mkdf(["x"]).columns), list(zp.mkdf(pd.Index([1, 2])).columns)]
zut_config.ZUT_USE_STRINGS_AS_COLUMN_NAMES = False
out["no_strings"] = list(zp.mkdf().shape)
zut_config.ZUT_USE_STRINGS_AS_COLUMN_NAMES = True
C["strings"][:] = [3]
try:
    zp.mkdf()
except TypeError:
    out["bad_string"] = True
zut_config.ZUT_USE_RANDINT = True
out["randint"] = sorted(set(zp.mkvals(300)))
C["n_samples"] = 0
out["zero"] = zp.mkvals()
print(json.dumps(out))
"""
    )
    assert got["counts"] == [True, True, True]
    assert got["series"] == ["q", True, True, None]
    assert got["empty_default"] == [0, 0]
    assert got["names"] == [True] * len(COLUMN_NAMES)
    assert got["strings"] == [["age", "income"], True]
    assert got["given"] == [["x"], [1, 2]]
    assert got["no_strings"] == [0, 0]
    assert got["bad_string"] is True
    assert got["randint"] == [1, 2, 3]
    assert got["zero"] == []


def test_made_up_series_behind_the_accessors(pyjson):
    got = pyjson(
        PRELUDE
        + """
d = zp.__dict__
print(json.dumps([d["__strs"].tolist()[:3], str(d["__dates"].iloc[1]), str(d["__categories"].dtype),
                  pd.__zut_orig_to_datetime is not None, "__zut_orig_astype" in F.__dict__]))
"""
    )
    assert got == [["0", "1", "2"], "1970-01-01 00:00:00.000000001", "category", True, True]


def test_supported_objects(pyjson):
    got = pyjson(
        PRELUDE
        + f"""
from zut_instr import zut_numpy as zn
class Learner:
    def fit(self): pass
print(json.dumps([zp.is_supported_obj(eval(v), f) for v, f, _ in {SUPPORTED!r}]))
"""
    )
    assert got == [ok for _, _, ok in SUPPORTED]


def test_default_inputs_and_argument_dictionaries(pyjson):
    got = pyjson(
        PRELUDE
        + """
out = {}
df = F({"a": [1]})
argdic = {"self": df, "axis": None, "how": "any"}
ios = zp.make_default_ios(argdic, "dropna")
out["ios"] = [list(ios), ios is not argdic]
d = zp.make_default_argdic({"objs": [df, df], "on": ["a"], "x": 1}, ["on"], ["objs"])
out["expand"] = [list(d), d["objs#0"] is df, d["on"]]
out["text_ics"] = zp.make_default_argdic({"on": "a"}, ["on"])["on"]
out["whole"] = zp.make_default_argdic({"objs": df}, None, ["objs"])["objs"] is df
out["mixed"] = zp.make_default_argdic({"objs": [df, None]}, None, ["objs"])["objs"] == repr([df, None])
out["empty"] = zp.make_default_argdic({"objs": []}, None, ["objs"])
out["none"] = zp.make_default_argdic({"objs": None}, None, ["objs"])
out["mapping"] = zp.make_default_argdic({"objs": {"k": df}}, None, ["objs"])["objs#0"] is df
frames = iter([df])
d = zp.make_default_argdic({"objs": frames}, None, ["objs"])
out["iterator"] = [list(d), isinstance(d["objs"], str), len(list(frames))]
out["groupby"] = [zp.mkargdic_groupby({"by": ["a", "b"]}), zp.mkargdic_groupby({"by": "a"})]
print(json.dumps(out))
"""
    )
    assert got["ios"] == [["self", "how"], True]
    assert got["expand"] == [["objs#0", "objs#1", "on", "x"], True, "['a']"]
    assert got["text_ics"] == "a"
    assert got["whole"] is True and got["mixed"] is True
    assert got["empty"] == {}
    assert got["none"] == {"objs": "None"}
    assert got["mapping"] is True
    # an iterator is recorded whole and left for the called function
    assert got["iterator"] == [["objs"], True, 1]
    assert got["groupby"] == [{"by": "['a', 'b']"}, {"by": "a"}]
