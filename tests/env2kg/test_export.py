"""make_exprs over Envs built from literal traces, with source metadata."""
import os
import pathlib

import pytest

from zut_instr import dependency as dep, env2kg as k, misc


def interpret(records):
    return dep.TraceInterpreter(only_column_expr=False).execute(records)


def call(fname, ics, ocs, pc):
    return ["call", fname, ics, ocs, {}, [], None, pc]


@pytest.fixture
def script(tmp_path):
    p = tmp_path / "script.py"
    p.write_text("import pandas as pd\n    df['out']  =  f(df['a'])   \r\n\n")
    return str(p)


@pytest.fixture
def env(script):
    return interpret([["meta", {"filename": script}, 0], ["line", 2, 0],
                      call("f", {"x": "a"}, ["out"], 1),
                      call("g", {"self": "out"}, ["z"], 2)])


def test_entries_and_source_metadata(env, script):
    out = k.Env2Kg().make_exprs(env)
    assert [e["output"] for e in out] == ["column:out", "column:z", "column:z"]
    first = out[0]
    assert list(first) == ["expr", "param", "input", "output", "metadata"]
    assert first["expr"] == ("function:f", {"x": "{x}"}, 1)
    assert (first["param"], first["input"]) == (["x"], ["column:a"])
    assert first["metadata"] == ({"filename": script, "lineno": 2, "pc": [1], "snippet": "df['out']  =  f(df['a'])"},)
    assert list(first["metadata"][0]) == ["filename", "lineno", "pc", "snippet"]
    zs = sorted((e["param"], e["input"], e["metadata"][0]["pc"]) for e in out[1:])
    assert zs == [(["self"], ["column:out"], [2]), (["self.x"], ["column:a"], [2, 1])]
    # the source part depends only on the target
    assert {e["metadata"][0]["snippet"] for e in out[1:]} == {"df['out']  =  f(df['a'])"}


def test_every_metadata_element_holds_the_one_pc_list(script):
    env = interpret([["meta", {"filename": script}, 0], ["line", 1, 0], call("f", {"x": "a"}, ["o"], 1),
                     ["line", 3, 1], call("g", {"x": "a"}, ["o"], 2)])
    for e in k.Env2Kg().make_exprs(env, "column:o"):
        md = e["metadata"]
        assert len(md) == 2 and md[0]["pc"] is md[1]["pc"]
        assert sorted((m["lineno"], m["snippet"]) for m in md) == [(1, "import pandas as pd"), (3, "")]


@pytest.mark.parametrize("targets", [None, [], (), 0, {}])
def test_false_targets_take_sorted_column_labels(env, targets):
    env["table:1"] = "column:a"
    env["column:b"] = "const:1"
    out = k.Env2Kg().make_exprs(env, targets)
    labels = [e["output"] for e in out]
    assert labels == sorted(labels) and set(labels) == {"column:b", "column:out", "column:z"}


def test_explicit_targets(env):
    e2k = k.Env2Kg()
    assert e2k.make_exprs(env, "column:out") == e2k.make_exprs(env, ["column:out"])
    assert e2k.make_exprs(env, "") == []
    twice = e2k.make_exprs(env, targets=("column:out", "column:nope", "column:out"))
    assert [e["output"] for e in twice] == ["column:out", "column:out"]
    assert twice[0] == twice[1] and twice[0] is not twice[1]
    with pytest.raises(TypeError):
        e2k.make_exprs(env, 5)


def test_env_without_columns_and_label_expressions():
    env = dep.Env(False)
    assert k.Env2Kg().make_exprs(env) == []
    env["table:1"] = "object:2"
    env["const:1"] = "column:a"
    assert k.Env2Kg().make_exprs(env) == []
    env["column:c"] = "column:a"
    env["column:d"] = "const:1"
    out = {e["output"]: e for e in k.Env2Kg().make_exprs(env, ["column:c", "column:d", "table:9"])}
    assert out["column:c"]["param"] == ["_"] and out["column:c"]["input"] == ["column:a"]
    assert out["column:c"]["expr"] == "{_}" and out["column:d"]["expr"] == "1"
    assert out["column:d"]["param"] == [] and out["column:d"]["input"] == []
    # positions recorded before any meta or line record: empty name, no file opened
    assert out["column:c"]["metadata"] == ({"filename": "", "lineno": 0, "pc": [], "snippet": ""},)


def test_table_target_has_pc_only_metadata():
    env = interpret([])
    env["table:1"] = ("function:f", (("x", "column:a"),), 4)
    (e,) = k.Env2Kg().make_exprs(env, ["table:1"])
    assert e["metadata"] == ({"pc": [4]},)


