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


# ---- counts of 0 or less, and made-up values built in bulk ----

NO_ROWS = r'''
import json, os, tempfile
import pandas as pd
from zut_instr import zut_config, zut_pandas as zp
d = zp.__dict__
path = os.path.join(tempfile.mkdtemp(), "five.csv")
pd.DataFrame({"a": range(5), "b": range(5)}).to_csv(path, index=False)
print(json.dumps([
    [[len(d[k]), str(d[k].dtype)] for k in ("__strs", "__dates", "__categories")],
    zp.mkvals(), zp.mkvals(-1), len(zp.mkseries("q")), list(zp.mkdf(["a"]).shape),
    list(pd.read_csv(path).shape),
]))
'''


@pytest.mark.parametrize("n", ["0", "-5", "-99999999999999999999999"])
def test_counts_of_zero_or_less_give_no_rows(pyjson, n):
    # with recovery off, a sample that failed would raise instead of giving a made-up frame
    got = pyjson(NO_ROWS, {"ZUT_N_SAMPLES": n, "ZUT_RECOVER_EXCEPTION": "0"})
    assert got == [[[0, "float64"], [0, "float64"], [0, "category"]], [], [], 0, [0, 1], [0, 2]]


# The made-up series and values against the plain construction they stand
# for: a Series of each element's value, one random() per made-up value.
SAME_AS_ONE_BY_ONE = r'''
import json, random, warnings
warnings.simplefilter("ignore")
import pandas as pd
from zut_instr import zut_config, zut_pandas as zp
C = zut_config.CONFIG
%s
n = C["n_samples"]
d = zp.__dict__
refs = [pd.Series([str(i) for i in range(n)]),
        pd.Series([pd.__zut_orig_to_datetime(i) for i in range(n)]),
        pd.Series([str(i) for i in range(n)]).astype("category")]
for got, ref in zip((d["__strs"], d["__dates"], d["__categories"]), refs):
    pd.testing.assert_series_equal(got, ref, check_index_type=True, check_exact=True)
    if str(ref.dtype) == "category":
        assert got.cat.codes.dtype == ref.cat.codes.dtype and got.cat.ordered == ref.cat.ordered
        assert got.cat.categories.dtype == ref.cat.categories.dtype
def drawn(make):
    random.seed(11)
    return make(), random.random()      # and what the generator gives next
for k in (0, 1, 7, 3000):
    assert drawn(lambda: zp.mkvals(k)) == drawn(lambda: [zut_config.random() for _ in range(k if k > 0 else n)])
frame, after = drawn(lambda: zp.mkdf(["a", "b"]))
ref, ref_after = drawn(lambda: pd.DataFrame({c: [zut_config.random() for _ in range(n)] for c in "ab"}))
pd.testing.assert_frame_equal(frame, ref, check_exact=True)
assert after == ref_after
series, after = drawn(lambda: zp.mkseries("q"))
ref, ref_after = drawn(lambda: pd.Series([zut_config.random() for _ in range(n)], name="q"))
pd.testing.assert_series_equal(series, ref, check_exact=True)
assert after == ref_after
print(json.dumps("same"))
'''


@pytest.mark.parametrize("n", ["0", "1", "10", "-3", "1234"])
@pytest.mark.parametrize(
    "env, setup",
    [
        ({}, ""),
        ({"ZUT_USE_RANDINT": "1"}, ""),
        ({"ZUT_USE_RANDINT": "1", "ZUT_RAND_MIN": "-5", "ZUT_RAND_MAX": "1000"}, ""),
        ({"ZUT_USE_RANDINT": "1"}, 'C["rand_min"], C["rand_max"] = 2 ** 70, 2 ** 70 + 5'),
    ],
)
def test_made_up_values_are_those_of_one_by_one(pyjson, n, env, setup):
    assert pyjson(SAME_AS_ONE_BY_ONE % setup, {"ZUT_N_SAMPLES": n, **env}) == "same"


@pytest.mark.parametrize(
    "setup",
    [
        "",
        "zut_config.ZUT_USE_RANDINT = True",
        'zut_config.ZUT_USE_RANDINT = True; C["rand_min"] = C["rand_max"] = 0',
        'zut_config.ZUT_USE_RANDINT = True; C["rand_min"] = 1.0',
        "zut_config.ZUT_USE_RANDINT = True; G = random.Random(); zut_config.randint = G.randint",
        "zut_config.ZUT_USE_RANDINT = True; zut_config.randint = lambda a, b: a + 100",
        "zut_config.ZUT_USE_RANDINT = True; G = type('R', (random.Random,), {})(); zut_config.randint = G.randint",
        "zut_config.ZUT_USE_RANDINT = True; random.Random._randbelow = lambda self, n: n - 1",
        "zut_config.randfloat = lambda: 0.5",
        'zut_config.random = lambda: "r"',
        "zp.mkval = lambda: 9",
    ],
)
def test_made_up_values_follow_what_replaces_their_makers(pyjson, setup):
    # whatever was replaced, mkvals(k) gives what k calls of mkval() give
    got = pyjson(f"""
import json, random
from zut_instr import zut_config, zut_pandas as zp
C = zut_config.CONFIG
G = random
{setup}
random.seed(3); G.seed(3)
bulk = [zp.mkvals(50), random.random(), G.random()]
random.seed(3); G.seed(3)
one_by_one = [[zp.mkval() for _ in range(50)], random.random(), G.random()]
print(json.dumps([bulk == one_by_one, repr(bulk[0][:3])]))
""")
    assert got[0] is True, got[1]


def test_made_up_values_are_made_in_bulk(pyjson):
    # the dates are one conversion of all the numbers, and made-up integers
    # are drawn without running the generator's interpreted methods per value
    got = pyjson(
        """
        import json, sys
        import pandas as pd
        conversions = []
        to_datetime = pd.to_datetime
        pd.to_datetime = lambda *a, **k: conversions.append(1) or to_datetime(*a, **k)
        from zut_instr import zut_config, zut_pandas as zp
        zut_config.ZUT_USE_RANDINT = True
        calls = []
        sys.setprofile(lambda frame, event, arg: event == "call" and calls.append(frame.f_code.co_name))
        values = zp.mkvals(1000)
        sys.setprofile(None)
        print(json.dumps([len(zp.__dict__["__dates"]), len(conversions), sorted(set(values)), len(calls)]))
        """,
        {"ZUT_N_SAMPLES": "1000"},
    )
    assert got == [1000, 1, [1, 2, 3], 0]
