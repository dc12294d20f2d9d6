import os

import pandas as pd
import pytest

from zp_helpers import PRELUDE


@pytest.fixture
def data_dir(tmp_path):
    os.makedirs(tmp_path / "data")
    with open(tmp_path / "data" / "train.csv", "w") as f:
        f.write("a,b\n" + "".join(f"{i},{i * 2}\n" for i in range(30)))
    with open(tmp_path / "small.csv", "w") as f:
        f.write("a\n1\n2\n3\n")
    pd.DataFrame({"planted": [1]}).to_pickle(tmp_path / "data" / "model.pkl")
    return tmp_path


def run(pyjson, cwd, code, **env):
    return pyjson(PRELUDE + "install()\n" + code, env={k: str(v) for k, v in env.items()}, cwd=str(cwd))


def test_real_reads_lookup_sample_and_record(pyjson, data_dir):
    got = run(
        pyjson,
        data_dir,
        """
out = {}
clear()
pc = tape._pc
df = pd.read_csv("some/where/train.csv")
rec = calls()[-1]
out["read"] = [len(df), rec[1], rec[4]["file"]["repr"], rec[3], tape._pc - pc,
               [l for l in texts() if l.startswith("read the dataset: ")]]
out["small"] = len(pd.read_csv("small.csv"))
out["keyword"] = len(pd.read_csv(filepath_or_buffer="train.csv"))
chunks = pd.read_csv("train.csv", chunksize=7)
out["chunks"] = sum(len(c) for c in chunks)
clear()
out["existing"] = [len(pd.read_csv("small.csv")), calls()[-1][4]["file"]["repr"]]
out["pickle"] = list(pd.read_pickle("model.pkl").shape)
clear()
whole = tape.without_instr(lambda _: pd.read_csv("data/train.csv"))
out["nested"] = [len(whole), len(calls())]
print(json.dumps(out))
""",
        ZUT_TRACK_COLUMNS_FROM_CSV=1,
    )
    n, name, file_repr, ocs, step, msg = got["read"]
    assert [n, name, ocs, step] == [10, "read_csv", ["a", "b"], 1]
    assert file_repr == repr("./data/train.csv")
    assert msg == ["read the dataset: ./data/train.csv"]
    assert got["small"] == 3
    assert got["keyword"] == 10
    assert got["chunks"] == 30
    assert got["nested"] == [30, 0]
    # a path that exists is read as named; pickles are never looked up
    assert got["existing"] == [3, repr("small.csv")]
    assert got["pickle"] == [0, 0]


@pytest.mark.parametrize(
    "env, expect",
    [
        ({}, ["made_up", 1, True]),
        ({"ZUT_RECOVER_EXCEPTION": 0}, ["FileNotFoundError", 0, True]),
        ({"ZUT_USE_ONLY_DUMMY_DF": 1}, ["made_up", 1, False]),
    ],
)
def test_missing_file_fallbacks(pyjson, data_dir, env, expect):
    got = run(
        pyjson,
        data_dir,
        """
clear()
pc = tape._pc
try:
    r = pd.read_csv("absent.csv")
    what = "made_up" if r.shape == (0, 0) else "other"
except FileNotFoundError:
    what = "FileNotFoundError"
assert tape._pc - pc == 1
print(json.dumps([what, len(calls()), any(l.startswith("onexception in ") for l in texts())]))
""",
        **env,
    )
    assert got == expect


def test_dummy_reader_never_opens_the_file(pyjson, data_dir):
    got = run(
        pyjson,
        data_dir,
        """
zut_config.CONFIG["strings"].extend(["age", "x", "income"])
df = pd.read_csv("train.csv")
rec = calls()[-1]
print(json.dumps([list(df.columns), len(df), rec[4]["file"]["repr"], texts()]))
""",
        ZUT_USE_ONLY_DUMMY_DF=1,
    )
    # the made-up frame takes its column names from CONFIG["strings"] at the read
    assert got[0] == ["age", "income"] and got[1] == 10
    assert got[2] == repr("train.csv")
    assert got[3] == []


