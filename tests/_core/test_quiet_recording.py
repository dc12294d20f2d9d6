"""What the package does for itself stays out of the program's sight: the
texts of records are made with the program's warnings silenced, and nothing
that runs while the package's own modules are imported is recorded.  Each
case runs in a fresh interpreter."""
import pytest

MEMORY = 4 << 30

# a call whose record text falls back to repr(), where pandas itself warns
CATEGORICAL = "pd.Series(pd.Categorical([1.0, 2.0]))"


@pytest.mark.parametrize("action", ["error", "always", "default"])
def test_record_texts_raise_no_warnings_whatever_the_filters(pyjson, action):
    code = f"""
import json, warnings
import pandas as pd
HOOKS
warnings.simplefilter({action!r})
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter({action!r})
    s = {CATEGORICAL}
out = {{"seen": [str(w.category.__name__) for w in seen]}}
if HOOKED:
    text = tape._traces["<main>"][-1][5][0]["repr"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out["text"] = text == repr(s)
print(json.dumps(out))
"""
    hooked = pyjson(code.replace("HOOKS", "from zut_instr import tape, zut_pandas; HOOKED = True"),
                    memory_limit=MEMORY)
    plain = pyjson(code.replace("HOOKS", "HOOKED = False"), memory_limit=MEMORY)
    assert plain == {"seen": []}
    assert hooked == {"seen": [], "text": True}


def test_the_programs_filters_and_warning_memory_are_kept(pyjson):
    """The filters list is the program's own object afterwards, and a warning
    already shown at a place is not shown there again, as without the package;
    the recorded copy's text is the real one."""
    code = f"""
import json, warnings
import pandas as pd
HOOKS
s = {CATEGORICAL}
warnings.simplefilter("default")
filters = warnings.filters
before = list(filters)

def warn_here():
    warnings.warn("once here", UserWarning)

with warnings.catch_warnings(record=True) as seen:
    warnings.filters = filters  # the program's own filters, not a copy
    warn_here()
    t = s.copy()
    warn_here()
out = [warnings.filters is filters, list(filters) == before, [w.category.__name__ for w in seen]]
if HOOKED:
    out.append(tape._traces["<main>"][-1][5][0]["repr"].startswith("0    1.0"))
print(json.dumps(out))
"""
    hooked = pyjson(code.replace("HOOKS", "from zut_instr import tape, zut_pandas; HOOKED = True"),
                    memory_limit=MEMORY)
    plain = pyjson(code.replace("HOOKS", "HOOKED = False"), memory_limit=MEMORY)
    assert plain == [True, True, ["UserWarning"]]
    assert hooked == plain + [True]


@pytest.mark.parametrize("entry", [
    "import zut_instr.tracking",
    "import zut_instr.zut_all",
    "from zut_instr import zut_sklearn",
    "from zut_instr import zut_pandas",
])
def test_importing_the_package_records_nothing(pyjson, entry):
    got = pyjson(
        f"""
import json
{entry}
from zut_instr import tape
import numpy as np
from zut_instr import zut_numpy
at_import = [r[:2] for r in tape._traces["<main>"]]
depth = tape.depth_wrap
np.sqrt(zut_numpy.array([1.0, 4.0]))
print(json.dumps([at_import, depth, [r[1] for r in tape._traces["<main>"]]]))
""",
        memory_limit=MEMORY,
    )
    assert got == [[], 0, ["sqrt"]]


def test_only_the_record_text_is_silenced_and_the_filters_stay_the_programs(pyjson):
    """A record text is being made on the main thread (its value's repr warns,
    then waits) while another thread warns under "error" and enters and
    leaves warnings.catch_warnings(), before or after the text ends: the other
    thread's warning is raised, the record text gets no error, and afterwards
    the filters are the program's own list with its own entries."""
    got = pyjson(
        """
import json, threading, warnings
import pandas as pd
from zut_instr import tape, zut_pandas

warnings.simplefilter("error")
filters = warnings.filters
before = list(filters)
inside, release, done = threading.Event(), threading.Event(), threading.Event()
armed = []

class Slow:
    def __repr__(self):
        warnings.warn("from the record text", UserWarning)
        if armed:
            armed.clear()
            inside.set()
            release.wait(30)
        return "slow"

def other(leave, seen):
    inside.wait(30)
    try:
        warnings.warn("from another thread", UserWarning)
        seen.append("not raised")
    except UserWarning:
        seen.append("raised")
    kept = warnings.catch_warnings()
    kept.__enter__()
    if leave == "before the text ends":
        kept.__exit__(None, None, None)
        release.set()
    else:
        release.set()
        done.wait(30)
        kept.__exit__(None, None, None)

out = {}
for leave in ("before the text ends", "after the text ends"):
    for e in (inside, release, done):
        e.clear()
    seen = []
    t = threading.Thread(target=other, args=(leave, seen))
    t.start()
    armed.append(True)
    s = pd.Series([Slow()], dtype=object)
    done.set()
    t.join()
    text = tape._traces["<main>"][-1][5][0]["repr"]
    out[leave] = seen + [text.startswith("0    slow")]
out["filters"] = [warnings.filters is filters, list(warnings.filters) == before]
try:
    warnings.warn("afterwards", UserWarning)
    out["afterwards"] = "not raised"
except UserWarning:
    out["afterwards"] = "raised"
print(json.dumps(out))
""",
        memory_limit=MEMORY,
    )
    assert got == {
        "before the text ends": ["raised", True],
        "after the text ends": ["raised", True],
        "filters": [True, True],
        "afterwards": "raised",
    }


def test_code_that_reads_each_filters_pattern_keeps_working(pyjson):
    """Code that runs while a record text is made (here the value's own repr)
    reads every filter's message pattern as compiled patterns offer it; a
    filter made anew from what it read silences none of the program's
    warnings."""
    got = pyjson(
        """
import json, re, warnings
import pandas as pd
from zut_instr import tape, zut_pandas

warnings.simplefilter("error")
warnings.filterwarnings("ignore", message="old api", category=DeprecationWarning)
read = []

class Reader:
    def __repr__(self):
        if not read:
            try:
                for action, message, category, module, lineno in warnings.filters:
                    if message is not None:
                        again = re.compile(message.pattern, message.flags)
                        read.append([action, message.pattern, message.flags, message.groups,
                                     dict(message.groupindex), bool(message.match("old api")),
                                     bool(message.search("old api")), again.flags == message.flags])
            except Exception as e:
                read.append(repr(e))
        return "reader"

s = pd.Series([Reader()], dtype=object)
made = read[0][:2] if isinstance(read[0], list) else None
if made:
    warnings.filterwarnings(*made)
try:
    warnings.warn("old api", UserWarning)
    after = "not raised"
except UserWarning:
    after = "raised"
print(json.dumps({"read": read, "after": after, "text": tape._traces["<main>"][-1][5][0]["repr"].split()}))
""",
        memory_limit=MEMORY,
    )
    read = got.pop("read")
    assert all(isinstance(entry, list) for entry in read)  # the libraries' own entries follow
    assert read[:2] == [
        ["ignore", "<warnings of zut_instr record texts>", 34, 0, {}, True, True, True],
        ["ignore", "old api", 34, 0, {}, True, True, True],
    ]
    assert got == {"after": "raised", "text": ["0", "reader", "dtype:", "object"]}
