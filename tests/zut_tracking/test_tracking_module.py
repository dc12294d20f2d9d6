"""The module zut_tracking: its names, the Tracking class and the calling
forms and signatures of its members."""
import gc
import importlib
import inspect
import sys
import weakref

import pytest

from zut_instr import dependency, env2kg, misc, tape, zut_logging

from track_helpers import zt

PUBLIC = ["zut_config", "tape", "zut_pandas", "zut_sklearn", "zut_numpy", "dep", "env2kg", "misc", "logging",
          "remove_prefix", "itertools", "functools", "re", "Tracking", "start", "end", "print_result"]

# name, static, signature text, defaults, has a docstring
MEMBERS = [
    ("__init__", False, "(self, trace=None)", (None,), False),
    ("__enter__", False, "(self)", None, False),
    ("__exit__", False, "(self, exc_type, exc_value, traceback)", None, False),
    ("end", False, "(self)", None, False),
    ("_encode_object", False, "(self, objs)", None, False),
    ("encode_object", False, "(self, objs)", None, True),
    ("add_fit_targets", True, "(prefix)", None, True),
    ("make_env", False, "(self, transitive=False, resolve_object=True, only_column_expr=False)",
     (False, True, False), True),
    ("get_env", False, "(self)", None, True),
    ("get_columns", False, "(self)", None, False),
    ("get_params", False, "(self, fname=None, pattern=None)", (None, None), True),
    ("get_fit_targets", False, "(self, params=None, estimator=None, module_name=None, max_index=None)",
     (None,) * 4, True),
    ("_get_last_pc", True, "(e)", None, False),
    ("make_triples", False, "(self, targets, ignore_set=True, ignore_get=True, reorder=True)", (True,) * 3, True),
    ("make_reachability_graph", True, "(triples, reverse=False)", (False,), False),
    ("reachable_from", True, "(dependency, node=None, nodes=None)", (None, None), False),
    ("merge_summaries", True, "(*summaries)", None, False),
    ("make_pc_map", True, "(stmts, get_pc)", None, False),
    ("reorder_summary", True, "(*summaries)", None, False),
    ("collect_ids_from_expr", True, "(expr, ids=None)", (None,), False),
    ("collect_ids_from_stmt", True, "(stmt, ids=None)", (None,), False),
    ("make_object_map", True, "(*ids_list)", None, False),
    ("reassign_object_ids", True, "(*summaries)", None, False),
    ("merge_exprs", True, "(expr1, expr2, pc=None, yield_symbol=None, or_symbol=None)", (None,) * 3, False),
    ("reduce_duplicate_stmts", True, "(acc, stmt)", None, False),
    ("format_summary", True,
     "(summary, simple=False, single_line=False, ellipsis=None, repr_stmt=None, reducer=None, yield_symbol=None)",
     (False, False, None, None, None, None), True),
    ("make_exprs", False, "(self, targets=None, all_columns=False, simple=False)", (None, False, False), False),
    ("format_expr", True, "(expr, n=0, numbered=False, simple=False)", (0, False, False), False),
    ("format_exprs", False,
     "(self, targets, exprs, tree_format=True, compact=False, simple=False, numbered=False, formatter=None)",
     (True, False, False, False, None), False),
]


def test_public_names_in_order():
    zt = importlib.import_module("zut_instr.zut_tracking")
    names = [k for k in vars(zt) if not k.startswith("_")]
    assert names == PUBLIC
    assert zt.dep is dependency and zt.logging is zut_logging and zt.env2kg is env2kg and zt.misc is misc
    assert zt.remove_prefix is misc.remove_prefix and zt.tape is tape
    assert zt.__test__ == {} and not hasattr(zt, "__all__")
    assert zt.__doc__ == ("\nTracking method calls and extracting expressions\n\n"
                          "Note: the zut_instr package must be installed to use this file.\n")


