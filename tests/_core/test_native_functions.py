"""Native functions defined by a parameter table (checked through functions
the modules define that way): real signatures, names, binding, keyword calls
and the interpreter's argument errors."""
import inspect
import json

import pytest

from zut_instr import dependency as dep
from zut_instr import env2kg, misc, tape_func, zut_import


@pytest.mark.parametrize("f, text", [
    (dep.Dependency.add, "(self, s, d, l=None)"),
    (dep.Dependency().add, "(s, d, l=None)"),
    (dep.reset_pc, "(val, pc=0)"),
    (dep.uniqnode, "(label='node')"),
    (dep.TraceInterpreter.exec_call, "(self, func, icols, ocols, iobjs, oobjs, frames, pc)"),
    (dep.add_get, "(dep, cname, obj, tblobj, pc)"),
    (dep.TraceInterpreter.expand_param, "(param, /)"),
    (dep.Env.dump_json, "(self, **kwargs)"),
    (env2kg.Env2Kg.make_val, "(self, key, val, pc, bindings, prefix='')"),
    (tape_func.FuncDefs.call, "(self, name, /, *args, **kwargs)"),
    (zut_import.zut_import, "(name, globals=None, locals=None, fromlist=(), level=0)"),
    (misc.remove_prefix, "(text, prefix)"),
])
def test_signature(f, text):
    assert str(inspect.signature(f)) == text


def test_names_binding_and_routine():
    f = dep.Env.items
    assert (f.__name__, f.__qualname__, f.__module__) == ("items", "Env.items", "zut_instr.dependency")
    assert f.__doc__ == "\n        yields pairs of key and the set of values\n        "
    assert inspect.isroutine(f) and inspect.isroutine(misc.remove_prefix)
    assert env2kg.complement_ccmap(None).__qualname__ == "complement_ccmap.<locals>._ccmap"
    d = dep.Dependency()
    assert d.add.__self__ is d and d.add.__func__ is dep.Dependency.add
    dep.Dependency.add(d, "a", "b")  # the class attribute is the plain function
    assert d.has_edge("a", "b")


def test_keywords_defaults_and_rest_parameters():
    d = dep.Dependency()
    d.add(d="b", s="a")
    assert list(d.edges()) == [("a", "b", None)]
    assert dep.reset_pc(val=("function:f", (), 3), pc=5) == ("function:f", (), 5)
    assert dep.uniqnode().startswith("node:")
    e = dep.Env(False)
    e["column:a"] = ("function:f", (), 1)
    assert json.loads(e.dump_json(indent=1))["env"] == {"column:a": [["function:f", [], 1]]}
    fd = tape_func.FuncDefs()
    fd.add("k", lambda *a, **kw: (a, kw))
    # keywords named like the positional-only parameters reach the replacement
    assert fd.call("k", 1, name="n", self="s") == ((1,), {"name": "n", "self": "s"})


d = dep.Dependency()


@pytest.mark.parametrize("call, message", [
    (lambda: d.add("a"), "add() missing 1 required positional argument: 'd'"),
    (lambda: d.add(), "add() missing 2 required positional arguments: 's' and 'd'"),
    (lambda: dep.add_get(None, pc=1),
     "add_get() missing 3 required positional arguments: 'cname', 'obj', and 'tblobj'"),
    (lambda: d.add("a", "b", "l", "x"), "add() takes from 3 to 4 positional arguments but 5 were given"),
    (lambda: d.has_node("a", "b"), "has_node() takes 2 positional arguments but 3 were given"),
    (lambda: d.add("a", "b", bogus=1), "add() got an unexpected keyword argument 'bogus'"),
    (lambda: d.add("a", "b", s="x"), "add() got multiple values for argument 's'"),
    (lambda: dep.TraceInterpreter.expand_param(param={}),
     "expand_param() got some positional-only arguments passed as keyword arguments: 'param'"),
    (lambda: tape_func.FuncDefs().call(), "call() missing 1 required positional argument: 'name'"),
    (lambda: env2kg.complement_ccmap(None)(), "_ccmap() missing 1 required positional argument: 'c'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_errors_of_the_body_pass_unchanged():
    with pytest.raises(RuntimeError, match="cannot find the edge from a to b"):
        d.get_label("a", "b")
    with pytest.raises(ValueError, match="need more than 2 values to unpack"):
        dep.reset_pc(("function:f", ()))


def package_natives():
    """Every native function bound in a module of the package or in a class
    it defines (wrappers of other callables left out), among the modules whose
    import patches no library."""
    import importlib
    modules = ["zut_config", "zut_logging", "lambda_src", "tape_func", "tape", "zut_import", "dependency", "env2kg",
               "misc"]
    for name in modules:
        m = importlib.import_module("zut_instr." + name)
        for key, value in vars(m).items():
            members = [(key, value)]
            if isinstance(value, type) and value.__module__.startswith("zut_instr"):
                members += [(f"{key}.{a}", b) for a, b in vars(value).items()]
            for qualname, f in members:
                f = f.__func__ if isinstance(f, (staticmethod, classmethod)) else f
                if type(f) is type(misc.remove_prefix) and "__wrapped__" not in vars(f):
                    yield f"{name}.{qualname}", f


def test_every_native_carries_its_defaults_as_a_python_function():
    P = inspect.Parameter
    natives = dict(package_natives())
    assert len(natives) > 200
    wrong = {}
    for name, f in natives.items():
        params = inspect.signature(f).parameters.values()
        positional = tuple(p.default for p in params
                           if p.kind in (P.POSITIONAL_ONLY, P.POSITIONAL_OR_KEYWORD) and p.default is not P.empty)
        keyword = {p.name: p.default for p in params if p.kind is P.KEYWORD_ONLY and p.default is not P.empty}
        if (f.__defaults__, f.__kwdefaults__) != (positional or None, keyword or None):
            wrong[name] = (f.__defaults__, f.__kwdefaults__)
    assert not wrong
    assert (zut_import.zut_import.__defaults__, misc.remove_prefix.__defaults__) == ((None, None, (), 0), None)
