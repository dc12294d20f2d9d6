"""Recovery absorbs only the Exception family: KeyboardInterrupt, SystemExit
and every other BaseException raised inside a hook reach the program.  The
interrupt is raised where a timer's would land, inside code the hook runs."""
import pytest

from zut_instr import tape


class Stop(BaseException):
    pass


RAISED = [KeyboardInterrupt, SystemExit, Stop]


def test_constructor_hook_lets_interrupts_through(pyjson):
    # The hook tests the plotting names of a new frame against its columns
    # (Index.__contains__), then puts proxies in their place.
    got = pyjson("""
        import json
        import pandas as pd
        from zut_instr import tape, zut_pandas

        class Stop(BaseException):
            pass

        contains = pd.Index.__contains__
        out = {}
        for exc in (KeyboardInterrupt, SystemExit, Stop, ValueError):
            def raising(self, key, exc=exc):
                if key == "plot":
                    raise exc("timer")
                return contains(self, key)
            pd.Index.__contains__ = raising
            try:
                df = pd.DataFrame({"a": [1.0]})
                out[exc.__name__] = ["absorbed", tape.is_proxy(df.__dict__.get("plot"))]
            except BaseException as e:
                out[exc.__name__] = ["raised", type(e).__name__]
            finally:
                pd.Index.__contains__ = contains
        print(json.dumps(out))
    """, memory_limit=3 << 30)
    assert got == {"KeyboardInterrupt": ["raised", "KeyboardInterrupt"], "SystemExit": ["raised", "SystemExit"],
                   "Stop": ["raised", "Stop"], "ValueError": ["absorbed", True]}


def class_raising_once(exc):
    """An object whose __class__ raises `exc` at its first read only, as an
    interrupt arrives once."""
    state = {"armed": True}

    def cls(self):
        if state["armed"]:
            state["armed"] = False
            raise exc("timer")
        return type(self)

    return type("Once", (), {"__class__": property(cls)})()


@pytest.mark.parametrize("exc", RAISED)
def test_proxy_lets_interrupts_through(exc):
    # proxy() first asks whether its object is already a substitute
    with pytest.raises(exc):
        tape.proxy(class_raising_once(exc))


def test_proxy_absorbs_exceptions_of_that_test():
    assert tape.is_proxy(tape.proxy(class_raising_once(ValueError)))


def test_argument_expansion_lets_interrupts_through(pyjson):
    # expand_as_params asks first whether the argument is a one-shot iterator
    got = pyjson("""
        import json
        from zut_instr import zut_pandas

        class Stop(BaseException):
            pass

        def once(exc):
            state = {"armed": True}
            def it(self):
                if state["armed"]:
                    state["armed"] = False
                    raise exc("timer")
                return iter([1.0, 2.0])
            return type("Once", (), {"__iter__": it})()

        out = {}
        for exc in (KeyboardInterrupt, SystemExit, Stop, ValueError):
            try:
                r = zut_pandas.expand_as_params(once(exc), "x")
                out[exc.__name__] = ["absorbed", sorted(r)]
            except BaseException as e:
                out[exc.__name__] = ["raised", type(e).__name__]
        print(json.dumps(out))
    """, memory_limit=3 << 30)
    assert got["KeyboardInterrupt"] == ["raised", "KeyboardInterrupt"]
    assert got["SystemExit"] == ["raised", "SystemExit"] and got["Stop"] == ["raised", "Stop"]
    assert got["ValueError"][0] == "absorbed"


# ---- every hook ------------------------------------------------------------
#
# Each case runs one hook in a fresh interpreter four times, with an object
# whose special method raises KeyboardInterrupt, SystemExit, a BaseException of
# the program's own, and (the control) ValueError.  The first three must reach
# the caller unchanged; the control shows what an ordinary Exception still
# does there: "absorbed" when the hook goes on as before, else the name of
# the error that reaches the caller.

