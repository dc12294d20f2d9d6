"""The README's examples, taken from README.md as they stand, run and show what
their comments say."""
import json
import re
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"

ORDERS = "price,qty\n1.5,2\n2.0,3\n4.0,1\n"

# Runs the code blocks given as arguments, one after the other in one namespace,
# and prints, for each block, the source, the comment and the repr() of the value
# of every expression statement.
SHOW_EXPRESSIONS = r'''
import ast, json, sys
ns = {}
shown = []
for code in sys.argv[1:]:
    lines = code.splitlines()
    values = []
    for node in ast.parse(code).body:
        if isinstance(node, ast.Expr):
            value = eval(compile(ast.Expression(node.value), "<README>", "eval"), ns)
            comment = lines[node.lineno - 1].partition("#")[2].strip()
            values.append([ast.get_source_segment(code, node), comment, repr(value)])
        else:
            exec(compile(ast.Module([node], []), "<README>", "exec"), ns)
    shown.append(values)
print(json.dumps(shown))
'''


def python_block(after, containing=""):
    """The first ```python block of the README that follows the text `after`
    and holds the text `containing`."""
    text = README.read_text()
    start = text.index(after)
    for block in re.findall(r"^```python\n(.*?)^```", text[start:], re.S | re.M):
        if containing in block:
            return block
    raise AssertionError(f"no python block after {after!r} holding {containing!r} in {README}")


@pytest.fixture
def orders_dir(tmp_path):
    """A working directory holding the orders.csv the examples read."""
    (tmp_path / "orders.csv").write_text(ORDERS)
    return tmp_path


def section(report, heading):
    """The printed report's text under one heading, up to the next heading."""
    after = report.split(f"'-- {heading} --'", 1)[1]
    return after.split("'-- ", 1)[0]


def test_first_example_prints_the_lineage_of_the_computed_column(py, orders_dir):
    report = py(python_block("## Entry modules"), cwd=orders_dir).stdout
    columns = section(report, "column-centric operations")
    assert "'column:total'" in columns and "total = price * qty" in columns, report
    # the inputs of total, each traced back to the file
    for name in ("price", "qty"):
        assert f"'column:{name}'" in columns and f"{name} = table:0[{name}]" in columns, report
    assert "read_csv('orders.csv')" in columns, report
    assert "read_csv('orders.csv')" in section(report, "row-level operations & operations returning tables)")


def test_interpreting_the_pandas_example_shows_the_computed_label(pyjson, orders_dir):
    recording = python_block("Recording a pandas program", "zut_pandas")
    interpreting = python_block("Interpreting a trace")
    shown_recording, shown_interpreting = pyjson(SHOW_EXPRESSIONS, cwd=orders_dir,
                                                 args=(recording, interpreting))
    labels = {src: value for src, _, value in shown_interpreting}
    asked = [src for src in labels if src.startswith("env[")]
    assert asked, shown_interpreting
    for src in asked:
        value = labels[src]
        assert value != "None", f"{src} gives None"
        assert "'column:price'" in value and "'column:qty'" in value, value
        # list(env) names the label it asks for
        assert re.search(r'env\["(.*)"\]', src).group(1) in labels["list(env)"]
    # the value the recording example shows in its comment, its record counter aside
    shown = [(comment, value) for src, comment, value in shown_recording if src.startswith("env[")]
    assert shown, shown_recording
    for comment, value in shown:
        assert re.sub(r"\d+\)\}$", "pc)}", value) == comment
