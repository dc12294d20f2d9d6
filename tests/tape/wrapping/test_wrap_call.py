"""wrap_op, wrap_call and monitor_call."""

import pandas as pd
import pytest

from zut_instr import tape, zut_config
from wrap_helpers import module_with


def add(a, b=2):
    return a + b


def boom(a, b=0):
    raise ValueError("boom")


class TestWrapOp:
    def test_refused_record(self, recording):
        m = module_with(add=add)
        tape.wrap_op(m, "add", tapename="t", check_args=lambda ad, r: False, mkret=lambda ad, r: r * 100)
        pc = tape._pc
        assert m.add(1) == 3
        assert recording.lines() == [] and tape._pc == pc + 1

    def test_accepted_record(self, recording):
        m = module_with(add=add)
        tape.wrap_op(m, "add", tapename="t", mkret=lambda ad, r: r * 100)
        pc = tape._pc
        assert m.add(1, b=4) == 500
        (rec,) = recording.records()
        assert rec[:4] == ["call", "t", {}, []]
        assert list(rec[4]) == ["a", "b"] and rec[4]["b"]["repr"] == "4"
        assert [o["repr"] for o in rec[5]] == ["500"] and rec[7] == pc

    def test_names(self, recording):
        m = module_with()
        tape.wrap_op(m, add, tapename="")
        m.add(1)
        assert recording.records()[0][1] == "add"
        with pytest.raises(AttributeError):
            tape.wrap_op(module_with(add=add), "add")

    def test_argnames_reach_builders(self, recording):
        import numpy as np

        seen = []
        m = module_with(neg=np.negative)
        tape.wrap_op(m, "neg", tapename="neg", argnames=["x"], mkargdic=lambda ad: (seen.append(list(ad)), ad)[1])
        m.neg(1)
        assert seen == [["x"]] and list(recording.records()[0][4]) == ["x"]


class TestWrapCall:
    def test_defaults(self, recording):
        m = module_with(named=lambda: pd.Series([1], name="col"))
        tape.wrap_call(m, "named")
        m.named()
        (rec,) = recording.records()
        assert rec[:5] == ["call", "named", {}, [], {}]
        assert rec[5][0]["column_name"] == "col"

    def test_use_name_false_and_tapename(self, recording):
        m = module_with(named=lambda: pd.Series([1], name="col"))
        tape.wrap_call(m, "named", use_name=False, tapename="")
        m.named()
        (rec,) = recording.records()
        assert rec[1] == "" and "column_name" not in rec[5][0]

    def test_selected_inputs(self, recording):
        m = module_with(add=add)
        tape.wrap_call(m, "add", ios=["a", "b"], ics=["b"])
        named = pd.Series([1], name="s")
        recording.clear()
        m.add(named)
        (rec,) = recording.records()
        assert list(rec[4]) == ["a"] and rec[2] == {}

    def test_builders_and_their_failure(self, recording):
        calls = []
        m = module_with(add=add)
        tape.wrap_call(
            m, "add",
            mkics=lambda ad, ics: (calls.append("ics"), [])[1],
            mkocs=lambda res: (calls.append("ocs"), [])[1],
            mkios=lambda ad, ios: (calls.append("ios"), ["a"])[1],
            mkoos=lambda ad, res: (calls.append("oos"), [res, res])[1],
        )
        m.add(1)
        assert calls == ["ics", "ocs", "ios", "oos"] and len(recording.records()[0][5]) == 2
        m2 = module_with(add=add)
        tape.wrap_call(m2, "add", mkocs=lambda ad, res: [])
        pc = tape._pc
        with pytest.raises(TypeError):
            m2.add(1)
        assert tape._pc == pc and len(recording.records()) == 1

    @pytest.mark.parametrize(
        "at_install, at_call, default_value, mkret, expected",
        [
            (True, True, 3, lambda ad, r: r * 2, 6),
            (True, True, 0, lambda ad, r: r * 2, 0),
            (True, True, None, None, None),
            (True, False, 3, None, "raises"),
            (False, True, 3, None, "raises"),
        ],
    )
    def test_recovery(self, recording, monkeypatch, at_install, at_call, default_value, mkret, expected):
        monkeypatch.setattr(zut_config, "ZUT_RECOVER_EXCEPTION", at_install)
        m = module_with(boom=boom)
        tape.wrap_call(m, "boom", default_value=default_value, mkret=mkret)
        monkeypatch.setattr(zut_config, "ZUT_RECOVER_EXCEPTION", at_call)
        pc = tape._pc
        if expected == "raises":
            with pytest.raises(ValueError):
                m.boom(1)
            assert recording.lines() == [] and tape._pc == pc
        else:
            assert m.boom(1) == expected
            (rec,) = recording.records()
            assert rec[5][0]["repr"] == repr(expected) and tape._pc == pc + 1
            assert recording.texts() == ["onexception in call_orig_func: ValueError('boom')"]

    def test_mkerr_arguments(self, recording, monkeypatch):
        monkeypatch.setattr(zut_config, "ZUT_RECOVER_EXCEPTION", True)
        seen = []
        m = module_with(boom=boom)
        tape.wrap_call(m, "boom", mkerr=lambda ad, exc, func, *a, **k: (seen.append((ad, exc, func, a, k)), "sub")[1])
        assert m.boom(1, b=2) == "sub"
        ad, exc, func, a, k = seen[0]
        assert ad == {"a": 1, "b": 2} and isinstance(exc, ValueError) and func is boom
        assert a == (1,) and k == {"b": 2}

    def test_missing_attribute(self):
        with pytest.raises(AttributeError):
            tape.wrap_call(module_with(), "missing")


def test_monitor_call(recording):
    m = module_with(add=add)
    tape.monitor_call(m, "add")
    m.add(1, b=2)
    (rec,) = recording.records()
    assert rec[2] == {} and rec[3] == [] and list(rec[4]) == ["a", "b"]
