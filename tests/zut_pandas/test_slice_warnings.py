"""Assigning to a slice warns (or, under mode.chained_assignment "raise",
fails) exactly as without the package.

pandas warns of setting on a copy only while the frame a slice or a column
was taken from is still alive; the package keeps recorded frames alive for
unique ids, and a frame that only it keeps must count as gone.  Each program
runs in fresh interpreters: without the package, with the pandas hooks and
in tracking mode, each under pandas' "warn" and "raise" settings; the
warnings seen (category and text) and the outcome must be the same."""
from concurrent.futures import ThreadPoolExecutor

import pytest

# name: (prelude, settings).  Every mode reads the program's own data (made-up
# rows would make another program).  Under recovery, a failing call is
# answered with a substitute by design, so that mode is compared under "warn"
# only; it is the mode whose frames built in code carry plotting proxies.
MODES = {
    "plain": ("", {}),
    "zut_pandas": ("import zut_instr.zut_pandas\n",
                   {"ZUT_USE_ACTUAL_DATA": "true", "ZUT_RECOVER_EXCEPTION": "false"}),
    "zut_pandas_recovering": ("import zut_instr.zut_pandas\n", {"ZUT_USE_ACTUAL_DATA": "true"}),
    "tracking": ("import zut_instr.tracking as tracking\ntr = tracking.start()\n", {}),
}
RUNS = [(mode, setting) for mode in MODES for setting in ("warn", "raise")
        if (mode, setting) != ("zut_pandas_recovering", "raise")]

PROGRAM = """
import gc, json, sys, warnings
import pandas as pd
F = sys.argv[1]
if sys.argv[2] == "raise":
    pd.set_option("mode.chained_assignment", "raise")
outcome = "ok"
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter("always")
    try:
{body}
    except Exception as e:
        outcome = type(e).__name__
print(json.dumps({{"warnings": [[w.category.__name__, str(w.message)] for w in seen], "outcome": outcome}}))
"""

# A frame read 20,000 times through a recorded call: each read leaves kept
# results, some of which (the location indexers) refer to the frame.
READS = """
df = pd.read_csv(F)
for i in range(20000):
    df.loc[i % 5, "a"]
"""

# A frame read after the package released its kept results (with a question
# of pandas' answered before, and one after).
RELEASED = """
tape = sys.modules.get("zut_instr.tape")
df = pd.read_csv(F)
for i in range(50):
    df.loc[i % 5, "a"]
df = df[df["a"] > 1]
df["z"] = 1
if tape:
    tape.clear_trace()
df = pd.read_csv(F)
for i in range(50):
    df.loc[i % 5, "a"]
"""

# A chained selection after the program emptied the kept results in place
# (as a test runner's teardown does) and kept some of the old ones again at
# their old positions: the selection's intermediate is the package's alone.
EMPTIED = """
tape = sys.modules.get("zut_instr.tape")
kept = vars(tape)["__resulting_objs"] if tape else []
df = pd.DataFrame({{"a": [1, 2, 3], "b": [4, 5, 6], "c": [7, 8, 9]}})
for i in range(50):
    df.loc[i % 3, "a"]
s = pd.read_csv(F)["a"]
s[0] = 5.0
del s, df
old = list(kept)
{empty}
if old:
    kept.append(old[0])
df = pd.DataFrame({{"a": [1, 2, 3], "b": [4, 5, 6], "c": [7, 8, 9]}})
sub = df[0:2].loc[:, "a":"b"]
del df
kept.extend(old[len(kept):])
sub.iloc[0, 0] = 0
"""
EMPTYINGS = {
    "del": "del kept[:]",
    "clear": "kept.clear()",
    "slice_assignment": "kept[:] = []",
    "clear_trace": "if tape:\n    tape.clear_trace()",
}

# A result that refers to the frame is the last one kept when pandas asks
# about a column (so the check compares it), then the program empties the
# kept results and drops that result: nothing holds the frame but the
# program's own name, which it then rebinds to a selection of the frame.
KEPT_LAST = """
tape = sys.modules.get("zut_instr.tape")
kept = vars(tape)["__resulting_objs"] if tape else []
df = pd.read_csv(F)
s = pd.read_csv(F)["a"]
held = {held}
s[0] = 5.0
{empty}
del held
df = df[df["a"] > 1]
df["z"] = 1
"""
HELD_LAST = {"group_by": 'df.groupby("b")', "loc_indexer": "df.loc", "rolling_window": "df.rolling(2)"}

