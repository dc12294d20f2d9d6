"""The one debug check of the kit, seen through the dependency module: debug
texts are built and logged exactly when the package logger would emit them,
and a stand-in logger module decides for itself."""
import logging
import types

import pytest

from zut_instr import dependency as dep
from zut_instr import zut_logging

LOGGER = "zut_instr.zut_logging"


@pytest.fixture
def logger(caplog):
    lg = logging.getLogger(LOGGER)
    old = lg.level, lg.disabled
    caplog.set_level(logging.DEBUG)  # the capture itself takes every level
    yield lg
    lg.setLevel(old[0])
    lg.disabled = old[1]
    logging.disable(logging.NOTSET)


def logged(caplog, lineno):
    """The debug lines of one line record."""
    caplog.clear()
    dep.TraceInterpreter().exec_line(lineno, 0)
    return [r.getMessage() for r in caplog.records if r.name == LOGGER]


def test_every_change_of_the_logger_takes_effect_at_once(logger, caplog):
    steps = [
        (lambda: logger.setLevel(logging.DEBUG), True),
        (lambda: None, True),  # an unchanged logger keeps its answer
        (lambda: logger.setLevel(logging.INFO), False),
        (lambda: logger.setLevel(logging.DEBUG), True),
        (lambda: setattr(logger, "disabled", True), False),
        (lambda: setattr(logger, "disabled", False), True),
        (lambda: logging.disable(logging.DEBUG), False),
        (lambda: logging.disable(logging.NOTSET), True),
        (lambda: logging.getLogger().setLevel(logging.WARNING), True),  # its own level holds
    ]
    for i, (change, on) in enumerate(steps):
        change()
        assert logged(caplog, i) == ([f"lineno: {i}"] if on else []), i


def test_a_replaced_logger_is_read(logger, caplog, monkeypatch):
    logger.setLevel(logging.DEBUG)
    assert logged(caplog, 1) == ["lineno: 1"]
    quiet = logging.getLogger("zut_test.quiet")
    quiet.setLevel(logging.WARNING)
    monkeypatch.setattr(zut_logging, "logger", quiet)
    assert logged(caplog, 2) == []


@pytest.mark.parametrize("stand_in", [
    types.SimpleNamespace(),                             # no logger
    types.SimpleNamespace(logger=object()),              # a logger without isEnabledFor
])
def test_a_stand_in_without_a_logger_decides_itself(monkeypatch, stand_in):
    seen = []
    stand_in.debug = seen.append
    monkeypatch.setattr(dep, "logging", stand_in)
    dep.TraceInterpreter().exec_line(7, 0)
    assert seen == ["lineno: 7"]
