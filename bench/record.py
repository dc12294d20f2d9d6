"""Cost of recording one call record, against json.dumps of the same record.

json.dumps(record, cls=ZUTJSONEncoder) is the least a recorder written in
Python pays per record: it must at least turn the finished record into its
JSON line.  Our write_call does all of the work (encoding every object,
building the record, pushing it into the traces, the JSON text) and should
cost less than that one json.dumps.

The repr() of pandas objects is the observed library's own cost, which any
recorder pays and which dwarfs everything else; the last line of each case
is the record's cost outside it (the same encodings with their text forms
given, plus dump).  Everything is measured in this one run.
"""
import json
import timeit

import numpy as np
import pandas as pd

from zut_instr import tape


def best(stmt, number):
    return min(timeit.repeat(stmt, number=number, repeat=7)) / number


class Discard:
    """A trace output that takes the lines and keeps nothing."""

    def write(self, text):
        pass


class Cheap:
    """An object whose repr costs next to nothing."""

    def __repr__(self):
        return "Cheap()"


def main():
    tape.output.clear()
    tape.output["bench"] = Discard()         # the JSON text is made and written, then dropped
    tape._traces.clear()
    tape._traces["<main>"] = tape.Trace(max_length=1000)

    left = pd.DataFrame({"k": [1, 2, 3], "v": [0.5, 1.5, 2.5]})
    right = pd.DataFrame({"k": [1, 2], "w": ["a", "b"]})
    out = left.merge(right, on="k")
    series = pd.Series([1.0, 2.0, np.nan], name="price")
    arr = np.arange(6).reshape(2, 3)

    cases = {
        "pandas objects": dict(
            ics={"on": "k"}, ocs=["k", "v", "w"], ios={"self": left, "right": right, "weights": series},
            oos=[out, arr], ios_repr={"self": repr(left), "right": repr(right)}),
        "cheap-repr objects": dict(
            ics={"on": "k", "by": ("a", 1)}, ocs=["k", "v", "w"],
            ios={"self": Cheap(), "right": Cheap(), "n": 3, "how": "inner"},
            oos=[Cheap(), 2.5], ios_repr={"self": "left frame"}),
    }

    print("bench/record.py: one recorded call record vs json.dumps of that record (the least a Python recorder pays)")
    n = 2000
    for name, kw in cases.items():
        tape.write_call("pandas.core.frame.DataFrame.merge", **kw)
        record = tape.trace()[-1]
        t_json = best(lambda: json.dumps(record, cls=tape.ZUTJSONEncoder), n)
        t_ours = best(lambda: tape.write_call("pandas.core.frame.DataFrame.merge", **kw), n)
        t_dump = best(lambda: tape.dump(record), n)
        objs = list(kw["ios"].values()) + list(kw["oos"])
        # The same encodings with their text forms given: the record's cost
        # outside the objects' own repr().
        t_enc = best(lambda: [tape.encobj(o, "text") for o in objs], n)
        print(f"  {name}:")
        print(f"    json.dumps of the finished record        {t_json * 1e6:9.2f} us")
        print(f"    write_call, whole record (incl. repr)    {t_ours * 1e6:9.2f} us   ratio {t_ours / t_json:6.2f}")
        print(f"    dump of the finished record              {t_dump * 1e6:9.2f} us   ratio {t_dump / t_json:6.2f}")
        print(f"    encodings + dump, outside repr()         {(t_enc + t_dump) * 1e6:9.2f} us   "
              f"ratio {(t_enc + t_dump) / t_json:6.2f}")


if __name__ == "__main__":
    main()
