import pytest

from zut_instr import tape, zut_config


@pytest.fixture
def hooks_rec(recording, monkeypatch):
    """A recording for the script hooks: besides the fresh output and trace, an
    empty column registry and the hooks' settings at their defaults."""
    saved = {name: dict(getattr(tape, name)) for name in ("_cobj_to_names", "_name_to_cobjs")}
    for name in saved:
        getattr(tape, name).clear()
    for setting, value in (("ZUT_COLUMN_INFERENCE", True), ("ZUT_RECOVER_EXCEPTION", True),
                           ("ZUT_TRACK_CALL_BY_INSTR", False), ("ZUT_ATTR_CONV", 1), ("ZUT_DEBUG", False)):
        monkeypatch.setattr(zut_config, setting, value)
    monkeypatch.setattr(tape, "inference_min_length", 3)
    monkeypatch.setattr(tape, "inference_min_ratio", 0.1)
    try:
        yield recording
    finally:
        for name, content in saved.items():
            getattr(tape, name).clear()
            getattr(tape, name).update(content)
