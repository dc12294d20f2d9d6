import pytest

from zut_instr import dependency as dep

X = ("function:f", (("a", "column:a"),), 1)


def test_fresh_env_fields(ignore_pc_setting):
    ignore_pc_setting.ZUT_IGNORE_PC = "setting"
    e = dep.Env()
    assert list(vars(e)) == ["env", "lenv", "senv", "value_metadata", "value_metadata_keys", "metadata",
                             "table_info", "only_column_expr", "ignore_pc"]
    assert (e.env, e.lenv, e.senv, e.value_metadata, e.metadata, e.table_info) == ({}, [], set(), {}, {}, {})
    assert e.value_metadata_keys == ["filename", "lineno"]
    assert e.only_column_expr is True and e.ignore_pc == "setting"
    assert len(e) == 0 and not e
    assert "column:a" not in e and None not in e
    with pytest.raises(TypeError):
        [] in e
    h, p = e.history(), e.pairs()
    assert list(h) == [] and list(p) == [] and e.history() is not h
    other = dep.Env()
    e.lenv.append(1)
    e.value_metadata_keys.append("x")
    assert other.lenv == [] and other.value_metadata_keys == ["filename", "lineno"]


@pytest.mark.parametrize(
    "setting, arg, expected",
    [(True, False, True), (True, 0, True), (False, None, False), (False, True, True), (False, "x", "x")],
)
def test_ignore_pc_falls_back_to_the_setting_for_false_values(ignore_pc_setting, setting, arg, expected):
    ignore_pc_setting.ZUT_IGNORE_PC = setting
    assert dep.Env(ignore_pc=arg).ignore_pc == expected


def test_setting_is_read_at_construction_only(ignore_pc_setting):
    ignore_pc_setting.ZUT_IGNORE_PC = False
    e = dep.Env()
    ignore_pc_setting.ZUT_IGNORE_PC = True
    assert e.ignore_pc is False and dep.Env().ignore_pc is True


def test_constructor_arguments():
    assert dep.Env(False).only_column_expr is False
    assert dep.Env(0).only_column_expr == 0
    with pytest.raises(TypeError):
        dep.Env(True, None, 1)
    with pytest.raises(TypeError):
        dep.Env(other=1)


def test_lookup_membership_and_iteration():
    e = dep.Env()
    e["column:a"] = X
    assert len(e) == 1 and e
    stored = e["column:a"]
    assert stored == {X} and stored is e.env["column:a"]
    assert e["column:zz"] is None
    with pytest.raises(TypeError):
        e[["column:a"]]
    stored.add("column:b")
    assert "column:b" in e.env["column:a"]
    assert list(e) == ["column:a"] == list(e.keys())
    assert list(e.history()) == [("column:a", X)]
    assert sorted(map(str, e.pairs())) == sorted(map(str, [("column:a", X), ("column:a", "column:b")]))


def test_views_are_live_and_follow_rebinding():
    e = dep.Env(False)
    keys, items = e.keys(), e.items()
    e["object:1"] = "column:a"
    assert list(keys) == ["object:1"] and list(items) == [("object:1", {"column:a"})]
    e.shrink()
    assert list(keys) == ["object:1"] and list(e.keys()) == []


def test_generators_are_lazy_and_walk_live_containers():
    e = dep.Env(False)
    h = e.history()
    e["object:1"] = "column:a"
    assert next(h) == ("object:1", "column:a")
    e["object:2"] = "column:b"
    assert next(h) == ("object:2", "column:b")
    with pytest.raises(StopIteration):
        next(h)
    p = e.pairs()
    assert next(p) == ("object:1", "column:a")
    e["object:3"] = "column:c"
    with pytest.raises(RuntimeError):
        list(p)
    # an entry that does not unpack into two items fails when reached
    e.lenv.append((1, 2, 3))
    with pytest.raises(ValueError):
        list(e.history())


def test_history_started_before_shrink_walks_the_old_list():
    e = dep.Env(False)
    e["object:1"] = "column:a"
    e["column:b"] = X
    started = e.history()
    next(started)
    fresh = e.history()
    assert e.shrink() is e
    assert list(started) == [("column:b", X)]
    assert list(fresh) == [("column:b", X)]


@pytest.mark.parametrize(
    "obj, expected",
    [
        ([], ()), ({}, ()),
        ([[1, 2], [3, [4, []]]], ((1, 2), (3, (4, ())))),
        ({"b": [1, 2], "a": "x"}, (("a", "x"), ("b", (1, 2)))),
        ({"m": {"y": 2, "x": 1}}, (("m", (("x", 1), ("y", 2))),)),
        ([{"b": 1, "a": 2}, {}], ((("a", 2), ("b", 1)), ())),
        ({"b": 1, "B": 2, "a": 3}, (("B", 2), ("a", 3), ("b", 1))),
        ({10: "x", 9: "y"}, ((9, "y"), (10, "x"))),
        ({(1, 2): [3]}, (((1, 2), (3,)),)),
        (["function:<-", [["left", "column:a"], ["right", "column:b"]], 3],
         ("function:<-", (("left", "column:a"), ("right", "column:b")), 3)),
    ],
)
def test_tuplify(obj, expected):
    assert dep.Env().tuplify(obj) == expected