# Counts the searches the readers make: the recursive globs announced to
# audit hooks, one for each root and extension form.
COUNT_GLOBS = r'''
import sys
GLOBS = []
sys.addaudithook(lambda event, args: event == "glob.glob" and GLOBS.append(args[0]))
'''


@pytest.mark.parametrize("entry, env, expect", [
    # the lookup is on: the first missing file searches both roots for csv and CSV, once
    ("zut_pandas", {}, [0, 4, 4]),
    # tracking mode turns the lookup off: nothing is ever searched
    ("tracking", {}, [0, 0, 0]),
    ("zut_all", {"ZUT_CSV_FILE_LOOKUP": "0"}, [0, 0, 0]),
])
def test_data_files_are_searched_at_the_first_lookup_only(pyjson, data_dir, entry, env, expect):
    code = COUNT_GLOBS + f"""
import json
import pandas as pd
import zut_instr.{entry}
counts = [len(GLOBS)]
for name in ("absent.csv", "else/where.csv", "small.csv", "absent.pkl"):
    for read in (pd.read_csv, pd.read_pickle):
        try:
            read(name)
        except Exception:
            pass
    counts.append(len(GLOBS))
print(json.dumps([counts[0], counts[1], counts[-1]]))
"""
    assert pyjson(code, env=env, cwd=str(data_dir)) == expect


