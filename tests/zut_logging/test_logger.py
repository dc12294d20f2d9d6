import pytest

DUMP = """
import json, logging
records = []
class H(logging.Handler):
    def emit(self, r):
        records.append([r.name, r.levelname, r.getMessage(), r.args is None or r.args == ()])
logging.getLogger().addHandler(H())
logging.getLogger().setLevel(logging.INFO)
from zut_instr import zut_logging
print(json.dumps({"level": zut_logging.logger.level, "records": records}))
"""


def test_dump_lines_with_defaults(pyjson):
    got = pyjson(DUMP)
    assert got["level"] == 0  # left unset
    recs = got["records"]
    assert len(recs) == 28
    assert all(r[0] == "zut_instr.zut_logging" and r[1] == "INFO" and r[3] for r in recs)
    msgs = [r[2] for r in recs]
    assert msgs[0] == "!zut_instr configuration:"
    assert msgs[1] == "  ZUT_DEBUG=False"
    assert msgs[-1] == "  ZUT_MAX_NUM_PARAMS=64"
    for line in ("  ZUT_ATTR_CONV=1", "  ZUT_INSTR_TIMEOUT=None", "  ZUT_FIXED_SEED=True", "  ZUT_N_SAMPLES=10"):
        assert line in msgs


def test_dump_shows_values_unchanged(pyjson):
    msgs = [r[2] for r in pyjson(DUMP, {"ZUT_TRACE_OUTPUT": "-", "ZUT_LOGGING_LEVEL": "INFO"})["records"]]
    assert "  ZUT_TRACE_OUTPUT=-" in msgs
    assert "  ZUT_LOGGING_LEVEL=INFO" in msgs


def test_dump_shows_assignments_made_before_import(pyjson):
    got = pyjson(
        """
        import json, logging
        from zut_instr import zut_config
        zut_config.ZUT_RECOVER_EXCEPTION = False
        zut_config.ZUT_TRACE_OUTPUT = "100%"
        seen = []
        class H(logging.Handler):
            def emit(self, r): seen.append(r.getMessage())
        logging.getLogger("zut_instr").addHandler(H())
        logging.getLogger("zut_instr").setLevel(logging.INFO)
        from zut_instr import zut_logging
        print(json.dumps(seen))
        """
    )
    assert "  ZUT_RECOVER_EXCEPTION=False" in got
    assert "  ZUT_TRACE_OUTPUT=100%" in got


@pytest.mark.parametrize(
    "env, level",
    [
        ({}, 0),
        ({"ZUT_DEBUG": "1", "ZUT_LOGGING_LEVEL": "ERROR"}, 10),
        ({"DEBUG": "yes"}, 10),
        ({"ZUT_LOGGING_LEVEL": "WARNING"}, 30),
        ({"ZUT_LOGGING_LEVEL": ""}, 0),
    ],
)
def test_level_rules(pyjson, env, level):
    assert pyjson(DUMP, env)["level"] == level


@pytest.mark.parametrize("text", ["warning", "debug", "LOUD", "10"])
def test_unknown_level_fails_the_import_naming_the_setting(py, text):
    proc = py(
        """
        try:
            from zut_instr import zut_logging
        except ValueError as e:
            print("ValueError", e)
        """,
        {"ZUT_LOGGING_LEVEL": text},
    )
    assert proc.stdout.strip() == (
        f"ValueError ZUT_LOGGING_LEVEL={text!r}: expected a level name of the logging library: "
        "CRITICAL, FATAL, ERROR, WARN, WARNING, INFO, DEBUG, NOTSET")


def test_missing_listed_name_fails_the_import(py):
    proc = py(
        """
        from zut_instr import zut_config
        zut_config.ZUT_INSTR_CONFIG_VARS.append("ZUT_NOPE")
        try:
            from zut_instr import zut_logging
        except AttributeError as e:
            print("AttributeError", "ZUT_NOPE" in str(e))
        """
    )
    assert proc.stdout.strip() == "AttributeError True"


def test_forwarders(pyjson):
    got = pyjson(
        """
        import json, logging, warnings
        from zut_instr import zut_logging as zl
        out = []
        class H(logging.Handler):
            def emit(self, r): out.append([r.levelname, r.getMessage()])
        zl.logger.addHandler(H())
        zl.setLevel(logging.DEBUG)
        results = [
            zl.debug("a %s", 1), zl.info("b"), zl.warning("c"), zl.error("d"), zl.fatal("e"),
            zl.critical("f"), zl.log(logging.INFO, "g %s %s", 1, 2), zl.debug("100%"), zl.info(msg="kw"),
        ]
        with warnings.catch_warnings(record=True) as w:
            warnings.simplefilter("always")
            zl.warn("h")
        deprecation = [str(x.message) for x in w if x.category is DeprecationWarning]
        errors = []
        for call in (lambda: zl.debug("x", exc_info=True), lambda: zl.info(), lambda: zl.setLevel()):
            try:
                call()
            except TypeError:
                errors.append("TypeError")
        # the forwarders look the logger up at each call
        class Fake:
            def info(self, *a): out.append(["FAKE", a[0]])
        zl.logger = Fake()
        zl.info("redirected")
        print(json.dumps([results, out, deprecation, errors]))
        """
    )
    results, out, deprecation, errors = got
    assert results == [None] * 9
    assert out == [
        ["DEBUG", "a 1"], ["INFO", "b"], ["WARNING", "c"], ["ERROR", "d"], ["CRITICAL", "e"], ["CRITICAL", "f"],
        ["INFO", "g 1 2"], ["DEBUG", "100%"], ["INFO", "kw"], ["WARNING", "h"], ["FAKE", "redirected"],
    ]
    assert deprecation == ["The 'warn' method is deprecated, use 'warning' instead"]
    assert errors == ["TypeError"] * 3


def test_warn_deprecation_is_not_shown_to_a_main_script(py):
    proc = py(
        """
        import logging
        logging.basicConfig()
        from zut_instr import zut_logging
        zut_logging.warn("careful")
        """
    )
    assert "careful" in proc.stderr
    assert "DeprecationWarning" not in proc.stderr
