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