def test_none_rendering_gives_no_entry(env):
    e2k = k.Env2Kg(repr_func=lambda f, p, pc: None if f == "function:g" else (f, p, pc))
    assert [e["output"] for e in e2k.make_exprs(env)] == ["column:out"]


def test_tracking_renderers_give_fillable_templates(env):
    e2k = k.Env2Kg(repr_col=misc.default_repr_col, repr_obj=misc.default_repr_obj, repr_func=misc.default_repr_func,
                   repr_const=misc.default_repr_const, repr_param=misc.default_repr_param,
                   input_types=["column", "table", "file"])
    for e in e2k.make_exprs(env):
        filled = e["expr"].format(input=dict(zip(e["param"], e["input"])))
        assert filled in {"f(x=column:a)", "column:out.g()", "f(x=column:a).g()"}


def positions(*mds):
    class E:
        def yield_value_metadata(self, val):
            return iter(mds)

        def __getitem__(self, key):
            return {"column:a"}

        def keys(self):
            return ["column:t"]
    return E()


def md_of(*mds):
    (e,) = k.Env2Kg().make_exprs(positions(*mds))
    return e["metadata"]


@pytest.mark.parametrize("lineno, snippet", [(1, "first"), (2, "two  words"), (3, ""), (4, ""), (-1, ""), (0, ""),
                                             (10**12, "")])
def test_snippet_lines(tmp_path, lineno, snippet):
    p = tmp_path / "s.py"
    p.write_text("first\n    two  words\r\n   \n")
    (m,) = md_of({"filename": str(p), "lineno": lineno})
    assert m == {"filename": str(p), "lineno": lineno or 0, "pc": [], "snippet": snippet}


def test_position_without_file_name_or_line(tmp_path):
    assert md_of({"lineno": 3}) == ({"filename": "", "lineno": 3, "pc": [], "snippet": ""},)
    assert md_of({"filename": "", "lineno": None})[0]["lineno"] == 0


def test_unreadable_source_keeps_the_export(tmp_path):
    # a missing, undecodable or directory source gives an empty snippet, not a failed export
    bad = tmp_path / "bad.py"
    bad.write_bytes(b"\xff\xfe\xfa\n")
    for name in (str(tmp_path / "gone.py"), str(tmp_path), str(bad)):
        (m,) = md_of({"filename": name, "lineno": 1})
        assert m["snippet"] == "" and m["filename"] == name


@pytest.mark.parametrize("as_name", [str, os.fsencode, pathlib.Path])
def test_source_named_by_any_path_form(tmp_path, as_name):
    p = tmp_path / "s.py"
    p.write_text("first\n")
    (m,) = md_of({"filename": as_name(str(p)), "lineno": 1})
    assert m["snippet"] == "first"


def test_fifo_source_does_not_block_the_export(py, tmp_path):
    fifo = tmp_path / "pipe.py"
    os.mkfifo(fifo)
    code = f"""
        from zut_instr import env2kg as k
        class E:
            def yield_value_metadata(self, val):
                return iter([{{"filename": {str(fifo)!r}, "lineno": 1}}])
            def __getitem__(self, key):
                return {{"column:a"}}
            def keys(self):
                return ["column:t"]
        (e,) = k.Env2Kg().make_exprs(E())
        print(repr(e["metadata"][0]["snippet"]))
    """
    # a reader blocked on the FIFO would never return: the time limit is the failure
    assert py(code, timeout=30).stdout.strip() == "''"


def test_descriptor_number_as_file_name_is_neither_read_nor_closed():
    r, w = os.pipe()
    try:
        os.write(w, b"secret\n")
        (m,) = md_of({"filename": r, "lineno": 1})
        assert m["snippet"] == ""
        assert os.read(r, 100) == b"secret\n"  # still open, still unread
    finally:
        for fd in (r, w):
            try:
                os.close(fd)
            except OSError:
                pass


def test_non_integer_line_number_raises(tmp_path):
    p = tmp_path / "s.py"
    p.write_text("x\n")
    with pytest.raises(TypeError):
        md_of({"filename": str(p), "lineno": "1"})


def test_errors_pass_through(env):
    odd = type("E", (), {"__getitem__": lambda s, c: {"function:q"}, "keys": lambda s: ["column:x"]})()
    with pytest.raises(ValueError, match="unsupported type of value: function:q"):
        k.Env2Kg().make_exprs(odd)
    with pytest.raises(AttributeError):
        k.Env2Kg().make_exprs(object())
    e2k = k.Env2Kg()
    e2k.make_expr = lambda val: (1, 2, 3)
    with pytest.raises(ValueError):
        e2k.make_exprs(env)
