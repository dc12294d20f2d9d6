"""Tracking mode over frames whose column labels cannot be hashed: the program
runs as without tracking, and every answer of the tracker is given, with such
a label read as the text the recorder writes for a label it cannot write."""
import json

import pytest

PROGRAM = """
import json, re, sys
import zut_instr.tracking as tracking
import pandas as pd

class HashRaises:
    def __hash__(self):
        raise ValueError("no hash")

LABELS = {"list": ["a", "b"], "dict": {"a": 1}, "set": {"a"}, "tuple of a list": ("t", ["x"]),
          "hash raises": HashRaises()}

def run(label):
    with tracking.start() as tr:
        df = pd.DataFrame([[1.0, 1], [None, 2]])
        df.columns = pd.Index([label, "k"], dtype=object)
        filled = df.fillna(0)
        doubled = filled["k"] * 2
        kept = filled.dropna()
    env = tr.get_env()
    found = tr.encode_object([df, kept, doubled])
    lines = []
    tracking.print_result(tr, raw_targets=[kept, doubled], print=lines.append)
    exprs = tr.format_exprs(["column:k"], tr.make_exprs())
    columns = sorted({repr(cols) for pairs in env.table_info.values() for cols, _ in pairs})
    # Object ids, and the numbers print_result gives tables by them, differ from run to run.
    report = re.sub(r"(table|object):\\d+", r"\\1:N", repr(lines[2:]))
    return {"labels": len(env.keys()), "found": len(found), "report": report, "exprs": len(exprs),
            "columns": columns, "frame": [kept.shape, doubled.tolist()]}

label = LABELS[sys.argv[1]]
print(json.dumps({"odd": run(label), "text": run(sys.argv[2])}))
"""


@pytest.mark.parametrize("kind, text", [
    ("list", "<unrepresentable: TypeError>"),
    ("dict", "<unrepresentable: TypeError>"),
    ("set", "<unrepresentable: TypeError>"),
    ("tuple of a list", "<unrepresentable: TypeError>"),
    ("hash raises", "<unrepresentable: ValueError>"),
])
def test_a_label_that_cannot_be_hashed_hides_nothing_of_the_report(py, kind, text):
    proc = py(PROGRAM, args=(kind, text))
    got = json.loads(proc.stdout.strip().splitlines()[-1])
    assert proc.stderr == "" and len(proc.stdout.strip().splitlines()) == 1
    odd, plain = got["odd"], got["text"]
    assert odd["columns"] == sorted([repr((0, 1)), repr((text, "k"))])
    assert odd["found"] == 3 and odd["exprs"] >= 1
    # The same answers as for a program whose label is that text itself.
    assert odd == plain
