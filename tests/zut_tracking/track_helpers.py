"""Records, entries and Env snapshots for the tracking tests."""

DF = "<class 'pandas.core.frame.DataFrame'>"
SERIES = "<class 'pandas.core.series.Series'>"


def enc(type_text, id_, repr_="x", **extra):
    """An encoded object as the recording side writes it."""
    return {"type": type_text, "repr": repr_, "id": id_, **extra}


def call(fname, ics, ocs, pc, ios=None, oos=None):
    """A call record: column names in (`ics`, a dict) and out (`ocs`, a list)."""
    return ["call", fname, ics, ocs, ios or {}, oos or [], None, pc]


def column_program(n, start_pc=0):
    """n call records, each deriving column cI from column cI-1."""
    return [call("f%d" % i, {"x": "c%d" % i}, ["c%d" % (i + 1)], start_pc + i) for i in range(n)]


def entry(output, expr="{input[x]}", inputs=(), pcs=(), params=None):
    """An expression entry as make_exprs gives it (one metadata record)."""
    inputs = list(inputs)
    params = list(params) if params is not None else ["k%d" % i for i in range(len(inputs))]
    return {"expr": expr, "param": params, "input": inputs, "output": output, "metadata": ({"pc": list(pcs)},)}


def env_state(env):
    """What an Env holds, comparable between two Envs."""
    return {
        "env": {k: set(v) for k, v in env.env.items()},
        "history": list(env.lenv),
        "metadata": dict(env.metadata),
        "value_metadata": {k: set(map(repr, v)) for k, v in env.value_metadata.items()},
        "table_info": {k: set(map(repr, v)) for k, v in env.table_info.items()},
    }


class _LazyModule:
    """zut_tracking, imported at its first use: importing it patches pandas,
    numpy and the learners, which must not happen while the test modules of
    other packages are only being collected."""

    def __getattr__(self, name):
        if name.startswith(("_", "pytest")):  # what collection looks for
            raise AttributeError(name)
        from zut_instr import zut_tracking
        return getattr(zut_tracking, name)


zt = _LazyModule()
