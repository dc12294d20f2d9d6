"""Cost of the call wrappers, as ratios measured in one run.

1. A trivial wrapped function called with the guard up (the pass-through path
   taken by every wrapped call made inside another one) vs the bare function;
   the same inside a display (3, the path of every call pandas or numpy makes
   to build the text of a frame or an array).
2. A recorded call of a small pandas operation vs the bare operation, and the
   part of the recording spent outside repr() of the recorded objects (with no
   trace output registered, as a tracked run has none, and with one).
"""
import io
import timeit
import types

import numpy as np
import pandas as pd

from zut_instr import tape


def best(stmt, number, repeat=7):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def trivial(x):
    return x


def pass_through():
    m = types.ModuleType("m")
    m.f = trivial
    tape.wrap_call(m, "f")
    wrapped = m.f
    n = 200_000
    best(lambda: trivial(1), n, repeat=2)  # warm-up
    tape.depth_wrap = 1
    try:
        t_wrapped = best(lambda: wrapped(1), n)
    finally:
        tape.depth_wrap = 0
    t_bare = best(lambda: trivial(1), n)
    ratio = t_wrapped / t_bare
    print(f"(1) guard up: wrapped {t_wrapped * 1e9:.0f} ns, bare {t_bare * 1e9:.0f} ns, "
          f"ratio {ratio:.2f} (goal <= 1.5)")

    return ratio


def frame_class(name, own_repr):
    """A private subclass, so that the wrapper does not touch pandas itself;
    with own_repr its repr() is a constant, to measure the recording without it."""
    ns = {"_constructor": property(lambda self: type(self))}
    if own_repr:
        ns["__repr__"] = lambda self: "frame"
    return type(name, (pd.DataFrame,), ns)


def clear():
    """Empties the trace and releases the objects kept for its ids (which
    clear_trace() does only while no output is open)."""
    outputs = dict(tape.output)
    tape.output.clear()
    tape.clear_trace()
    tape.output.update(outputs)


def interleaved(cases, number, rounds=15):
    """Best time per call of each case; the cases take turns, so that a slow
    moment of the machine weighs on all of them alike."""
    best_of = {name: float("inf") for name in cases}
    for _ in range(rounds):
        for name, stmt in cases.items():
            clear()
            best_of[name] = min(best_of[name], timeit.timeit(stmt, number=number) / number)
    clear()
    return best_of


def recorded_call():
    data = {"a": [1, 2, 3], "b": [4.0, 5.0, 6.0]}
    Frame, Quick, Plain, Bare = (frame_class(n, r) for n, r in
                                 (("Frame", False), ("Quick", True), ("Plain", True), ("Bare", True)))
    tape.wrap_call(Frame, "head")
    tape.wrap_call(Quick, "head")
    tape.wrap(Plain, "head")  # without an action: the wrapper's own share (binding, hooks, counter)
    frame, quick, plain, bare = Frame(data), Quick(data), Plain(data), Bare(data)
    t = interleaved({"frame": lambda: frame.head(2), "frame bare": lambda: Frame.__zut__orig__head(frame, 2),
                     "frame repr": lambda: repr(Frame.__zut__orig__head(frame, 2))}, 200, rounds=5)
    print(f"(2) recorded df.head(2): {t['frame'] * 1e6:.1f} us vs bare {t['frame bare'] * 1e6:.1f} us "
          f"(ratio {t['frame'] / t['frame bare']:.0f}); repr() of the result alone takes "
          f"{(t['frame repr'] - t['frame bare']) * 1e6:.1f} us")
    t = interleaved({"bare": lambda: bare.head(2), "repr": lambda: repr(bare.head(2)),
                     "quick": lambda: quick.head(2), "plain": lambda: plain.head(2)}, 2000)
    outside = t["quick"] - t["repr"]
    print(f"    with a constant repr(): recorded {t['quick'] * 1e6:.1f} us vs bare {t['bare'] * 1e6:.1f} us; "
          f"outside repr {outside * 1e6:.2f} us per record (goal < 5 us)")
    print(f"    of which the wrapper without its record writer: {(t['plain'] - t['bare']) * 1e6:.2f} us "
          f"(the rest is the record writer's: encoding, trace push)")
    tape.output["bench"] = io.StringIO()
    try:
        t = interleaved({"repr": lambda: repr(bare.head(2)), "quick": lambda: quick.head(2)}, 2000)
    finally:
        del tape.output["bench"]
    print(f"    with a trace output registered (JSON text written): outside repr "
          f"{(t['quick'] - t['repr']) * 1e6:.2f} us per record")
    return outside


def display_pass_through():
    """Last, since importing zut_numpy patches numpy: an array cell's text
    times the calls, while repr() of its array runs them with the display
    guard up."""
    from zut_instr import zut_numpy  # noqa: F401  (guards numpy's array texts)

    m = types.ModuleType("m")
    m.f = trivial
    tape.wrap_call(m, "f")
    wrapped = m.f
    n = 200_000
    timed = {}

    class Cell:
        def __repr__(self):
            if not timed:
                best(lambda: trivial(1), n, repeat=2)  # warm-up
                timed["wrapped"] = best(lambda: wrapped(1), n)
                timed["bare"] = best(lambda: trivial(1), n)
            return "cell"

    repr(np.array([Cell()], dtype=object))
    ratio = timed["wrapped"] / timed["bare"]
    print(f"(3) inside a display: wrapped {timed['wrapped'] * 1e9:.0f} ns, bare {timed['bare'] * 1e9:.0f} ns, "
          f"ratio {ratio:.2f} (goal <= 1.5)")
    return ratio


if __name__ == "__main__":
    pass_through()
    recorded_call()
    display_pass_through()
