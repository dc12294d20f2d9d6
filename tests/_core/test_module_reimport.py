"""A module's functions keep working after the package's modules were dropped
from sys.modules and one was imported anew, as a clean-up between tests may
do: they read the globals of the module they were made in, which the
re-import leaves to the collector.  Each case runs in a child under the debug
allocator."""
import pytest

# module: (one of its functions that reads the module's globals, a call of it
# as `kept`, what the call gives)
CALLS = {
    "zut_config": ("_random_values", "len(kept(2))", "2"),
    "zut_logging": ("setLevel", "kept(10)", "None"),
    "zut_builtins": ("get_ipython", "type(kept()).__name__", "'DummyObject'"),
    "lambda_src": ("lambda_src", "kept(None)", "None"),
    "tape": ("dummy", "kept('d').name", "'d'"),
    "dependency": ("uniqnode", "kept()", "'node:0'"),
    "env2kg": ("default_repr_const", "kept('const:x')", "'x'"),
    "zut_numpy": ("check_args", "kept({'x': [1]}, None)", "True"),
    "zut_pandas": ("is_supported_obj", "kept(object())", "False"),
    "zut_sklearn": ("wrap_fit", "kept(__import__('types').ModuleType('m'))", "None"),
}

REIMPORT = """
import gc, importlib, sys
import zut_instr
kept = getattr(importlib.import_module("zut_instr.{module}"), "{function}")
for key in [k for k in sys.modules if k.startswith("zut_instr.")]:
    del sys.modules[key]
    vars(zut_instr).pop(key.rpartition(".")[2], None)
importlib.import_module("zut_instr.{module}")
gc.collect()
print(repr({call}))
"""


@pytest.mark.parametrize("module", sorted(CALLS))
def test_functions_of_a_module_imported_anew_read_their_globals(debug_py, module):
    function, call, expected = CALLS[module]
    assert debug_py(REIMPORT.format(module=module, function=function, call=call)) == expected
