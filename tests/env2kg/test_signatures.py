"""The defaults of the module's functions, as their __defaults__ show them."""
import inspect

import pytest

from zut_instr import env2kg as k

DEFAULTS = {
    "Env2Kg.__init__": (None,) * 8,
    "Env2Kg.make_val": ("",),
    "Env2Kg.make_func": ("",),
    "Env2Kg.make_expr": (None, None),
    "Env2Kg.make_exprs": (None,),
    "complement_ccmap": (None,),
    "convert_to_new_format": (None,),
    "make_knowledge": (None,),
}

FUNCTIONS = ["expand_param", "split_pcmap", "default_repr_func", "default_repr_col", "default_repr_const",
             "default_repr_obj", "default_repr_table", "default_repr_file", "default_repr_param",
             "default_ignore_const_func", "split_input", "update_pc_info", "Env2Kg.__init__", "Env2Kg.make_val",
             "Env2Kg.make_func", "Env2Kg.make_expr", "Env2Kg.make_exprs", "extract_columns", "complement_ccmap",
             "add_concepts", "convert_to_new_format", "make_knowledge"]


def function(qualname):
    owner, _, name = qualname.rpartition(".")
    return getattr(getattr(k, owner) if owner else k, name)


@pytest.mark.parametrize("qualname", FUNCTIONS)
def test_defaults_of_every_function(qualname):
    f = function(qualname)
    assert f.__defaults__ == DEFAULTS.get(qualname) and f.__kwdefaults__ is None
    shown = tuple(p.default for p in inspect.signature(f).parameters.values() if p.default is not p.empty)
    assert shown == (f.__defaults__ or ())


def test_local_functions_have_no_defaults():
    ccmap = k.complement_ccmap(None)
    assert (ccmap.__defaults__, ccmap.__kwdefaults__) == (None, None)
