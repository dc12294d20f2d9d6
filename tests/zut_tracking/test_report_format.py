"""Tracking.format_summary: statement order, folding, the renderers it picks and
the texts it hands to the statement renderer.  The module's `misc` is replaced
by a recording stand-in, so the texts show which renderer made them."""
import types

import pytest


@pytest.fixture(scope="module")
def zt():
    # Imported when the tests run, not at collection (its import patches pandas).
    from zut_instr import zut_tracking
    return zut_tracking


@pytest.fixture
def calls(zt, monkeypatch):
    """Replaces zut_tracking's misc and remove_prefix; returns the call log."""
    log = []

    def rec(name, fn):
        def call(*args, **kwargs):
            assert not kwargs
            log.append((name,) + args)
            return fn(*args)
        return call

    def func_text(f, p):
        return f[len("function:"):] + "(" + ",".join(f"{k}={v}" for k, v in p.items()) + ")"
    stub = types.SimpleNamespace(
        _skip_dict=rec("_skip_dict", lambda t: {"skip": t}),
        default_repr_func_simple=rec("simple", lambda f, p, pc, sd: func_text(f, p)),
        default_repr_func=rec("full", lambda f, p, pc: "F:" + func_text(f, p)),
        default_repr_col=rec("col", lambda c: "C:" + c[len("column:"):]),
        default_repr_const=rec("const", lambda v: v[len("const:"):]),
        default_repr_obj=rec("obj", lambda v: "O"),
        default_repr_table=rec("table", lambda v: "T"),
        default_repr_file=rec("file", lambda v: v[len("file:"):]),
    )
    monkeypatch.setattr(zt, "misc", stub)
    monkeypatch.setattr(zt, "remove_prefix", rec("remove_prefix", lambda s, p: s[len(p):] if s.startswith(p) else s))
    return log


def st(out, f, params=(), pc=0):
    return (out, (f, params, pc))


G = ("function:G", (("x", "column:b"),), 9)
MERGING = {"column:a": {st("column:a", "function:F", (("k", "const:1"),), 3),
                        st("column:a", "function:F", (("k", G),), 3)}}


@pytest.mark.parametrize("kwargs, expected", [
    ({"simple": True}, {"column:a": [("a", "F(k=1<-G(x=b))", 3)]}),
    ({}, {"column:a": [("C:a", "F:F(k=1<-F:G(x=C:b))", 3)]}),
    ({"simple": True, "single_line": True}, {"column:a": "F(k=1<-G(x=b))"}),
    # A reducer of one's own: nothing merges and yields are rendered as any call.
    ({"simple": True, "reducer": lambda acc, s: acc + [s]},
     {"column:a": [("a", "F(k=1)", 3), ("a", "F(k=G(x=b))", 3)]}),
])
def test_merged_statements_render_as_yields_with_the_default_reducer(zt, calls, kwargs, expected):
    assert zt.Tracking.format_summary(MERGING, **kwargs) == expected
    assert calls[0] == ("_skip_dict", "str,dt,cat,astype")


def test_yield_applications_from_the_environment(zt, calls):
    yield_app = ("function:<-", (("left", "const:1"), ("right", G)), 4)
    lacking = ("function:<-", (("left", "const:1"),), 5)
    s = {"column:a": {st("column:a", "function:F", (("k", yield_app),), 6), st("column:a", "function:<-x", (), 7),
                      st("column:a", "function:F", (("k", lacking),), 8)}}
    assert zt.Tracking.format_summary(s, simple=True) == {"column:a": [
        ("a", "F(k=1<-G(x=b))", 6), ("a", "<-x()", 7), ("a", "F(k=<-(left=1))", 8)]}
    own = zt.Tracking.format_summary(s, simple=True, reducer=lambda acc, x: acc + [x])
    assert own["column:a"][0] == ("a", "F(k=<-(left=1,right=G(x=b)))", 6)


OBJ = {"column:a": {st("table:3", "function:f", (("o", "object:1"), ("t", "table:2"), ("c", "const:5"),
                                                 ("p", "file:x.csv"), ("n", ("function:g", (("m", "object:4"),), 1))),
                       2)}}


