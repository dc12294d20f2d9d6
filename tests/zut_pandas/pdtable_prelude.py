# Shared code text for the registration-table tests: run in a fresh interpreter.
PRELUDE = """
import json
import numpy as np
import pandas as pd
from zut_instr import tape, zut_pandas as zp
T = tape._traces["<main>"]
def records():
    return [r for r in T if r[0] == "call"]
def names():
    return [r[1] for r in records()]
def clear():
    T.clear()
"""