def test_tuplify_keeps_other_objects_and_dispatches_through_the_instance():
    e = dep.Env()
    for same in ("column:a", 1, None, (1, [2]), {1, 2}):
        assert e.tuplify(same) is same
    with pytest.raises(TypeError):
        e.tuplify({1: "x", "a": "y"})

    class Upper(dep.Env):
        def tuplify(self, obj):
            return obj.upper() if isinstance(obj, str) else super().tuplify(obj)

    assert Upper().tuplify(["a", {"k": "b"}]) == ("A", (("k", "B"),))


def test_tuplify_of_a_dict_walks_pairs_of_its_own_while_the_instance_tuplifies_a_value(debug_py):
    # a stand-in sorted keeps the list it gives back, which the subclass grows
    got = debug_py("""
import builtins
from zut_instr import dependency as dep
real, kept = builtins.sorted, []
def keeping(items, key=None):
    kept[:] = [real(items, key=key)]
    return kept[0]
class Growing(dep.Env):
    def tuplify(self, obj):
        if isinstance(obj, dict):
            return super().tuplify(obj)
        kept[0].extend([("z", 0)] * 1000)
        return obj
builtins.sorted = keeping
got = Growing().tuplify({"b": 2, "a": 1})
builtins.sorted = real
print(got)
""")
    assert got == "(('a', 1), ('b', 2))"


def test_exec_meta_and_value_metadata():
    t = dep.TraceInterpreter(only_column_expr=False)
    env = t.env
    assert t.exec_meta({"filename": "s.py", "loc": 10}, 0) is None
    assert env.metadata == {"filename": "s.py", "loc": 10}
    env["column:early"] = X
    t.exec_meta(metadata={}, pc=1)
    t.execute([["line", 3, 1]])
    env["column:a"] = X
    assert list(env.yield_value_metadata("column:a")) == [{"filename": "s.py", "lineno": 3}]
    env["column:a"] = ("function:f", (("a", "column:a"),), 9)
    assert len(list(env.yield_value_metadata("column:a"))) == 1
    t.execute([["line", 7, 2], ["meta", {"filename": "t.py", "loc": 1}, 2]])
    env["column:a"] = ("function:g", (("a", "column:b"),), 10)
    got = sorted(tuple(d.items()) for d in env.yield_value_metadata("column:a"))
    assert got == [(("filename", "s.py"), ("lineno", 3)), (("filename", "t.py"), ("lineno", 7))]
    assert env.metadata["lineno"] == 7 and list(env.metadata)[:2] == ["filename", "loc"]
    # a label without positions gives an empty dict; other prefixes never get any
    assert env.yield_value_metadata("column:none") == {}
    env["object:1"] = "column:a"
    assert env.yield_value_metadata("object:1") == {}
    gen = env.yield_value_metadata("column:a")
    assert len(list(gen)) == 2 and list(gen) == []


def test_add_value_metadata_snapshot_forms():
    e = dep.Env()
    e.add_value_metadata("column:a")
    assert e.value_metadata == {"column:a": {()}}
    e.add_value_metadata("column:b", metadata={"lineno": 4, "filename": "f", "loc": 1})
    assert e.value_metadata["column:b"] == {(("filename", "f"), ("lineno", 4))}
    e.add_value_metadata("table:1", {"lineno": 1})
    e.add_value_metadata("Column:x", {"lineno": 1})
    assert set(e.value_metadata) == {"column:a", "column:b"}
    e.value_metadata_keys = []
    e.add_value_metadata("column:c", {"lineno": 1})
    assert e.value_metadata["column:c"] == {()}


def test_generator_protocol_and_docs():
    e = dep.Env(False)
    e["object:1"] = "column:a"
    e["object:2"] = "column:b"
    h = e.history()
    assert next(h) == ("object:1", "column:a")
    assert h.send(None) == ("object:2", "column:b")
    p = e.pairs()
    next(p)
    with pytest.raises(KeyError):
        p.throw(KeyError("x"))
    with pytest.raises(StopIteration):
        next(p)
    g = e.history()
    g.close()
    assert list(g) == []
    assert dep.Env.pairs.__doc__ == "\n        yields pairs of key and single value\n        "
    assert dep.Env.items.__doc__ == "\n        yields pairs of key and the set of values\n        "
