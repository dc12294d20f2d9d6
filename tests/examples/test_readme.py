"""The README's examples, taken from README.md as they stand, run and show what
their comments say."""
import csv
import json
import re
import shutil
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"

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


def text_after(block):
    """The ```text block that follows the python block `block` in the README:
    what the README says that block prints."""
    text = README.read_text()
    rest = text[text.index(block) + len(block):]
    found = re.search(r"^```text\n(.*?)^```", rest, re.S | re.M)
    assert found, f"no text block after {block!r} in {README}"
    return found.group(1)


def without_ids(text):
    """Labels made of object ids, which differ from run to run, as one text."""
    return re.sub(r"\b(table|object):\d{6,}", r"\1:<id>", text)


@pytest.fixture
def clone_root(tmp_path):
    """A working directory laid out as the root of a clone: the example data
    the examples read, at the path they read it from."""
    data = tmp_path / "examples" / "data"
    data.mkdir(parents=True)
    shutil.copy(ROOT / "examples" / "data" / "orders.csv", data)
    return tmp_path


def section(report, heading):
    """The printed report's text under one heading, up to the next heading."""
    after = report.split(f"'-- {heading} --'", 1)[1]
    return after.split("'-- ", 1)[0]


def test_the_quick_start_prints_the_report_the_readme_shows(py, clone_root):
    block = python_block("## Quick start")
    report = py(block, cwd=clone_root).stdout
    assert without_ids(report) == without_ids(text_after(block))
    columns = section(report, "column-centric operations")
    assert "'column:total'" in columns and "total = price * qty" in columns, report
    # the inputs of total, each traced back to the file
    for name in ("price", "qty"):
        assert f"'column:{name}'" in columns and f"{name} = table:0[{name}]" in columns, report
    assert "read_csv('examples/data/orders.csv')" in columns, report
    assert "read_csv('examples/data/orders.csv')" in section(report, "row-level operations & operations returning tables)")


def test_interpreting_the_pandas_example_shows_the_computed_label(pyjson, clone_root):
    recording = python_block("Recording a pandas program", "zut_pandas")
    interpreting = python_block("Interpreting a trace")
    shown_recording, shown_interpreting = pyjson(SHOW_EXPRESSIONS, cwd=clone_root,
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


def test_the_pandas_example_records_every_row_of_the_file_it_reads_in_the_file_s_order(pyjson, clone_root):
    recording = python_block("Recording a pandas program", "zut_pandas")
    with open(clone_root / "examples" / "data" / "orders.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) > 10  # more rows than a reader samples
    asked = "df.index.tolist()\ndf['order_id'].tolist()\ndf['total'].tolist()\n"
    shown = pyjson(SHOW_EXPRESSIONS, cwd=clone_root, args=(recording, asked))[1]
    index, ids, totals = (eval(value) for _, _, value in shown)
    assert index == list(range(len(rows)))
    assert ids == [int(row["order_id"]) for row in rows]
    assert totals == [float(row["price"]) * int(row["qty"]) for row in rows]


def test_the_tracking_example_prints_the_tree_the_readme_shows(py):
    block = python_block("### Tracking", "zut_tracking")
    proc = py(SHOW_EXPRESSIONS, args=(block,))
    *printed, shown = proc.stdout.splitlines()
    assert without_ids("\n".join(printed) + "\n") == without_ids(text_after(block))
    values = {src: (comment, value) for src, comment, value in json.loads(shown)[0]}
    comment, value = values["tr.get_columns()"]
    assert eval(value) == eval(comment)


def anchor(heading):
    """The anchor a Markdown renderer gives a heading."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


@pytest.mark.parametrize("page", [README, ROOT / "docs" / "behaviour.md"], ids=lambda p: p.name)
def test_every_link_between_the_pages_lands_on_a_file_and_heading(page):
    links = re.findall(r"\]\(([^)\s]+)\)", page.read_text())
    assert links
    for link in links:
        if "://" in link:
            continue
        path, _, fragment = link.partition("#")
        target = (page.parent / path).resolve() if path else page
        assert target.is_file(), f"{page.name}: {link} names no file"
        if fragment:
            headings = re.findall(r"^#+ (.*)$", target.read_text(), re.M)
            assert fragment in {anchor(h) for h in headings}, f"{page.name}: {link} names no heading"
