"""A display keeps its own thread unrecorded and nothing else: the program's
calls on other threads are recorded as without the display, whichever of the
two ends first.  Each case runs in a fresh interpreter."""
import pytest

MEMORY = 4 << 30


@pytest.mark.parametrize("first", ["the display", "the recorded call"])
def test_a_call_made_while_another_thread_displays_is_recorded(pyjson, first):
    """Thread A shows a frame whose cell's text waits and calls pandas; the
    main thread meanwhile runs d.apply(cb), whose callback calls pandas too.
    Only apply is recorded, whether the display or the call ends first."""
    got = pyjson(
        f"""
import json, threading
import pandas as pd
from zut_instr import tape, zut_pandas

T = tape._traces["<main>"]
shown, display_may_end, display_ended, call_ended = (threading.Event() for _ in range(4))
armed = []

class Slow:
    def __repr__(self):
        if armed:
            armed.clear()
            pd.Series([1.0]).abs()          # inside the display: not recorded
            shown.set()
            display_may_end.wait(30)
            pd.Series([2.0]).abs()          # the display goes on, maybe after apply ended
        return "slow"

shown_frame = pd.DataFrame({{"a": [Slow()]}})
d = pd.DataFrame({{"x": [1.0, 2.0]}})

def cb(col):
    pd.Series([3.0]).abs()                   # inside apply: not recorded
    if {first!r} == "the display":
        display_may_end.set()
        display_ended.wait(30)
        pd.Series([4.0]).abs()               # inside apply, after the display ended
    return col

def show():
    repr(shown_frame)
    display_ended.set()

T.clear()
armed.append(True)
a = threading.Thread(target=show)
a.start()
shown.wait(30)
d.apply(cb)
display_may_end.set()
a.join()
print(json.dumps([[r[1] for r in T if r[0] == "call"], tape.depth_wrap]))
""",
        memory_limit=MEMORY,
    )
    assert got == [["apply"], 0]


def test_a_thread_that_keeps_displaying_changes_nothing_of_the_programs_records(pyjson):
    """A thread prints a frame over and over while the main thread works: the
    main thread's records are those of the same work without that thread."""
    code = """
import io, json, sys, threading
import numpy as np
import pandas as pd
from zut_instr import tape, zut_pandas

sys.setswitchinterval(1e-5)
T = tape._traces["<main>"]
shown = pd.DataFrame({"a": np.arange(200), "b": np.arange(200.0), "s": ["x"] * 200})
stop = threading.Event()

def show():
    out = io.StringIO()
    while not stop.is_set():
        print(shown, file=out)
        shown._repr_html_()

T.clear()
if DISPLAY:
    t = threading.Thread(target=show)
    t.start()
d = pd.DataFrame({"x": np.arange(50.0), "k": np.arange(50) % 3})
for i in range(150):
    e = d["x"] * 2 + i
    f = d.apply(lambda c: c.abs())
    g = e.fillna(0).abs()
if DISPLAY:
    stop.set()
    t.join()
print(json.dumps([[r[1] for r in T if r[0] == "call"], tape.depth_wrap]))
"""
    with_display = pyjson(code.replace("DISPLAY", "True"), memory_limit=MEMORY)
    without = pyjson(code.replace("DISPLAY", "False"), memory_limit=MEMORY)
    assert len(without[0]) > 600
    assert with_display == without
