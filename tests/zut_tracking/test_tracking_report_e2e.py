"""End to end: the source lines of a pandas program, recorded line by line as
a rewritten script reports them, to the expression tree printed for one of its
output columns."""
import textwrap

SOURCE = """\
df = pd.DataFrame({"price": [1.0, 2.0, 4.0], "qty": [3, 4, 5]})
df["total"] = df["price"] * df["qty"]
df["discount"] = df["total"] * 0.1
df["net"] = df["total"] - df["discount"]
"""

RUNNER = """
    from zut_instr import zut_config
    zut_config.ZUT_RECOVER_EXCEPTION = False
    import json, re, sys
    from zut_instr import tape, zut_tracking as zt
    import pandas as pd

    path = sys.argv[1] if len(sys.argv) > 1 else %r
    ns = {"pd": pd}
    with zt.start() as tr:
        tape.zut_metadata(path, None)
        for lineno, line in enumerate(open(path).read().splitlines(), 1):
            tape.zut_lineno(lineno)
            exec(line, ns)

    def first_line(e):
        # the line where the output was first assigned, and its text
        found = sorted((m["lineno"], m["snippet"]) for m in e["metadata"] if "lineno" in m)
        return "    # %%d: %%s" %% found[0] if found else ""

    def with_source(e, level, n):
        return "  " * level + tr.format_expr(e, n, numbered=True, simple=True) + first_line(e)

    entries = tr.make_exprs(["column:net"])
    reports = [tr.format_exprs(["column:net"], entries, numbered=True, simple=True),
               tr.format_exprs(["column:net"], entries, formatter=with_source, compact=True)]
    print(json.dumps([[re.sub(r"table:[0-9]+", "table:T", l) for l in r] for r in reports]))
"""

TREE = """\
9: net = total - discount
  8: discount = table:T[discount]
    7: table:T = discount
    4: table:T = total
    0: table:T = pandas.core.frame.DataFrame.__init__(columns="['price', 'qty']")
  6: discount = total * 0.1
  5: total = table:T[total]
    4: table:T = total
    0: table:T = pandas.core.frame.DataFrame.__init__(columns="['price', 'qty']")
  3: total = price * qty
    2: qty = table:T[qty]
      0: table:T = pandas.core.frame.DataFrame.__init__(columns="['price', 'qty']")
    1: price = table:T[price]
      0: table:T = pandas.core.frame.DataFrame.__init__(columns="['price', 'qty']")
"""

# One history for the whole report: the table is taken up once, so the later
# column reads from it (and what only they lead to) are left out.
COMPACT_WITH_SOURCE = """\
6: net = total - discount    # 4: df["net"] = df["total"] - df["discount"]
  5: discount = table:T[discount]    # 3: df["discount"] = df["total"] * 0.1
    4: table:T = discount
    2: table:T = total
    0: table:T = pandas.core.frame.DataFrame.__init__(columns="['price', 'qty']")
  3: discount = total * 0.1    # 3: df["discount"] = df["total"] * 0.1
  1: total = price * qty    # 2: df["total"] = df["price"] * df["qty"]
"""


def test_expression_tree_of_one_output_column(tmp_path, pyjson):
    script = tmp_path / "script.py"
    script.write_text(SOURCE)
    tree, compact = pyjson(textwrap.dedent(RUNNER) % str(script), env={"PYTHONHASHSEED": "0"})
    assert "\n".join(tree) + "\n" == TREE
    assert "\n".join(compact) + "\n" == COMPACT_WITH_SOURCE
