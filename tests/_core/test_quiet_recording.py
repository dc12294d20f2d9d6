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