HARNESS = """
import json


class Stop(BaseException):
    pass


class Armed:
    # The error the objects below raise, while one is set.
    error = None


class Hostile:
    # A key that stands in front of the entry `name` of a dict: the same hash,
    # and a comparison that raises the armed error.
    def __init__(self, name):
        self.h = hash(name)

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        if Armed.error:
            raise Armed.error("timer")
        return self is other


def plant(d, name):
    value = d.pop(name)
    d[Hostile(name)] = None
    d[name] = value


class Falsehood:
    # An object whose truth test raises the armed error.
    def __bool__(self):
        raise Armed.error("timer")


def raising_attr(attr):
    # A class whose instances raise the armed error when `attr` is read, and
    # have no other attribute of their own.
    def getattr_(self, name):
        if name == attr:
            raise Armed.error("timer")
        raise AttributeError(name)
    return type("Raising", (), {"__getattr__": getattr_, "__call__": lambda self, *a, **k: 1})

%s

out = {}
for exc in (KeyboardInterrupt, SystemExit, Stop, ValueError):
    Armed.error = exc
    try:
        run()
        out[exc.__name__] = "absorbed"
    except BaseException as e:
        out[exc.__name__] = type(e).__name__
    finally:
        Armed.error = None
print(json.dumps(out))
"""

HOOK_CASES = {
    # zut_attr's conversion to text asks whether the value has astype
    "attribute conversion": ("""
from zut_instr import tape
def run():
    tape.zut_attr(raising_attr("astype")(), "str")
""", "absorbed"),
    "registration wrapper": ("""
import types
from zut_instr import tape
def run():
    tape.register_func(types.SimpleNamespace(f=raising_attr("__orig__func__")()), "f")
""", "absorbed"),
    "registration test": ("""
import types
from zut_instr import tape
Routine = raising_attr("__orig__registered__")
Routine.__get__ = lambda self, obj, owner=None: self  # a method descriptor: a routine to inspect
def run():
    tape.is_registered(types.SimpleNamespace(f=Routine()), "f")
""", "absorbed"),
    # the binding of a class call follows its __init__ to the function behind it
    "class binding": ("""
from zut_instr import tape
Init = raising_attr("__func__")
Init.__get__ = lambda self, obj, owner=None: (lambda *a, **k: None)
def run():
    tape.bind_args(type("C", (), {"__init__": Init()}), 1)
""", "absorbed"),
    "fit method discovery": ("""
import types
from zut_instr import zut_sklearn
models = types.ModuleType("models")
class Meta(type):
    def __getattr__(cls, name):
        if name == "fit":
            raise Armed.error("timer")
        raise AttributeError(name)
def run():
    models.Model = Meta("Model", (), {})
    list(zut_sklearn.find_func(models, ["fit"]))
""", "absorbed"),
    # an object that is no pattern is compiled, as ever: a TypeError
    "parameter query": ("""
from zut_instr import zut_tracking as zt
def run():
    list(zt.Tracking(trace=[["line", 1, 0]]).get_params(pattern=raising_attr("match")()))
""", "TypeError"),
    "argument names": ("""
from zut_instr import tape
def run():
    tape.split_args_kwargs(Falsehood())
""", "ValueError"),
    "argument name entries": ("""
from zut_instr import tape
class Name:
    def startswith(self, prefix):
        return Falsehood()
def run():
    tape.split_args_kwargs([Name()])
""", "ValueError"),
    "argument dictionary update": ("""
from zut_instr import tape
def run():
    tape.update_argdic({}, Falsehood(), None)
""", "ValueError"),
    # the display name of a substitute asks whether it is a mock
    "display name of a substitute": ("""
import types, unittest.mock
from zut_instr import tape
class Meta(type):
    def __instancecheck__(cls, obj):
        raise Armed.error("timer")
tape._mock = types.SimpleNamespace(Mock=unittest.mock.Mock, MagicMock=unittest.mock.MagicMock,
                                   NonCallableMock=Meta("NonCallableMock", (), {}))
def run():
    tape.default_name(tape.proxy(5, "p"))
""", "ValueError"),
    "display name by class": ("""
from zut_instr import tape
class Name:
    def startswith(self, prefix):
        return Falsehood()
class Odd:
    __class__ = property(lambda self: tape.proxy(5, Name()))
def run():
    tape.default_name(Odd())
""", "ValueError"),
    "run timeout setting": ("""
from zut_instr import zut_builtins, zut_config
zut_config.ZUT_INSTR_TIMEOUT = Falsehood()
def run():
    zut_builtins.define_globals({})
""", "ValueError"),
    # the hooks read their module's globals (here pd) at each call
    "module global of a library hook": ("""
import pandas as pd
from zut_instr import zut_pandas
plant(vars(zut_pandas), "pd")
def run():
    pd.DataFrame({"a": [1.0]})
""", "ValueError"),
    "substitute test of proxy()": ("""
from zut_instr import tape
plant(vars(tape), "DummyObject")
def run():
    tape.proxy(5, "p")
""", "ValueError"),
    "proxy attribute": ("""
from zut_instr import tape
p = tape.proxy([1, 2], "p")
plant(vars(p), "obj")
def run():
    p.missing
""", "ValueError"),
    "recorded array result": ("""
import numpy as np
from zut_instr import zut_numpy
plant(vars(zut_numpy), "ndarray")
a = np.array([1.0, 2.0])
def run():
    np.sin(a)
""", "ValueError"),
}


