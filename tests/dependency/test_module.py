from zut_instr import dependency as dep
from zut_instr import zut_config, zut_logging

OWN_NAMES = [
    "itertools", "json", "re", "pformat", "zut_config", "logging",
    "symbol_yield", "symbol_set", "special_symbols",
    "CONST_TYPES", "TABLE_TYPES", "FILE_TYPES", "objlabel", "collabel", "oplabel",
    "derived_from_column", "collect_column_exprs", "reset_pc", "remove_recursion",
    "remove_duplicates", "shrink_exprs", "Env", "TraceInterpreter",
]


def test_names_are_bound_in_order_with_trace_interpreter_last():
    names = [n for n in vars(dep) if not n.startswith("__")]
    assert [n for n in names if n in OWN_NAMES] == OWN_NAMES
    assert names[-1] == "TraceInterpreter"
    assert not hasattr(dep, "__all__")
    assert not hasattr(dep, "expand_param")


def test_constants_and_imports():
    assert dep.symbol_yield == "<-" and dep.symbol_set == "<<-"
    assert list(dep.special_symbols.items()) == [("yield", "<-"), ("set", "<<-")]
    assert dep.logging is zut_logging
    assert dep.zut_config is zut_config
    import itertools, json, pprint, re  # noqa: E401
    assert (dep.itertools, dep.json, dep.re, dep.pformat) == (itertools, json, re, pprint.pformat)


def test_classes_are_plain_python_classes():
    for cls in (dep.Env, dep.TraceInterpreter):
        assert cls.__bases__ == (object,)
        assert type(cls) is type
        assert cls.__module__ == "zut_instr.dependency"
    for name in ("objlabel", "collabel", "oplabel", "reset_pc", "remove_recursion"):
        assert getattr(dep, name).__module__ == "zut_instr.dependency"


def _first_import_error(py, module):
    code = f"""
        import os, sys
        try:
            import {module}
        except Exception as e:
            print(type(e).__name__)
        print("zut_instr.dependency" in sys.modules, "zut_instr.zut_config" in sys.modules)
        del os.environ["ZUT_MAX_NUM_PARAMS"]
        import zut_instr.dependency as d
        print(d.TraceInterpreter.__name__)
    """
    return py(code, {"ZUT_MAX_NUM_PARAMS": "abc"}).stdout


def test_failing_settings_import_passes_through_unchanged_and_retry_succeeds(py):
    # The settings module's own failure reaches the importer of dependency
    # unchanged, nothing stays loaded, and a later import runs the set-up again.
    out = _first_import_error(py, "zut_instr.dependency").split()
    assert out == [_first_import_error(py, "zut_instr.zut_config").split()[0], "False", "False", "TraceInterpreter"]
    assert out[0] == "ValueError"
