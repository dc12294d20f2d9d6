"""The start-up steps of the call-wrapping part of tape, in a fresh interpreter."""
import json


def test_state_after_import(py):
    out = py(
        """
        import json, multiprocessing as mp, os, unittest.mock
        from zut_instr import tape
        ops = ["eq", "ne", "lt", "le", "gt", "ge", "add", "radd", "mul", "rmul", "sub", "rsub",
               "div", "rdiv", "truediv", "rtruediv", "mod", "rmod", "pow", "rpow"]
        d, p = tape.dummy("d"), tape.proxy(1, "p")
        print(json.dumps({
            "max": vars(tape)["__max_resulting_objs"],
            "kept": vars(tape)["__resulting_objs"],
            "tables": [tape._orig_to_wrapper, tape._wrapper_to_orig],
            "markers": [tape.orig_func_attr_name, tape.reg_func_attr_name],
            "max_keys": tape.DummyObject.max_keys,
            "ops": all(f"__{o}__" in vars(c) for o in ops for c in (tape.DummyObject, tape.ProxyObject)),
            "distinct": len({id(vars(tape.DummyObject)[f"__{o}__"]) for o in ops}),
            "hash": [hash(d) == id(d) >> 4, hash(p) == id(p) >> 4],
            "mock": tape._mock is unittest.mock,
            "start": [mp.Process.start.__qualname__, os.fork.__qualname__],
            "bases": [c.__bases__ == (object,) for c in (tape.DummyObject, tape.ProxyObject)],
            "module": [tape.DummyObject.__module__, tape.ProxyObject.__module__],
        }))
        """
    ).stdout
    state = json.loads(out)
    assert state == {
        "max": -1,
        "kept": [],
        "tables": [{}, {}],
        "markers": ["__orig__func__", "__orig__registered__"],
        "max_keys": 5,
        "ops": True,
        "distinct": 20,
        "hash": [True, True],
        "mock": True,
        "start": ["redefine.<locals>.new_func", "redefine.<locals>.new_func"],
        "bases": [True, True],
        "module": ["zut_instr.tape", "zut_instr.tape"],
    }
