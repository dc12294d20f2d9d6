"""A wrapper pickles as a reference to the place it is installed at, and reads
(signature, documentation) as the callable it stands for.  Checked on modules
and classes of the test's own, wrapped by each of tape's installers."""
import copy
import inspect
import pickle
import pkgutil
import sys
import types

import pytest

from zut_instr import tape


def passing(orig, *args, **kwargs):
    return orig(*args, **kwargs)


# How each installer replaces the attribute `name` of `owner`.
INSTALLERS = {
    "wrap": lambda owner, name: tape.wrap(owner, name),
    "wrap_call": lambda owner, name: tape.wrap_call(owner, name),
    "register_func": lambda owner, name: tape.register_func(owner, name),
    "wrap, then register_func": lambda owner, name: (tape.wrap(owner, name), tape.register_func(owner, name)),
    "redefine": lambda owner, name: tape.redefine(owner, name, passing),
    "redefine, then register_func": lambda owner, name: (tape.redefine(owner, name, passing),
                                                         tape.register_func(owner, name)),
}


class Base:
    def method(self, x, k=0):
        """The base class's documentation."""
        return [x, k]


@pytest.fixture
def module(monkeypatch, request):
    """An importable module holding a function `f`, an alias `alias` of it, and
    a class `Sub` whose `method` inherits its documentation from `Base`."""
    name = "zut_pickle_case_" + str(abs(hash(request.node.nodeid)))
    m = types.ModuleType(name)

    def f(a, b=2):
        """f's documentation."""
        return a + b

    f.__module__, f.__qualname__ = name, "f"

    class Sub(Base):
        def method(self, x, k=0):
            return [x, k, "sub"]

    Sub.__module__, Sub.__qualname__ = name, "Sub"
    m.f, m.alias, m.Sub = f, f, Sub
    monkeypatch.setitem(sys.modules, name, m)
    return m


@pytest.mark.parametrize("install", INSTALLERS.values(), ids=INSTALLERS.keys())
def test_a_module_function_pickles_by_its_place_and_reads_as_the_function(module, install):
    orig = module.f
    install(module, "f")
    w = module.f
    assert w is not orig and type(w) is type(tape.wrap)
    assert w.__reduce__() == (pkgutil.resolve_name, (f"{module.__name__}:f",))
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(w, protocol)) is w
    assert copy.copy(w) is w and copy.deepcopy(w) is w
    assert str(inspect.signature(w)) == "(a, b=2)" and inspect.getdoc(w) == "f's documentation."
    assert not hasattr(w, "__objclass__")
    # where the place holds the plain function (a process without the package), that is what loads
    data = pickle.dumps(w)
    module.f = orig
    assert pickle.loads(data) is orig


@pytest.mark.parametrize("install", INSTALLERS.values(), ids=INSTALLERS.keys())
def test_a_method_pickles_by_its_class_and_finds_inherited_documentation(module, install):
    install(module.Sub, "method")
    w = module.Sub.__dict__["method"]
    assert w.__objclass__ is module.Sub
    assert w.__reduce__() == (pkgutil.resolve_name, (f"{module.__name__}:Sub.method",))
    assert pickle.loads(pickle.dumps(module.Sub.method)) is w
    assert str(inspect.signature(w)) == "(self, x, k=0)"
    if w.__name__ == "method":  # (a redefinition keeps its own name, under which its class has nothing)
        assert inspect.getdoc(w) == "The base class's documentation."
    assert module.Sub().method(1) == [1, 0, "sub"]


def test_an_alias_pickles_as_the_place_it_is_installed_at(module):
    # the function's own place still holds the unwrapped function
    tape.wrap(module, "alias")
    assert module.f is not module.alias
    assert module.alias.__reduce__()[1] == (f"{module.__name__}:alias",)
    assert pickle.loads(pickle.dumps(module.alias)) is module.alias


def test_the_inner_wrapper_of_a_chain_loads_as_what_its_place_holds(module):
    tape.wrap(module, "f")
    tape.register_func(module, "f")
    inner = module.f.__wrapped__
    assert type(inner) is type(module.f)
    assert pickle.loads(pickle.dumps(inner)) is module.f


def test_the_package_functions_pickle_by_their_names():
    for f in (tape.wrap, tape.register_func):
        assert pickle.loads(pickle.dumps(f)) is f


def plain_function_error(module, replace):
    """The error pickle gives for a plain function whose place `replace` changed."""
    def g():
        pass

    g.__module__, g.__qualname__ = module.__name__, "g"
    module.g = g
    replace(module, "g")
    with pytest.raises(Exception) as info:
        pickle.dumps(g)
    return info.type


@pytest.mark.parametrize("replace", [
    lambda m, name: setattr(m, name, len),
    lambda m, name: delattr(m, name),
], ids=["replaced", "removed"])
def test_a_wrapper_no_longer_at_its_place_fails_as_a_function_would(module, replace):
    """Where no place holds the wrapper or the function it stands for, it
    pickles as that function does, which fails here."""
    tape.wrap(module, "f")
    w = module.f
    replace(module, "f")
    with pytest.raises(pickle.PicklingError) as info:
        pickle.dumps(w)
    with pytest.raises(pickle.PicklingError) as plain:
        pickle.dumps(w.__wrapped__)
    assert str(info.value) == str(plain.value)
    assert plain_function_error(module, replace) is pickle.PicklingError


def test_a_wrapper_installed_nowhere_does_not_pickle():
    made = tape.try_one(passing)
    with pytest.raises(pickle.PicklingError, match="try_one.<locals>.composite_func"):
        pickle.dumps(made)


class Meta(type):
    raising = None

    def __getattribute__(cls, name):
        if name == "method" and Meta.raising is not None:
            raise Meta.raising
        return super().__getattribute__(name)


def test_a_failing_lookup_of_the_place_is_no_place_and_an_interrupt_passes(module):
    cls = Meta("Guarded", (), {"method": lambda self: 1, "__module__": module.__name__, "__qualname__": "Guarded"})
    module.Guarded = cls
    tape.wrap(cls, "method")
    w = cls.__dict__["method"]
    try:
        Meta.raising = RuntimeError("lookup fails")
        # no place: it pickles as the method it stands for, a local function,
        # which pickle refuses as it refuses that function
        with pytest.raises(AttributeError, match="Can't pickle local object"):
            pickle.dumps(w)
        Meta.raising = KeyboardInterrupt()
        with pytest.raises(KeyboardInterrupt):
            pickle.dumps(w)
    finally:
        Meta.raising = None
    assert pickle.loads(pickle.dumps(w)) is w
