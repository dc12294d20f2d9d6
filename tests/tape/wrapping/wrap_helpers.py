"""Helpers shared by the call-wrapping tests of tape."""
import types


def module_with(**funcs):
    m = types.ModuleType("m")
    for name, f in funcs.items():
        setattr(m, name, f)
    return m