# name: (program, whether it warns without the package)
SLICES = {
    "mask_then_new_column": ("""
df = pd.read_csv(F)
df = df[df["a"] > 1]
df["z"] = df["a"] * 2
""", False),
    "dropna": ("""
df = pd.read_csv(F)
df = df.dropna()
df["z"] = df["a"] * 2
""", False),
    "query": ("""
df = pd.read_csv(F)
df = df.query("a > 1")
df["z"] = df["a"] * 2
""", False),
    "drop_duplicates": ("""
df = pd.read_csv(F)
df = df.drop_duplicates()
df["z"] = df["a"] * 2
""", False),
    "loc_mask_then_loc_column": ("""
df = pd.read_csv(F)
df = df.loc[df["a"] > 1]
df.loc[:, "z"] = 1
""", False),
    "iloc_rows": ("""
df = pd.read_csv(F)
df = df.iloc[1:]
df["z"] = 1
""", False),
    "mask_of_a_read_never_named": ("""
mask = pd.read_csv(F)["a"] > 1
df = pd.read_csv(F)[mask]
df["z"] = 1
""", False),
    "columns_then_del": ("""
df = pd.read_csv(F)
X = df[["a", "b"]]
del df
X["z"] = 1
""", False),
    "returned_from_a_function": ("""
def load():
    d = pd.read_csv(F)
    return d[d["a"] > 1]
sub = load()
sub["z"] = 1
""", False),
    "mask_from_a_group_by": ("""
df = pd.read_csv(F)
df = df[df.groupby("s")["a"].transform("max") > 1]
df["z"] = 1
""", False),
    "frame_built_in_code": ("""
df = pd.DataFrame({"a": [1, 2, 3], "b": [4.0, 5.0, 6.0], "s": ["x", "y", "z"]})
df = df[df["a"] > 1]
df["z"] = 1
""", False),
    "column_of_a_dropped_frame": ("""
s = pd.read_csv(F)["a"]
s[0] = 5.0
s.sort_values(inplace=True)
""", False),
    # the collector runs while the check answers, and code it runs rebinds
    # the column's attribute dict (the check must write into the one it read)
    "column_of_a_dropped_frame_whose_attributes_a_collection_replaces": ("""
s = pd.read_csv(F)["a"]
pairs = []
def replace_attributes(phase, info):
    if phase == "start":
        object.__setattr__(s, "__dict__", dict(vars(s)))
    else:
        # no spare pair is left, so the next pair made is a new object, and
        # making it may start a collection
        pairs.clear()
        pairs.extend([(i, None) for i in range(2100)])
gc.callbacks.append(replace_attributes)
gc.set_threshold(1, 1000000, 1000000)
try:
    s[0] = 5.0
finally:
    gc.callbacks.remove(replace_attributes)
    gc.set_threshold(700, 10, 10)
""", False),
    # what a recorded call kept holds the frame only for the package
    "closure_of_a_dropped_function": ("""
def prepare(path):
    d = pd.read_csv(path)
    d["share"] = d.apply(lambda r: r["a"] / d["a"].sum(), axis=1)
    return d[d["a"] > 1]
sub = prepare(F)
sub["z"] = 1
""", False),
    "default_of_a_dropped_function": ("""
def prepare(path):
    d = pd.read_csv(path)
    d["share"] = d.apply(lambda r, d=d: r["a"] / d["a"].sum(), axis=1)
    return d[d["a"] > 1]
sub = prepare(F)
sub["z"] = 1
""", False),
    "loop_over_iterrows_left_early": ("""
df = pd.read_csv(F)
for i, row in df.iterrows():
    break
df = df[df["a"] > 1]
df["z"] = 1
""", False),
    "first_row_of_iterrows": ("""
df = pd.read_csv(F)
next(df.iterrows())
df = df[df["a"] > 1]
df["z"] = 1
""", False),
    "group_by_on_a_collected_cycle": ("""
df = pd.read_csv(F)
g = df.groupby("s")
g.me = g
g.sum()
del g
gc.collect()
df = df[df["a"] > 1]
df["z"] = 1
""", False),
    "after_20000_recorded_reads": (READS + """
df = df[df["a"] > 1]
df["z"] = 1
""", False),
    "after_the_kept_results_were_released": (RELEASED + """
df = df[df["a"] > 1]
df["z"] = 1
""", False),
    **{f"chained_selection_after_the_kept_results_were_emptied_by_{name}": (EMPTIED.format(empty=empty), False)
       for name, empty in EMPTYINGS.items()},
    **{f"{held}_kept_last_then_the_kept_results_emptied_by_{name}":
       (KEPT_LAST.format(held=HELD_LAST[held], empty=empty), False)
       for held in HELD_LAST for name, empty in EMPTYINGS.items() if held == "group_by" or name == "clear"},
    # the program still holds the frame: pandas warns, with the package too
    "held_by_a_name": ("""
df = pd.read_csv(F)
sub = df[df["a"] > 1]
sub["z"] = 1
""", True),
    "held_by_a_running_function": ("""
def work():
    d = pd.read_csv(F)
    sub = d[d["a"] > 1]
    sub["z"] = 1
work()
""", True),
    "held_by_a_list": ("""
df = pd.read_csv(F)
frames = [df]
df = df[df["a"] > 1]
df["z"] = 1
""", True),
    "held_by_a_closure": ("""
def keeper(d):
    return lambda: d
df = pd.read_csv(F)
k = keeper(df)
df = df[df["a"] > 1]
df["z"] = 1
""", True),
    "held_by_a_group_by": ("""
df = pd.read_csv(F)
g = df.groupby("s")
df = df[df["a"] > 1]
df["z"] = 1
""", True),
    "held_by_a_cycle_not_collected": ("""
gc.disable()
df = pd.read_csv(F)
box = {"df": df}
box["self"] = box
del box
df = df[df["a"] > 1]
df["z"] = 1
""", True),
    "held_by_a_closure_of_a_kept_function": ("""
def prepare(path):
    d = pd.read_csv(path)
    share = lambda r: r["a"] / d["a"].sum()
    d["share"] = d.apply(share, axis=1)
    return d[d["a"] > 1], share
sub, share = prepare(F)
sub["z"] = 1
""", True),
    "held_by_a_paused_generator": ("""
df = pd.read_csv(F)
rows = df.iterrows()
next(rows)
df = df[df["a"] > 1]
df["z"] = 1
""", True),
    "held_by_a_group_by_on_a_cycle": ("""
df = pd.read_csv(F)
g = df.groupby("s")
g.me = g
g.sum()
df = df[df["a"] > 1]
df["z"] = 1
""", True),
    "held_by_an_attribute_after_20000_recorded_reads": ("""
class Holder:
    pass
h = Holder()
""" + READS + """
h.df = df
df = df[df["a"] > 1]
df["z"] = 1
""", True),
    "held_by_a_list_after_the_kept_results_were_released": (RELEASED + """
frames = [df]
df = df[df["a"] > 1]
df["z"] = 1
""", True),
    "held_by_an_attribute_under_a_positive_keep_limit": ("""
tape = sys.modules.get("zut_instr.tape")
if tape:
    tape.set_max_resulting_objs(5)
class Holder:
    pass
h = Holder()
h.df = pd.read_csv(F)
for i in range(100):
    h.df["b"].add(i)
    s = h.df["a"]
    s[i % 5] = float(i)
""", True),
    "held_by_a_name_after_the_kept_results_were_emptied": (
        EMPTIED.format(empty="del kept[:]").replace('sub = df[0:2].loc', 'mid = df[0:2]\nsub = mid.loc'), True),
    "held_by_a_loc_indexer": ("""
df = pd.read_csv(F)
at = df.loc
df = df.loc[df["a"] > 1]
df["z"] = 1
""", True),
    # pandas marks these with a text in place of a frame
    "datetime_property": ("""
s = pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02"])).dt.day
s[0] = 5
""", True),
    "column_of_a_held_frame": ("""
df = pd.read_csv(F)
s = df["a"]
s[0] = 5.0
""", True),
}