@pytest.mark.parametrize("kwargs, expected", [
    ({"simple": True}, ("table:3", "f(o=O,t=T,c=5,p=x.csv,n=g(m=O))", 2)),
    ({"simple": True, "single_line": True}, "f(o=,t=,c=5,p=x.csv,n=g(m=))"),
    ({"simple": False, "single_line": True}, "F:f(o=O,t=T,c=5,p=x.csv,n=F:g(m=O))"),
    ({"ellipsis": "…"}, ("table:3", "F:f(o=…,t=…,c=5,p=x.csv,n=F:g(m=…))", 2)),
    ({"simple": True, "ellipsis": 0, "reducer": lambda a, s: a + [s]},
     ("table:3", "f(o=0,t=0,c=5,p=x.csv,n=g(m=0))", 2)),
])
def test_object_and_table_arguments_and_ellipsis(zt, calls, kwargs, expected):
    out = zt.Tracking.format_summary(OBJ, **kwargs)["column:a"]
    assert out == (expected if isinstance(expected, str) else [expected])


def test_statements_are_ordered_by_pc_then_texts(zt, calls):
    keep_all = lambda acc, s: acc + [s]  # noqa: E731
    s = {"k": [st("column:a", "function:f7", (), 7), st("column:a", "function:f10", (), 10),
               st("column:a", "function:f3", (), 3), st("column:a", "function:f9", (), 9),
               st("column:b", "function:g", (), 3), st("column:a", "function:g", (), 3)]}
    seen = []

    def reducer(acc, stmt):
        seen.append(stmt)
        return keep_all(acc, stmt)
    out = zt.Tracking.format_summary(s, simple=True, reducer=reducer)
    assert [x[1][0] + "@" + x[0] for x in seen] == [
        "function:f3@column:a", "function:g@column:a", "function:g@column:b", "function:f7@column:a",
        "function:f9@column:a", "function:f10@column:a"]
    assert [t[2] for t in out["k"]] == [3, 3, 3, 7, 9, 10]
    line = zt.Tracking.format_summary(s, simple=True, single_line=1, reducer=keep_all)
    assert line == {"k": "f10() <- f9() <- f7() <- g() <- g() <- f3()"}


def test_empty_summaries_and_keys(zt, calls):
    assert zt.Tracking.format_summary({}) == {}
    assert calls == [("_skip_dict", "str,dt,cat,astype")]
    assert zt.Tracking.format_summary({"k": set()}, single_line=True) == {"k": ""}
    assert zt.Tracking.format_summary({"k": set()}) == {"k": []}


def test_keys_keep_their_labels_and_outputs_are_rendered(zt, calls):
    s = {"column:a": {st("column:a", "function:f", (), 1)}, "table:1": {st("table:1", "function:g", (), 2)}}
    out = zt.Tracking.format_summary(s, simple=True, ellipsis="E")
    assert out == {"column:a": [("a", "f()", 1)], "table:1": [("table:1", "g()", 2)]}
    assert list(out) == ["column:a", "table:1"]


def test_statement_renderer_runs_after_every_text_is_made(zt, calls):
    def repr_stmt(output, expr, pc):
        calls.append(("stmt", output))
        return f"{pc}|{output}|{expr}"
    s = {"k": {st("column:a", "function:f", (), 1), st("column:b", "function:g", (), 2)}}
    assert zt.Tracking.format_summary(s, simple=True, repr_stmt=repr_stmt) == {"k": ["1|a|f()", "2|b|g()"]}
    assert [c[0] for c in calls[-2:]] == ["stmt", "stmt"]
    assert [c[0] for c in calls[:-2]].count("simple") == 2


@pytest.mark.parametrize("value, error, message", [
    ("function:x", ValueError, "^unexpected value: function:x$"),
    ("", ValueError, "^unexpected value: $"),
    ("Column:a", ValueError, "^unexpected value: Column:a$"),
    (5, AttributeError, None),
])
def test_unexpected_argument_values(zt, calls, value, error, message):
    s = {"k": {st("column:a", "function:f", (("a", "const:1"), ("b", ("function:g", (("x", value),), 1))), 2)}}
    with pytest.raises(error, match=message):
        zt.Tracking.format_summary(s)


def test_summary_that_is_no_mapping(zt, calls):
    with pytest.raises(AttributeError):
        zt.Tracking.format_summary(None)


def test_yield_symbol_changes_nothing(zt, calls):
    assert zt.Tracking.format_summary(MERGING, yield_symbol="=>") == zt.Tracking.format_summary(MERGING)


def test_deep_expressions_raise_recursion_error(zt, calls):
    e = "column:x"
    for i in range(20000):
        e = ("function:f", (("x", e),), i)
    with pytest.raises(RecursionError):
        zt.Tracking.format_summary({"k": {("column:a", e)}}, reducer=lambda a, s: a + [s])
