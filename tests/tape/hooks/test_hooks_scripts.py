"""Hand-written rewritten scripts run in a fresh interpreter."""
import json


from hooks_helpers import script


def run_analysis(py, tmp_path, env):
    proc = py(script("rewritten_analysis.py"), env, cwd=tmp_path, args=["trace.txt"])
    summary = json.loads(proc.stdout.strip().splitlines()[-1])
    lines = (tmp_path / "trace.txt").read_text().splitlines()
    records = [json.loads(line) for line in lines if line.startswith("[")]
    return summary, lines, records


def test_rewritten_script_records_and_recovers(py, tmp_path):
    summary, lines, records = run_analysis(py, tmp_path, {"ZUT_TRACK_CALL_BY_INSTR": "1"})
    assert summary == {"outcome": "script.clean([10 20 30 40])", "ok": True,
                       "total": [20, 40, 60, 80], "last": 4}
    assert records[0][0] == "meta" and records[0][1]["loc"] == 14
    gets = [(r[1], r[2]["type"]) for r in records if r[0] == "get"]
    assert ("price", "<class 'pandas.core.series.Series'>") in gets
    # the anonymous values of the column keep its name
    assert ("price", "<class 'numpy.ndarray'>") in gets
    (mul,) = [r for r in records if r[0] == "call" and r[1] == "mul"]
    assert mul[2]["left"] in ("price", "values") and "right" in mul[4]
    # the loop: one line record for the loop, then per element its own
    assert sum(r == ["line", 5, 0] for r in records) == 5
    assert [line for line in lines if line.startswith("onexception")] == [
        "onexception in _zut_call: ValueError('bad row')", "onexception in zut_call: ValueError('bad row')"]
    assert all(r[-1] == 0 for r in records)   # no hook advances the counter


def test_rewritten_script_without_tracking_writes_no_call_records(py, tmp_path):
    _, _, records = run_analysis(py, tmp_path, {})
    assert not [r for r in records if r[0] == "call"]


def test_rewritten_script_without_recovery_sees_its_own_failure(py, tmp_path):
    summary, lines, _ = run_analysis(py, tmp_path, {"ZUT_RECOVER_EXCEPTION": "0"})
    assert summary["outcome"] == "raised bad row"
    assert not [line for line in lines if line.startswith("onexception")]
