"""Cost of the call wrappers, as ratios measured in one run.

1. A trivial wrapped function called with the guard up (the pass-through path
   taken by every wrapped call made inside another one) vs the bare function.
2. A recorded call of a small pandas operation vs the bare operation, and the
   part of the recording spent outside repr() of the recorded objects.
"""
import timeit
import types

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


class Frame(pd.DataFrame):
    """A private subclass, so that the wrapper does not touch pandas itself."""

    @property
    def _constructor(self):
        return type(self)


class QuickFrame(pd.DataFrame):
    """The same with a constant repr(), to measure the recording without it."""

    @property
    def _constructor(self):
        return type(self)

    def __repr__(self):
        return "frame"


class PlainFrame(pd.DataFrame):
    """Wrapped without an action: the wrapper's own share (binding, hooks, counter)."""

    @property
    def _constructor(self):
        return type(self)

    def __repr__(self):
        return "frame"


def per_call(cls, number=3000, install=tape.wrap_call):
    df = cls({"a": [1, 2, 3], "b": [4.0, 5.0, 6.0]})
    bare = cls.head
    t_bare = best(lambda: bare(df, 2), number)
    t_repr = best(lambda: repr(bare(df, 2)), number) - t_bare
    install(cls, "head")
    t_rec = best(lambda: df.head(2), number)
    tape._traces["<main>"].clear()
    return t_rec, t_bare, t_repr


def recorded_call():
    t_rec, t_bare, t_repr = per_call(Frame, 300)
    print(f"(2) recorded df.head(2): {t_rec * 1e6:.1f} us vs bare {t_bare * 1e6:.1f} us "
          f"(ratio {t_rec / t_bare:.0f}); repr() of the result alone takes {t_repr * 1e6:.1f} us")
    q_rec, q_bare, q_repr = per_call(QuickFrame)
    outside = q_rec - q_bare - q_repr
    print(f"    with a constant repr(): recorded {q_rec * 1e6:.1f} us vs bare {q_bare * 1e6:.1f} us; "
          f"outside repr {outside * 1e6:.2f} us per record (goal < 5 us)")
    w_rec, w_bare, _ = per_call(PlainFrame, install=tape.wrap)
    print(f"    of which the wrapper without its record writer: {(w_rec - w_bare) * 1e6:.2f} us "
          f"(the rest is the record writer's: encoding, JSON text, trace push)")
    return outside


if __name__ == "__main__":
    pass_through()
    recorded_call()
