"""The demo a new user runs first (make demo): its report, its graph file and
its made-up-data run."""
import re
import shutil
import subprocess
from pathlib import Path

import pytest

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"


@pytest.fixture(scope="module")
def demo(py, tmp_path_factory):
    out = tmp_path_factory.mktemp("demo-out")
    return py(DEMO, {"DEMO_OUT": str(out)}, check=False, timeout=300), out


def test_demo_exits_cleanly(demo):
    proc, _ = demo
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_report_shows_how_the_derived_columns_were_computed(demo):
    text = demo[0].stdout
    assert "'-- targets --'" in text and "'-- column-centric operations --'" in text
    # the model's target is the derived column net, itself derived from total
    assert re.search(r"'\d+: net = total \* discount\.rsub\(1\)'", text)
    assert re.search(r"'\d+: total = price \* qty'", text)
    assert re.search(r"\d+: table:\d+ = table:\d+\.merge\('customer_id', table:\d+\)", text)


def test_dependency_graph_is_written_as_dot(demo):
    proc, out = demo
    dot = out / "analysis.dot"
    assert f"dependency graph: {dot}" in proc.stdout
    text = dot.read_text()
    assert text.startswith("digraph Dependency {") and "function:merge" in text
    if shutil.which("dot"):
        parsed = subprocess.run(["dot", "-Tsvg", str(dot)], capture_output=True, text=True)
        assert parsed.returncode == 0, parsed.stderr
        assert (out / "analysis.svg").exists()


def test_made_up_data_run_completes_and_records(demo):
    text = demo[0].stdout
    figures = re.search(r"== figures: (\d+) records; (\d+) columns assigned by the program \(net, total\); "
                        r"(\d+) columns in the report; [\d.]+ s ==", text)
    assert figures and int(figures.group(1)) > 20 and int(figures.group(2)) == 2
    # the report's columns are those the column-centric section lists
    assert int(figures.group(3)) == len(re.findall(r"^ ?\{?'column:\w+': \[", text, re.M))
    made_up = re.search(r"recorded: (\d+) records; calls: (.*)", text)
    assert made_up and int(made_up.group(1)) > 10
    assert "read_csv" in made_up.group(2) and "merge" in made_up.group(2)
    assert "exit status 0" in text
