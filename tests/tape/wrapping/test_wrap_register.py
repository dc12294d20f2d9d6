"""Result keeping, register_func and is_registered."""
import logging
import types

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape


@pytest.fixture
def limit():
    """Sets the keeping limit for one test and empties the kept list around it
    and at each setting (a patched pandas keeps the objects it makes)."""
    kept = vars(tape)["__resulting_objs"]
    saved = tape.get_max_resulting_objs()
    del kept[:]

    def set_limit(n):
        tape.set_max_resulting_objs(n)
        del kept[:]
        return kept

    yield set_limit
    tape.set_max_resulting_objs(saved)
    del kept[:]


def released(caplog):
    return [r.getMessage() for r in caplog.records if r.getMessage().startswith("release")]


def test_default_limit_keeps_everything(limit):
    df = pd.DataFrame()
    kept = limit(-1)
    assert tape.get_max_resulting_objs() == -1
    assert tape.keep_result(None) is None
    assert tape.keep_result(df) is df
    tape.keep_result(3)
    assert kept == [None, df, 3]


def test_zero_keeps_nothing(limit):
    kept = limit(0)
    s = pd.Series([1])
    assert tape.keep_result(s) is s
    assert kept == []


def test_positive_limit_keeps_series_and_arrays_and_releases_oldest(limit, caplog):
    s1, s2, a3, empty = pd.Series([1]), pd.Series([2]), np.arange(2), pd.DataFrame()
    kept = limit(2)
    with caplog.at_level(logging.INFO, logger="zut_instr.zut_logging"):
        for o in (s1, s2, a3):
            tape.keep_result(o)
        tape.keep_result(empty)
        tape.keep_result([1])
    assert kept == [s2, a3]
    assert released(caplog) == [f"release the object: {id(s1)}, 2"]


def test_lowered_limit_takes_effect_at_next_keep(limit, caplog):
    series = [pd.Series([i]) for i in range(5)]
    last = pd.Series([9])
    kept = limit(5)
    for s in series:
        tape.keep_result(s)
    tape.set_max_resulting_objs(1)
    assert len(kept) == 5
    with caplog.at_level(logging.INFO, logger="zut_instr.zut_logging"):
        tape.keep_result(last)
    assert kept == [last]
    assert released(caplog) == [f"release the object: {id(s)}, 1" for s in series]


class ChangeAtFirstLine(logging.Handler):
    """Collects the release lines; at the first one, runs `change`."""

    def __init__(self, change):
        super().__init__()
        self.change, self.lines = change, []

    def emit(self, record):
        if record.getMessage().startswith("release"):
            self.lines.append(record.getMessage())
            if len(self.lines) == 1:
                self.change()


# What a handler of the first release line does: (change, the results kept
# after (of the 10,003, oldest first), the limit each line after the first
# names, how many lines).
LIMIT_CHANGES = {
    "raises the limit": (lambda kept: tape.set_max_resulting_objs(1000), slice(-1000, None), "1000", 9003),
    "raises it above the count": (lambda kept: tape.set_max_resulting_objs(20000), slice(1, None), None, 1),
    "lowers it": (lambda kept: tape.set_max_resulting_objs(5), slice(-5, None), "5", 9998),
    # the results over the limit go with the list, as if still in it
    "empties the list (as another thread may)": (lambda kept: kept.clear(), slice(0, 0), None, 1),
    # the package releases all it would have released but the one taken, each
    # with its line; the one taken is the oldest in the list, which is the
    # oldest of the ten the limit leaves (the others are out already)
    "takes the oldest result": (lambda kept: kept.pop(0), [slice(9992, 9993), slice(9994, None)], "10", 9992),
}


@pytest.mark.parametrize("case", LIMIT_CHANGES)
def test_the_limit_is_read_anew_before_each_release(limit, case):
    """10,003 results, the limit lowered to 10: a handler of the release lines
    changes the limit or the list at the first line; the release follows the
    limit in force, each line names it, and each result the package releases
    has its line."""
    change, left, named, count = LIMIT_CHANGES[case]
    kept = limit(20000)
    arrays = [np.zeros(1) for _ in range(10002)]
    for a in arrays:
        tape.keep_result(a)
    handler = ChangeAtFirstLine(lambda: change(kept))
    logger = logging.getLogger("zut_instr.zut_logging")
    saved_level = logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    try:
        tape.set_max_resulting_objs(10)
        last = np.ones(1)
        tape.keep_result(last)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(saved_level)
    everything = arrays + [last]
    expected = [o for part in (left if isinstance(left, list) else [left]) for o in everything[part]]
    assert [id(o) for o in kept] == [id(o) for o in expected]
    assert handler.lines[0] == f"release the object: {id(arrays[0])}, 10"
    assert {line.rsplit(", ", 1)[1] for line in handler.lines[1:]} == ({named} if named else set())
    assert len(handler.lines) == count
    # one line per released result, none for a result still kept
    named_ids = [int(line.split(": ", 1)[1].split(",")[0]) for line in handler.lines]
    assert len(set(named_ids)) == count and not set(named_ids) & {id(o) for o in kept}


