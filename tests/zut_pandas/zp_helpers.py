"""Code run at the start of each fresh interpreter of the zut_pandas tests.

Both read the child's main trace back: `calls()` gives its call records,
`names()` their names, `clear()` empties it. PRELUDE also registers a text
output (`texts()` gives its lines that are not records, `clear()` empties it
too) and offers `install()`, which puts the readers, constructor, item and
accessor hooks in place unless the module's own start-up already did, so the
checks hold both ways."""

from child_helpers import TRACE_READERS

TRACE_PRELUDE = r'''
import io, json
import numpy as np
import pandas as pd
from zut_instr import tape, zut_config, zut_pandas as zp
''' + TRACE_READERS

PRELUDE = TRACE_PRELUDE + r'''
OUT = io.StringIO()
tape.add_output(OUT)
S, F = pd.core.series.Series, pd.core.frame.DataFrame

def clear():
    T.clear(); OUT.seek(0); OUT.truncate()

def texts():
    return [l for l in OUT.getvalue().splitlines() if not l.startswith("[")]

def install(readers=True):
    if readers:
        for name, exts in (("read_csv", ["csv"]), ("read_pickle", ["pkl"])):
            if not tape.is_registered(pd, name):
                zp.wrap_read(name, exts)
    zp.wrap_pd_call(pd.Series, "__init__")
    if "__zut__orig____setitem__" not in S.__dict__:
        zp.wrap_series_setitem()
    for acc, g in (("str", "__strs"), ("dt", "__dates"), ("cat", "__categories")):
        if not isinstance(S.__dict__[acc], property):
            zp.wrap_accessor(S, acc, (lambda g: lambda x: getattr(zp, g))(g))
    if not tape.is_registered(S, "__getitem__"):
        zp.wrap_series_getitem()
    for name, inst in (("__init__", zp.wrap_df_init), ("__getitem__", zp.wrap_df_getitem),
                       ("__setitem__", zp.wrap_df_setitem)):
        if not tape.is_registered(F, name):
            inst()
'''