def test_star_import_takes_the_public_names():
    ns = {}
    exec("from zut_instr.zut_tracking import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(PUBLIC)


def test_package_imports_bypass_the_import_function(py):
    # A replaced builtins.__import__ sees none of the package-internal imports.
    out = py("""
        import builtins, importlib, json
        seen = []
        orig = builtins.__import__
        def spy(name, globals=None, locals=None, fromlist=(), level=0):
            seen.append((name, (globals or {}).get("__name__") or ""))
            return orig(name, globals, locals, fromlist, level)
        builtins.__import__ = spy
        importlib.import_module("zut_instr.zut_tracking")
        print(json.dumps([s for s in seen if "zut_instr" in s[0] or "zut_tracking" in s[1]]))
    """).stdout
    assert out.strip().splitlines()[-1] == "[]"


def test_class_namespace_in_order():
    ns = [k for k in vars(zt.Tracking) if k not in ("__dict__", "__weakref__", "__doc__")]
    expected = ["__module__"] + [m[0] for m in MEMBERS]
    expected[expected.index("merge_exprs"):expected.index("merge_exprs")] = ["default_yield_symbol",
                                                                               "default_or_symbol"]
    assert ns == expected
    T = zt.Tracking
    assert T.__bases__ == (object,) and type(T) is type and T.__doc__ is None
    assert T.__module__ == "zut_instr.zut_tracking" and T.__qualname__ == "Tracking"
    assert T.default_yield_symbol == "<-" and T.default_yield_symbol is dependency.symbol_yield
    assert T.default_or_symbol == "||"


@pytest.mark.parametrize("name, static, sig, defaults, doc", MEMBERS, ids=[m[0] for m in MEMBERS])
def test_member(name, static, sig, defaults, doc):
    raw = vars(zt.Tracking)[name]
    assert isinstance(raw, staticmethod) == static
    f = getattr(zt.Tracking, name)
    assert str(inspect.signature(f)) == sig
    assert f.__name__ == name and f.__qualname__ == "Tracking." + name
    assert f.__module__ == "zut_instr.zut_tracking"
    assert f.__defaults__ == defaults
    assert f.__globals__ is vars(sys.modules["zut_instr.zut_tracking"])
    assert (f.__doc__ is not None) == doc
    if doc:
        assert f.__doc__.startswith("\n") and f.__doc__.endswith("\n    ")


def test_members_bind_like_functions():
    tr = zt.Tracking(trace=[["line", 1, 0]])
    assert tr.make_pc_map is zt.Tracking.make_pc_map and tr.format_expr is zt.Tracking.format_expr
    assert tr.make_env.__self__ is tr and tr.make_env.__func__ is zt.Tracking.make_env
    assert str(inspect.signature(tr.make_env)) == "(transitive=False, resolve_object=True, only_column_expr=False)"
    # keyword calls work, also for the first parameter
    assert zt.Tracking.format_expr(expr={"input": [], "param": [], "output": "o", "expr": "e"}, numbered=True) == \
        "0: o = e"


def test_subclass_overrides_reach_the_members():
    class Mine(zt.Tracking):
        def format_expr(self, e, n, numbered=False, simple=False):
            return "<%s>" % e["output"]

    tr = Mine(trace=[["line", 1, 0]])
    e = {"input": [], "param": [], "output": "column:a", "expr": "1", "metadata": ({"pc": [1]},)}
    assert tr.format_exprs(["column:a"], [e]) == ["<column:a>"]


@pytest.mark.parametrize("call, message", [
    (lambda tr: tr.end(1), "end() takes exactly one argument (2 given)"),
    (lambda tr: zt.Tracking.end(self=tr), "end() takes no keyword arguments"),
    (lambda tr: zt.Tracking.add_fit_targets(prefix="x"), "add_fit_targets() takes no keyword arguments"),
    (lambda tr: zt.Tracking.merge_summaries(a={}), "merge_summaries() got an unexpected keyword argument 'a'"),
    (lambda tr: zt.start(1), "start() takes no arguments (1 given)"),
    (lambda tr: zt.start(x=1), "start() takes no keyword arguments"),
    (lambda tr: zt.end(), "end() takes exactly one argument (0 given)"),
    (lambda tr: zt.end(tr=tr), "end() takes no keyword arguments"),
    (lambda tr: tr.make_env(1, 2, 3, 4), "make_env() takes from 1 to 4 positional arguments but 5 were given"),
    (lambda tr: tr.make_env(transitive=1, nope=2), "make_env() got an unexpected keyword argument 'nope'"),
    (lambda tr: tr.get_params(1, fname=2), "get_params() got multiple values for argument 'fname'"),
    (lambda tr: tr.format_exprs(), "format_exprs() missing 2 required positional arguments: "
                                   "'targets' and 'exprs'"),
    (lambda tr: zt.print_result(), "print_result() missing 1 required positional argument: 'tr'"),
])
def test_calling_forms(call, message):
    tr = zt.Tracking(trace=[["line", 1, 0]])
    with pytest.raises(TypeError) as info:
        call(tr)
    assert str(info.value) == message


def test_generators_check_arguments_and_run_nothing():
    tr = zt.Tracking(trace=5)  # not iterable: only the walk would fail
    gen = tr.get_params("fit", pattern="(")  # invalid pattern: raised at the first advance
    objs = tr._encode_object(7)
    with pytest.raises(Exception):
        next(gen)
    with pytest.raises(TypeError):
        next(objs)


@pytest.mark.parametrize("make, qualname", [
    (lambda tr: tr.get_params(), "Tracking.get_params"),
    (lambda tr: tr._encode_object([]), "Tracking._encode_object"),
    (lambda tr: zt.Tracking.reachable_from({}, "a"), "Tracking.reachable_from"),
], ids=["get_params", "_encode_object", "reachable_from"])
def test_generators_are_named_by_their_function(make, qualname):
    gen = make(zt.Tracking(trace=[]))
    assert gen.__qualname__ == qualname and gen.__name__ == qualname.split(".")[-1]


def started(gen):
    next(gen)
    return gen


@pytest.mark.parametrize("make", [
    lambda tr: tr.get_params("fit"),
    lambda tr: tr._encode_object([tr]),
    lambda tr: zt.Tracking.reachable_from({"a": [(("a",), "r", (tr,))]}, "a"),
    lambda tr: started(zt.Tracking.reachable_from({"a": [(("a",), "r", (tr,)), (("a",), "s", ())]}, "a")),
], ids=["get_params", "_encode_object", "reachable_from", "reachable_from_started"])
def test_generators_kept_by_their_tracker_are_collected(make):
    # the generator holds the tracker and the tracker the generator: the
    # cycle collector must see through the generator's state
    tr = zt.Tracking(trace=[["line", 1, 0]])
    tr.gen = make(tr)
    ref = weakref.ref(tr)
    del tr
    gc.collect()
    assert ref() is None


def test_module_functions():
    assert zt.start.__qualname__ == "start" and zt.end.__qualname__ == "end"
    assert str(inspect.signature(zt.start)) == "()" and str(inspect.signature(zt.end)) == "(tr)"
    assert str(inspect.signature(zt.print_result)) == \
        "(tr, targets=None, raw_targets=None, print=None, repr_stmt=None)"
    assert zt.print_result.__defaults__ == (None,) * 4 and zt.start.__defaults__ is None
    assert all(f.__globals__ is vars(sys.modules["zut_instr.zut_tracking"]) for f in (zt.start, zt.end, zt.print_result))
    assert zt.end.__doc__ is None and zt.print_result.__doc__ is None
    doc = zt.start.__doc__
    lines = doc.split("\n")
    assert len(doc) == 471 and len(lines) == 22
    assert lines[1] == "  This method starts tracking an execution." and lines[5] == "  tr: Tracking object"
    assert lines[18] == "    with tracking.start() as tr:" and lines[19] == "      ..." and lines[21] == "  "