class KeepsOneWhenFreed(np.ndarray):
    """A result whose finalizer keeps another result (as a finalizer that
    makes a recorded call does)."""

    def __del__(self):
        tape.keep_result(np.full(1, 7.0))


def test_a_release_run_by_a_released_result_s_finalizer_leaves_the_other_lines(limit, caplog):
    """The first released result's finalizer keeps one more result, which
    releases the oldest one left in the list; the release under way goes on
    and writes a line for each result it releases."""
    kept = limit(20000)
    arrays = [np.zeros(1).view(KeepsOneWhenFreed)] + [np.zeros(1) for _ in range(99)]
    ids = [id(a) for a in arrays]
    for a in arrays:
        tape.keep_result(a)
    del a, arrays
    tape.set_max_resulting_objs(10)
    last = np.ones(1)
    with caplog.at_level(logging.INFO, logger="zut_instr.zut_logging"):
        tape.keep_result(last)
    lines = released(caplog)
    # 101 results over 10: 91 released by the release under way, one by the finalizer's
    assert sorted(lines) == sorted(f"release the object: {i}, 10" for i in ids[:92])
    assert len(kept) == 10 and [id(o) for o in kept[:8]] == ids[92:] and kept[8] is last
    assert kept[9].tolist() == [7.0]


def make_module():
    m = types.ModuleType("m")

    def f(x, k=0):
        return [x, k]

    m.f = f
    return m


def test_register_function(limit):
    kept = limit(-1)
    m = make_module()
    orig = m.f
    tape.register_func(m, "f")
    assert m.f.__qualname__ == "f" and m.f.__orig__registered__ is orig
    assert not hasattr(m.f, "__orig__func__")
    res = m.f(1, k=2)
    assert res == [1, 2] and kept[-1] is res
    assert tape.is_registered(m, "f")


def test_register_over_wrap_copies_the_marker(limit):
    m = make_module()
    orig = m.f
    tape.wrap(m, "f")
    wrapper = m.f
    tape.register_func(m, "f")
    assert m.f.__orig__func__ is orig and m.f.__orig__registered__ is wrapper
    tape.depth_wrap += 1  # pass-through: no recording machinery involved
    try:
        assert m.f(3) == [3, 0]
    finally:
        tape.depth_wrap -= 1


def test_registered_method_and_property(limit):
    kept = limit(-1)

    class C:
        def m(self, x):
            return (self, x)

        @property
        def p(self):
            return ("p", self)

        @p.setter
        def p(self, v):
            self.v = v

    fget = C.__dict__["p"].fget
    tape.register_func(C, "m")
    tape.register_func(C, "p")
    c = C()
    assert c.m(5) == (c, 5) and kept[-1] == (c, 5)
    assert c.p == ("p", c) and kept[-1] == ("p", c)
    c.p = 4
    assert c.v == 4
    assert C.__dict__["p"].fget.__orig__registered__ is fget
    assert tape.is_registered(C, "m")
    assert not tape.is_registered(C, "p")  # a property is no routine


def test_is_registered_negative_cases():
    m = make_module()
    assert not tape.is_registered(m, "missing")
    assert not tape.is_registered(m, "f")
    tape.wrap(m, "f")
    assert not tape.is_registered(m, "f")

    class Raising:
        def __getattr__(self, name):
            raise RuntimeError("any failure")

    assert not tape.is_registered(Raising(), "x")
    with pytest.raises(TypeError, match="attribute name must be string"):
        tape.is_registered(m, 3)
    with pytest.raises(AttributeError):
        tape.register_func(m, "missing")


def test_exception_passes_through_registration_and_nothing_is_kept(limit):
    kept = limit(-1)
    m = types.ModuleType("m")

    def boom():
        raise ValueError("x")

    m.boom = boom
    tape.register_func(m, "boom")
    with pytest.raises(ValueError):
        m.boom()
    assert kept == []


def test_lowering_the_limit_costs_what_it_releases(pyjson):
    """Releasing n kept results costs time in proportion to n: after 50,000
    recorded reads, lowering the limit and keeping one more result takes far
    less than the reads took (each release's line is the previous test's)."""
    got = pyjson("""
import json, time
import zut_instr.tracking as tracking
import pandas as pd
from zut_instr import tape

kept = vars(tape)["__resulting_objs"]
df = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0, 5.0]})
with tracking.start():
    start = time.perf_counter()
    for i in range(50000):
        df.loc[i % 5, "a"]
    reads = time.perf_counter() - start
    before = len(kept)
    start = time.perf_counter()
    tape.set_max_resulting_objs(10)
    tape.keep_result(pd.Series([1.0]))
    release = time.perf_counter() - start
print(json.dumps([before, len(kept), release / reads]))
""", timeout=600)
    before, after, ratio = got
    assert before > 200000 and after == 10
    assert ratio < 0.5, ratio