def _write(path, text="a\n1\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.encode())


@pytest.fixture
def lookup_tree(tmp_path):
    """Data files whose base names meet: in two folders under ".", under the data
    directory "lib" (searched after "."), with an upper-case extension, and with
    names that are no valid UTF-8."""
    root = os.fsencode(tmp_path)
    for rel in (b"a/train.csv", b"b/train.csv", b"lib/train.csv", b"lib/sub/only.csv", b"b/only.csv",
                b"UP/X.CSV", b"bad\xff.csv", b"dir\xfe/inner.csv", b"dir\xfe/train.csv",
                b".hidden/train.csv", b".hidden/unseen.csv", b"a/.unseen.csv", b"c/x.Csv"):
        _write(os.path.join(root, rel))
    return tmp_path


def test_lookup_answers_follow_the_search_order_and_keep_undecodable_names(pyjson, lookup_tree):
    code = 'from zut_instr import zut_config\nzut_config.CONFIG["csvdir"] = "lib"\n' + PRELUDE + r"""
import glob, os, re
install()
# what the map held when it was made at the import: the fold over the forms
# and roots, a later path of a base name replacing an earlier one
expected = {}
for form in ("csv", "CSV"):
    for root in (".", "lib"):
        for path in glob.glob(root + "/**/*." + form, recursive=True):
            expected[re.split(r"[/\\]", path)[-1]] = path
os.makedirs("new")
open("new/early.csv", "w").write("a\n1\n")     # made before the first lookup: found
got = {}
for base in sorted(expected) + ["early.csv"]:
    clear()
    pd.read_csv("missing/" + base)
    got[base] = eval(calls()[-1][4]["file"]["repr"])
open("new/late.csv", "w").write("a\n1\n")      # made after it: the map is kept
clear()
late = pd.read_csv("missing/late.csv")
late = [late.shape == (0, 0), eval(calls()[-1][4]["file"]["repr"])]
# names the search leaves out: hidden ones, and a form not searched
unseen = []
for base in ("unseen.csv", ".unseen.csv", "x.Csv"):
    clear()
    pd.read_csv("missing/" + base)
    unseen.append(eval(calls()[-1][4]["file"]["repr"]))
print(json.dumps([expected, got, late, unseen]))
"""
    expected, got, late, unseen = pyjson(code, env={"ZUT_USE_ACTUAL_DATA": "1"}, cwd=str(lookup_tree))
    assert expected["train.csv"] == "lib/train.csv" and expected["only.csv"] == "lib/sub/only.csv"
    assert expected["X.CSV"] == "./UP/X.CSV"
    assert expected["bad\udcff.csv"] == "./bad\udcff.csv"
    assert got == {**expected, "early.csv": "./new/early.csv"}
    assert late == [True, "missing/late.csv"]
    assert unseen == ["missing/unseen.csv", "missing/.unseen.csv", "missing/x.Csv"]


@pytest.mark.parametrize("entry", ["tracking", "zut_all"])
def test_entry_modules_import_among_undecodable_file_names(py, lookup_tree, entry):
    code = f"""
import os
import pandas as pd
import zut_instr.{entry}
from zut_instr import zut_config
zut_config.ZUT_CSV_FILE_LOOKUP = True
zut_config.ZUT_USE_ACTUAL_DATA = True
df = pd.read_csv(os.fsdecode(b"elsewhere/inner.csv"))
print(df.shape)
print(len([f for _, _, fs in os.walk(os.fsdecode(os.getcwdb() + b"/dir\\xfe")) for f in fs]))
"""
    out = py(code, cwd=str(lookup_tree), timeout=120).stdout.split()
    assert out[-3:] == ["(1,", "1)", "2"]


# ---- the search ends, whatever the links and the depth ----

def _deep(root, depth, name="d"):
    """`depth` nested folders below root (each made relative to the one above,
    so no path is spelled whole); returns the relative path of the last."""
    fd = os.open(root, os.O_RDONLY)
    try:
        for _ in range(depth):
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        _write(f"/proc/self/fd/{fd}/found.csv")
    finally:
        os.close(fd)
    return "/".join([name] * depth)


def _undo_deep(root, name="d"):
    """Removes a chain of nested folders made by _deep, one level at a time
    (pytest's own clean-up of old temporary folders recurses, and fails on it)."""
    top, spare = os.path.join(root, name), os.path.join(root, name + ".up")
    while os.path.isdir(os.path.join(top, name)):
        os.rename(os.path.join(top, name), spare)
        os.rmdir(top)
        os.rename(spare, top)
    if os.path.isdir(top):
        for entry in os.listdir(top):
            os.remove(os.path.join(top, entry))
        os.rmdir(top)


def _links_to_dot(work, outside):
    # two links back to the folder itself: a glob of it never ends
    os.symlink(".", work / "l1")
    os.symlink(".", work / "l2")
    _write(str(work / "sub" / "found.csv"))
    return "./sub/found.csv"


def _link_to_a_big_tree(work, outside):
    # a link to a tree elsewhere, which holds links back into itself, as
    # /usr/bin/X11 is a link to /usr/bin
    big = outside / "big"
    for a in range(6):
        for b in range(6):
            for c in range(6):
                os.makedirs(big / f"p{a}" / f"q{b}" / f"r{c}")
    os.symlink(".", big / "p1" / "X11")
    os.symlink("..", big / "p1" / "q3" / "up")
    _write(str(big / "p5" / "q5" / "r5" / "found.csv"))
    os.symlink(big, work / "usr")
    return "./usr/p5/q5/r5/found.csv"


def _deep_tree(work, outside):
    # deeper than the interpreter's recursion limit
    return "./" + _deep(str(work), 1400) + "/found.csv"


READ_FOUND_AND_MISSING = """
import json
import pandas as pd
import zut_instr.zut_all
from zut_instr import tape
found = pd.read_csv("elsewhere/found.csv")
record = [r for r in tape._traces["<main>"] if r[0] == "call"][-1]
try:
    missing = list(pd.read_csv("absent.csv").shape)
except FileNotFoundError:
    missing = "FileNotFoundError"
print(json.dumps([list(found.shape), eval(record[4]["file"]["repr"]), missing]))
"""


@pytest.mark.parametrize("tree", [_links_to_dot, _link_to_a_big_tree, _deep_tree])
@pytest.mark.parametrize("recover, missing", [("0", "FileNotFoundError"), ("1", [0, 0])])
def test_search_ends_and_still_finds(pyjson, tmp_path, tree, recover, missing):
    work, outside = tmp_path / "work", tmp_path / "outside"
    os.makedirs(work)
    os.makedirs(outside)
    path = tree(work, outside)
    try:
        got = pyjson(READ_FOUND_AND_MISSING, env={"ZUT_RECOVER_EXCEPTION": recover}, cwd=str(work), timeout=60)
    finally:
        _undo_deep(str(work))
    # the file behind the link or deep in the tree is read; a missing one
    # fails as without the lookup, or gives the made-up frame under recovery
    assert got == [[1, 1], path, missing]


# ---- only readable regular files are data files ----
#
# Each kind of entry below bears the base name of a file the program asks for
# and does not have.  "alone.csv" has only that entry: the reader answers as
# plain pandas does for the path the program named.  "shadowed.csv" also has a
# good file, found earlier in the search than the entry (the entry lies under
# the data directory, searched last): the good file is read.

def _fifo(path):
    os.mkfifo(path)


def _directory(path):
    os.makedirs(path)
    _write(os.path.join(path, "inner.txt"))


def _unreadable(path):
    _write(path)
    os.chmod(path, 0)


def _dangling_link(path):
    os.symlink(path + ".gone", path)


LOOKUP_OUTCOMES = r"""
import json, os, sys
import pandas as pd
plain_read = pd.read_csv
import zut_instr.zut_all
from zut_instr import zut_config, tape
zut_config.CONFIG["csvdir"] = "lib"

def outcome(read, name):
    try:
        df = read(name)
    except Exception as e:
        return [type(e).__name__, str(e)]
    return ["frame", list(df.shape)]

def read_file():
    return [eval(r[4]["file"]["repr"]) for r in tape._traces["<main>"] if r[0] == "call"][-1]

unreadable = [p for p in ("lib/alone.csv", "lib/shadowed.csv") if os.path.isfile(p) and not os.access(p, os.R_OK)]
probe = []
for p in unreadable:
    try:
        open(p).close()
        probe.append(p)
    except OSError:
        pass
got = {"readable_anyway": probe}
got["plain"] = outcome(plain_read, "missing/alone.csv")
got["alone"] = outcome(pd.read_csv, "missing/alone.csv")
got["shadowed"] = outcome(pd.read_csv, "missing/shadowed.csv") + [read_file()]
print(json.dumps(got))
"""


def _without_file_access_override():
    """Run as root, the child loses the capabilities that let root read any
    file, so that a file of mode 0 is unreadable to it as to anyone else."""
    if os.geteuid() != 0:
        return None

    def drop():
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        for cap in (1, 2):  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH
            libc.prctl(24, cap, 0, 0, 0)  # PR_CAPBSET_DROP: gone from the child after exec
    return drop


@pytest.mark.parametrize("make", [_fifo, _directory, _unreadable, _dangling_link])
@pytest.mark.parametrize("recover", ["0", "1"])
def test_lookup_takes_only_readable_regular_files(tmp_path, make, recover):
    import json
    import subprocess
    import sys

    os.makedirs(tmp_path / "lib")
    _write(str(tmp_path / "good" / "shadowed.csv"), "a,b\n1,2\n3,4\n")
    make(str(tmp_path / "lib" / "alone.csv"))
    make(str(tmp_path / "lib" / "shadowed.csv"))
    env = {k: v for k, v in os.environ.items() if not (k.startswith("ZUT_") or k == "DEBUG")}
    env.update(ZUT_RECOVER_EXCEPTION=recover, ZUT_USE_ACTUAL_DATA="1")
    # a FIFO taken for a data file blocks the read: the time limit turns that into a failure
    proc = subprocess.run([sys.executable, "-c", LOOKUP_OUTCOMES], cwd=str(tmp_path), env=env, capture_output=True,
                          text=True, timeout=90, preexec_fn=_without_file_access_override())
    assert proc.returncode == 0, proc.stderr
    got = json.loads(proc.stdout.strip().splitlines()[-1])
    if got["readable_anyway"]:
        pytest.skip("this process reads files of mode 0")
    assert got["plain"][0] == "FileNotFoundError"
    # as without the lookup: plain pandas' error for the named path, or the made-up frame under recovery
    assert got["alone"] == (got["plain"] if recover == "0" else ["frame", [0, 0]])
    assert got["shadowed"] == ["frame", [2, 2], "./good/shadowed.csv"]


def test_a_data_file_that_became_a_fifo_after_the_search_is_passed_over(pyjson, tmp_path):
    _write(str(tmp_path / "good" / "later.csv"), "a\n1\n")
    code = r"""
import json, os
import pandas as pd
plain_read = pd.read_csv
import zut_instr.zut_all

def outcome(read, name):
    try:
        return ["frame", list(read(name).shape)]
    except Exception as e:
        return [type(e).__name__, str(e)]

first = outcome(pd.read_csv, "missing/later.csv")    # the search finds the file
os.remove("good/later.csv")
os.mkfifo("good/later.csv")                            # and then it is a FIFO
print(json.dumps([first, outcome(pd.read_csv, "missing/later.csv"), outcome(plain_read, "missing/later.csv")]))
"""
    first, then, plain = pyjson(code, env={"ZUT_RECOVER_EXCEPTION": "0", "ZUT_USE_ACTUAL_DATA": "1"},
                                cwd=str(tmp_path), timeout=90)
    assert first == ["frame", [1, 1]]
    assert plain[0] == "FileNotFoundError" and then == plain


# The records of a child, without the ids of the objects in them.
WITHOUT_IDS = r'''
def without_ids(x):
    if isinstance(x, dict):
        return {k: without_ids(v) for k, v in x.items() if k != "id"}
    if isinstance(x, list):
        return [without_ids(v) for v in x]
    return x
'''


# ---- recovery at the read ----
#
# A child runs a plan of steps under one entry module and prints, for each
# read, what the program got (the exception's type and text, or the frame's
# shape, columns and first column), the records and the output lines the read
# added (ids left out) and how far the record counter moved.  The entry
# "plain" imports no part of the package.
READ_PLAN = r'''
import io, json, sys
import pandas as pd
entry, plan = sys.argv[1], json.loads(sys.argv[2])
if entry != "plain":
    __import__("zut_instr." + entry)
    from zut_instr import tape, zut_config
    T = tape._traces["<main>"]
    OUT = io.StringIO()
    tape.add_output(OUT)
''' + WITHOUT_IDS + r'''
def read(reader, name):
    try:
        return getattr(pd, reader)(name)
    except Exception as e:
        return e

def shown(got):
    if isinstance(got, Exception):
        return [type(got).__name__, str(got)]
    return ["frame", list(got.shape), [str(c) for c in got.columns], got.iloc[:, 0].tolist() if got.shape[1] else []]

got = []
for step in plan:
    if step[0] != "read":
        if entry == "plain":
            continue
        if step[0] == "set":
            setattr(zut_config, step[1], step[2])
        else:
            zut_config.CONFIG["strings"][:] = step[1]
    elif entry == "plain":
        got.append({"outcome": shown(read(*step[1:]))})
    else:
        T.clear(); OUT.seek(0); OUT.truncate()
        pc = tape._pc
        answer = read(*step[1:])
        # what the read added, taken before the frame is looked at
        added = {"records": without_ids(list(T)), "pc": tape._pc - pc,
                 "lines": [l for l in OUT.getvalue().splitlines() if not l.startswith("[")]}
        got.append({"outcome": shown(answer), **added})
print(json.dumps(got))
'''

MISSING = {"read_csv": "nosuch.csv", "read_excel": "nosuch.xlsx", "read_pickle": "nosuch.pkl"}
ENTRIES = ["zut_pandas", "zut_all"]


@pytest.fixture
def real_files(tmp_path):
    """A working directory with a csv and a pickle of 30 rows each."""
    frame = pd.DataFrame({"a": range(30), "b": [i * 2 for i in range(30)]})
    frame.to_csv(tmp_path / "real.csv", index=False)
    frame.to_pickle(tmp_path / "real.pkl")
    return tmp_path


def run_plan(pyjson, cwd, entry, plan, **env):
    import json
    return pyjson(READ_PLAN, env={k: str(v) for k, v in env.items()}, cwd=str(cwd), args=(entry, json.dumps(plan)))


def reads_of(reader, *names):
    return [["read", reader, name] for name in names]


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("reader", sorted(MISSING))
def test_a_failing_read_with_recovery_assigned_false_after_the_import_raises_as_with_recovery_off(
        pyjson, tmp_path, entry, reader):
    # The same plan in both processes, so that the tracebacks under ZUT_DEBUG
    # name the same lines; assigning a setting its own value changes nothing.
    plan = [["set", "ZUT_RECOVER_EXCEPTION", False]] + reads_of(reader, MISSING[reader])
    assigned = run_plan(pyjson, tmp_path, entry, plan, ZUT_DEBUG=1)
    off_from_the_start = run_plan(pyjson, tmp_path, entry, plan, ZUT_DEBUG=1, ZUT_RECOVER_EXCEPTION=0)
    plain = run_plan(pyjson, tmp_path, "plain", plan)
    assert plain[0]["outcome"][0] == "FileNotFoundError"
    # the reader's own exception, the same records, lines and counter step
    assert assigned[0]["outcome"] == plain[0]["outcome"]
    assert assigned == off_from_the_start
    assert assigned[0]["records"] == [] and assigned[0]["pc"] == 1
    assert assigned[0]["lines"][0].startswith("onexception in composite_func: FileNotFoundError")


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("reader", sorted(MISSING))
def test_a_reader_follows_each_assignment_of_recovery(pyjson, real_files, entry, reader):
    # read_excel has no engine to read a real file with here, so its plan has no real read
    real = {"read_csv": "real.csv", "read_pickle": "real.pkl"}.get(reader)
    missing = MISSING[reader]
    plan = ([["set", "ZUT_RECOVER_EXCEPTION", False]] + reads_of(reader, missing)
            + [["set", "ZUT_RECOVER_EXCEPTION", True]] + reads_of(reader, missing, *[real] * bool(real), missing)
            + [["set", "ZUT_RECOVER_EXCEPTION", False]] + reads_of(reader, missing))
    got = run_plan(pyjson, real_files, entry, plan, ZUT_USE_ACTUAL_DATA=1)
    plain = run_plan(pyjson, real_files, "plain", plan)
    off, made_up, *between, made_up_again, off_again = got
    assert off["outcome"] == off_again["outcome"] == plain[0]["outcome"]
    assert off["lines"] == off_again["lines"] and off["records"] == off_again["records"] == []
    for answer in (made_up, made_up_again):
        assert answer["outcome"] == ["frame", [0, 0], [], []]
        assert [r[:2] for r in answer["records"]] == [["call", reader]]
        assert answer["records"][0][4]["file"]["repr"] == repr(missing)
        assert answer["lines"][0].startswith("onexception in composite_func: FileNotFoundError")
    if real:
        # a real read in between is the file's, every row in its order
        [real_read] = between
        assert real_read["outcome"] == ["frame", [30, 2], ["a", "b"], list(range(30))]
        assert real_read["lines"] == [f"read the dataset: {real}"]


# What the made-up frame answers with, and when, as before: `settings` are
# the environment at the import, `assign` the assignments made after it.
STAYS = {
    # recovery on at the import and at the read: a made-up frame for a failing read
    "recovery on": ({}, [], ["frame", [0, 0], [], []], 1),
    # with only made-up frames, every read gives one, whatever recovery says
    "only made-up frames": ({"ZUT_USE_ONLY_DUMMY_DF": 1}, [["set", "ZUT_RECOVER_EXCEPTION", False]],
                            ["frame", [0, 0], [], []], 0),
    # a reader installed while recovery was off never makes a frame up
    "recovery turned on later": ({"ZUT_RECOVER_EXCEPTION": 0}, [["set", "ZUT_RECOVER_EXCEPTION", True]],
                                 ["FileNotFoundError"], 1),
    # a made-up frame's columns are the texts of CONFIG["strings"] that look like column names
    "columns from the texts": ({"ZUT_N_SAMPLES": 4}, [["strings", ["age", "x", "a-1", "income"]]],
                               ["frame", [4, 2], ["age", "income"]], 1),
}


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("case", sorted(STAYS))
def test_what_a_failing_read_gives_under_the_other_settings(pyjson, real_files, entry, case):
    settings, assign, expect, failures_written = STAYS[case]
    plan = assign + [step for reader in sorted(MISSING) for step in reads_of(reader, MISSING[reader])]
    if case == "only made-up frames":
        plan += reads_of("read_csv", "real.csv")  # a file that is there is not read either
    reads = [step for step in plan if step[0] == "read"]
    for (_, reader, name), answer in zip(reads, run_plan(pyjson, real_files, entry, plan, **settings)):
        assert answer["outcome"][:len(expect)] == expect, reader
        onexception = [l for l in answer["lines"] if l.startswith("onexception in ")]
        assert len(onexception) == (failures_written if name in MISSING.values() else 0), reader
        if expect[0] == "frame":
            # the made-up frame is recorded as the read of the file the program named
            assert [r[1] for r in answer["records"]] == [reader]
            assert answer["records"][0][4]["file"]["repr"] == repr(name)


# ---- the file given by keyword ----
#
# A child reads with each form of a reader call three times in a row and
# prints, for each call, what the program got, the records the call added (ids
# and record counters left out) and its output lines. The forms of one reader
# must all give what its positional form gives. The child runs under the usual
# allocator and under Python's debug allocator, which fills freed memory, so
# that a name compared after it was freed is not missed.
READ_FORMS = r'''
import io, json, sqlite3, sys
import pandas as pd
entry, forms = sys.argv[1], json.loads(sys.argv[2])
__import__("zut_instr." + entry)
from zut_instr import tape
T = tape._traces["<main>"]
OUT = io.StringIO()
tape.add_output(OUT)
con = sqlite3.connect("real.db")
''' + WITHOUT_IDS + r'''
def shown(got):
    if isinstance(got, Exception):
        return [type(got).__name__, str(got)]
    return ["frame", list(got.shape), [str(c) for c in got.columns], got.values.tolist()]

got = []
for reader, args, kwargs in forms:
    args = [con if a == "<con>" else a for a in args]
    kwargs = {k: con if v == "<con>" else v for k, v in kwargs.items()}
    for _ in range(3):
        T.clear(); OUT.seek(0); OUT.truncate()
        try:
            answer = getattr(pd, reader)(*args, **kwargs)
        except Exception as e:
            answer = e
        # what the call added, taken before the frame is looked at
        added = {"records": [without_ids(list(r[:-1])) for r in T],
                 "lines": [l for l in OUT.getvalue().splitlines() if not l.startswith("[")]}
        got.append({"outcome": shown(answer), **added})
print(json.dumps(got))
'''

QUERY = "select * from t"
# reader -> its positional form, then the same call with the file by keyword
BY_KEYWORD = {
    "read_csv": [[["real.csv"], {}], [[], {"file": "real.csv"}], [[], {"filepath_or_buffer": "real.csv"}]],
    "read_pickle": [[["real.pkl"], {}], [[], {"file": "real.pkl"}], [[], {"filepath_or_buffer": "real.pkl"}]],
    "read_sql": [[[QUERY, "<con>"], {}], [[], {"sql": QUERY, "con": "<con>"}], [[], {"file": QUERY, "con": "<con>"}]],
    "read_sql_query": [[[QUERY, "<con>"], {}], [[], {"sql": QUERY, "con": "<con>"}]],
}
# failing reads: the positional form, then the keyword forms
FAILING_BY_KEYWORD = {
    "read_csv": [[["nosuch.csv"], {}], [[], {"file": "nosuch.csv"}], [[], {"filepath_or_buffer": "nosuch.csv"}]],
    "read_excel": [[["nosuch.xlsx"], {}], [[], {"io": "nosuch.xlsx"}], [[], {"file": "nosuch.xlsx"}]],
    "read_hdf": [[["nosuch.h5"], {}], [[], {"path_or_buf": "nosuch.h5"}], [[], {"file": "nosuch.h5"}]],
}
ALLOCATORS = {"usual": "pymalloc", "debug": "debug"}


@pytest.fixture
def sql_files(real_files):
    """real_files and a database whose table t holds the same 30 rows, written
    without pandas: this process may have the package's readers installed."""
    import sqlite3
    with sqlite3.connect(real_files / "real.db") as con:
        con.execute("create table t (a integer, b integer)")
        con.executemany("insert into t values (?, ?)", [(i, i * 2) for i in range(30)])
    return real_files


def run_forms(pyjson, cwd, entry, table, allocator, **env):
    """What each form of each reader of `table` gave: reader -> one list per
    form, of its three calls."""
    import json
    forms = [[reader, *form] for reader in sorted(table) for form in table[reader]]
    env = {"PYTHONMALLOC": ALLOCATORS[allocator], **{k: str(v) for k, v in env.items()}}
    got = pyjson(READ_FORMS, env=env, cwd=str(cwd), args=(entry, json.dumps(forms)), timeout=300)
    by_reader = {}
    for i, (reader, *_) in enumerate(forms):
        by_reader.setdefault(reader, []).append(got[3 * i:3 * i + 3])
    return by_reader


@pytest.mark.parametrize("allocator", sorted(ALLOCATORS))
@pytest.mark.parametrize("entry", ENTRIES)
def test_a_file_given_by_keyword_is_read_as_the_positional_form_reads_it(pyjson, sql_files, entry, allocator):
    got = run_forms(pyjson, sql_files, entry, BY_KEYWORD, allocator, ZUT_USE_ACTUAL_DATA=1)
    for reader, (positional, *keyword_forms) in got.items():
        first = positional[0]
        assert first["outcome"] == ["frame", [30, 2], ["a", "b"], [[i, i * 2] for i in range(30)]], reader
        assert [r[:2] for r in first["records"]] == [["call", reader]], reader
        if reader in ("read_csv", "read_pickle"):
            assert first["lines"] == [f"read the dataset: {BY_KEYWORD[reader][0][0][0]}"]
        for calls in [positional, *keyword_forms]:
            assert calls == [first] * 3, reader


# recovery settings -> what every failing read, by any form, answers with
FAILING = {
    "recovery off": ({"ZUT_RECOVER_EXCEPTION": 0}, "raises"),
    "recovery on": ({}, "made up"),
    "only made-up frames": ({"ZUT_USE_ONLY_DUMMY_DF": 1}, "made up"),
}


@pytest.mark.parametrize("case", sorted(FAILING))
@pytest.mark.parametrize("entry", ENTRIES)
def test_a_failing_read_by_keyword_answers_as_the_positional_form(pyjson, tmp_path, entry, case):
    settings, answer = FAILING[case]
    got = run_forms(pyjson, tmp_path, entry, FAILING_BY_KEYWORD, "debug", **settings)
    for reader, (positional, *keyword_forms) in got.items():
        outcome = positional[0]["outcome"]
        if answer == "raises":
            assert outcome[0] not in ("frame", "TypeError"), reader
            assert positional[0]["records"] == []
        else:
            assert outcome == ["frame", [0, 0], [], []], reader
            assert [r[:2] for r in positional[0]["records"]] == [["call", reader]]
        # the same answer, records and lines, call after call
        for calls in [positional, *keyword_forms]:
            assert calls == [positional[0]] * 3, reader