@pytest.fixture(scope="module")
def csv_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("slices") / "w.csv"
    path.write_text("a,b,c,s\n1,2,7,x\n2,3,8,y\n3,4,9,z\n3,4,9,z\n,5,6,w\n")
    return str(path)


def indented(code):
    return "".join("        " + line + "\n" for line in code.strip().splitlines())


@pytest.mark.parametrize("name", SLICES)
def test_a_slice_assignment_warns_as_without_the_package(pyjson, csv_file, name):
    code, warns = SLICES[name]
    program = PROGRAM.format(body=indented(code))
    with ThreadPoolExecutor(len(RUNS)) as pool:
        futures = {(mode, setting): pool.submit(pyjson, MODES[mode][0] + program, MODES[mode][1],
                                                args=(csv_file, setting))
                   for mode, setting in RUNS}
        got = {run: f.result() for run, f in futures.items()}
    plain = {setting: got["plain", setting] for setting in ("warn", "raise")}
    warned = [c for c, _ in plain["warn"]["warnings"] if c == "SettingWithCopyWarning"]
    assert bool(warned) == warns
    assert plain["raise"]["outcome"] == ("SettingWithCopyError" if warns else "ok")
    for mode, setting in RUNS:
        assert got[mode, setting] == plain[setting], (mode, setting)