def test_no_kept_result_outlives_clear_trace_after_a_slice_check(pyjson, tmp_path):
    """The slice check holds a few kept results of its own (those it compares
    to tell whether the list changed): clear_trace() lets go of them too."""
    path = tmp_path / "w.csv"
    path.write_text("a,b\n1,2\n3,4\n")
    got = pyjson(f"""
import gc, json, weakref
import zut_instr.tracking as tracking
import numpy as np
import pandas as pd
from zut_instr import tape

tr = tracking.start()
kept = vars(tape)["__resulting_objs"]
df = pd.DataFrame({{"a": [1.0, 2.0, 3.0]}})
for i in range(5):
    df.loc[i % 3, "a"]
s = pd.read_csv({str(path)!r})["a"]
s[0] = 5.0  # pandas asks whether the column's frame is alive
refs = [weakref.ref(o) for o in kept if type(o).__weakrefoffset__ and not isinstance(o, type)]
del df, s
tape.clear_trace()
gc.collect()
print(json.dumps([len(refs), [r() is None for r in refs].count(False)]))
""")
    assert got[0] > 5 and got[1] == 0


@pytest.mark.parametrize("leave", ["the limit releases them", "tape.clear_trace()", "del kept[:]", "kept.clear()",
                                   "kept[:] = []"])
def test_a_result_that_leaves_the_kept_results_is_freed_without_a_later_check(pyjson, tmp_path, leave):
    """The slice check compares kept results to tell whether the list
    changed, but keeps none alive: once the limit or clear_trace() releases
    them, or the program empties the list in place, the results it dropped
    are freed, with no check in between."""
    path = tmp_path / "w.csv"
    path.write_text("a,b\n1,2\n3,4\n")
    got = pyjson(f"""
import gc, json, weakref
import zut_instr.tracking as tracking
import numpy as np
import pandas as pd
from zut_instr import tape

tr = tracking.start()
kept = vars(tape)["__resulting_objs"]
leave = {leave!r}
if leave == "the limit releases them":
    tape.set_max_resulting_objs(3)
# the frame is held, but by no name of a running frame: pandas' question
# whether it is alive comes to the check (under a limit, no frame is kept)
held = [pd.read_csv({str(path)!r})]
s = held[0]["a"]
last = s * 2
s[0] = 5.0
refs = [weakref.ref(o) for o in kept if type(o).__weakrefoffset__ and not isinstance(o, type)]
del s, last, held
if leave == "the limit releases them":
    for i in range(5):
        tape.keep_result(np.zeros(1))  # (no pandas call, so no check)
else:
    exec(leave)
gc.collect()
print(json.dumps([len(refs), [r() is None for r in refs].count(False)]))
""")
    assert got[0] >= 2 and got[1] == 0


def test_a_kept_result_freed_by_the_slice_check_may_run_code_that_checks_again(pyjson, tmp_path):
    """Kept results that the slice check compared (the first and the last
    in the list) carry finalizers that assign to a slice, which is another
    check.  The program empties the kept results, or clear_trace() does:
    the finalizers run as the list is emptied, so their checks find the list
    the index mirrors emptied under it.  Nothing breaks, every finalizer
    ran, and none is left waiting for the check to let go of its result."""
    path = tmp_path / "w.csv"
    path.write_text("a,b\n1,2\n3,4\n5,6\n")
    got = pyjson(f"""
import gc, json, weakref
import zut_instr.tracking as tracking
import numpy as np
import pandas as pd
from zut_instr import tape

tr = tracking.start()
pd.set_option("mode.chained_assignment", "raise")
kept = vars(tape)["__resulting_objs"]
calls = []

def check_again():
    s = pd.read_csv({str(path)!r})["a"]
    s[0] = 7.0
    calls.append(1)

finalizers = []
for _ in range(30):
    df = pd.read_csv({str(path)!r})
    for i in range(5):
        df.loc[i % 3, "a"]
    s = pd.read_csv({str(path)!r})["a"]
    s[0] = 5.0
    finalizers.extend(weakref.finalize(o, check_again) for o in (kept[0], kept[-1])
                      if type(o).__weakrefoffset__ and not isinstance(o, type))
    del df, s
    del kept[:]
    s = pd.read_csv({str(path)!r})["a"]
    s[0] = 6.0
    gc.collect()
tape.clear_trace()
gc.collect()
print(json.dumps([len(finalizers), len(calls), sum(f.alive for f in finalizers)]))
""", memory_limit=4 << 30)
    made, ran, alive = got
    assert (made, ran, alive) == (made, made, 0) and made >= 30