@pytest.mark.parametrize("case", sorted(HOOK_CASES))
def test_every_hook_lets_interrupts_through(pyjson, case):
    code, control = HOOK_CASES[case]
    got = pyjson(HARNESS % code, memory_limit=3 << 30)
    assert got == {"KeyboardInterrupt": "KeyboardInterrupt", "SystemExit": "SystemExit", "Stop": "Stop",
                   "ValueError": control}


# The package's native callables keep their attributes in a dict of their own.
CALLABLE_CASES = {
    "isinstance": ("__class__", "f.__class__ = int", "isinstance(f, str)"),
    "hash": ("__wrapped__", "f.__wrapped__ = len", "hash(f)"),
    "signature": ("__signature__", "import inspect; f.__signature__ = inspect.signature(len)", "f.__signature__"),
    "class deletion": ("__class__", "f.__class__ = int", "del f.__class__"),
}


@pytest.mark.parametrize("case", sorted(CALLABLE_CASES))
def test_native_callable_attributes_let_interrupts_through(pyjson, case):
    name, setup, use = CALLABLE_CASES[case]
    code = f"""
from zut_instr import tape
f = tape.try_one(len)
{setup}
plant(vars(f), {name!r})
def run():
    {use}
"""
    got = pyjson(HARNESS % code, memory_limit=3 << 30)
    assert got == {"KeyboardInterrupt": "KeyboardInterrupt", "SystemExit": "SystemExit", "Stop": "Stop",
                   "ValueError": "ValueError"}


def test_trace_record_check_reads_the_stored_items(pyjson):
    # A record of a list subclass is checked by what it holds: its own __len__
    # neither turns an interrupt into the check's TypeError nor makes the check
    # read past the items it has.
    got = pyjson("""
        import json
        from zut_instr import zut_tracking as zt

        class Stop(BaseException):
            pass

        def outcome(record):
            try:
                zt.Tracking(trace=[record]).make_env()
                return "interpreted"
            except BaseException as e:
                return type(e).__name__ + (": empty" if "is an empty" in str(e) else "")

        out = {}
        for exc in (KeyboardInterrupt, SystemExit, Stop):
            def raising(self, exc=exc):
                raise exc("timer")
            out[exc.__name__] = outcome(type("Record", (list,), {"__len__": raising})(["line", 1, 0]))
        out["overstated"] = outcome(type("Record", (list,), {"__len__": lambda self: 3})())
        print(json.dumps(out))
    """, memory_limit=3 << 30)
    assert got == {"KeyboardInterrupt": "interpreted", "SystemExit": "interpreted", "Stop": "interpreted",
                   "overstated": "TypeError: empty"}
