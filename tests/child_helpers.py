"""Code shared by the preludes that tests run in fresh interpreters.

TRACE_READERS reads the child's main trace back (tape must be imported
first): `calls()` gives its call records, `names()` their names, `clear()`
empties it."""

TRACE_READERS = r'''
T = tape._traces["<main>"]

def calls():
    return [r for r in T if r[0] == "call"]

def names():
    return [r[1] for r in calls()]

def clear():
    T.clear()
'''
