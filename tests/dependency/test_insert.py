import logging
import random

import pytest

from zut_instr import dependency as dep

A = ("function:f", (("a", "column:x"),), 3)
A7 = ("function:f", (("a", "column:x"),), 7)
LOGGER = "zut_instr.zut_logging"


def env(only_column_expr=False, ignore_pc=False):
    e = dep.Env(only_column_expr)
    e.ignore_pc = ignore_pc
    return e


def test_none_and_empty_sets_change_nothing():
    e = env()
    e["column:a"] = None
    e["column:a"] = set()
    assert "column:a" not in e and e.lenv == [] and e.senv == set()
    e["column:a"] = A
    e["column:a"] = set()
    assert e["column:a"] == {A}
    e.env["column:b"] = set()
    e["column:b"] = set()
    assert "column:b" not in e


def test_single_values_and_unhashable_values():
    e = env()
    e["object:1"] = frozenset({"column:a", "column:b"})
    assert e["object:1"] == {frozenset({"column:a", "column:b"})}
    with pytest.raises(TypeError) as info:
        e["object:2"] = ["column:a"]
    assert str(info.value) == "unhashable type: 'list' of ['column:a']"
    assert isinstance(info.value.__context__, TypeError)
    assert "object:2" not in e


def test_filters():
    e = env(only_column_expr=True)
    e["column:a"] = {"object:1", "table:1", ("function:f", (("x", "object:1"),), 1)}
    assert "column:a" not in e and e.lenv == []
    e["column:a"] = {"const:1", A, "column:a"}
    assert e["column:a"] == {"const:1", A}
    assert sorted(map(str, e.lenv)) == sorted(map(str, [("column:a", "const:1"), ("column:a", A)]))


@pytest.mark.parametrize("label", ["column:a", "table:1"])
def test_column_and_table_labels_keep_pc_versions_unless_ignore_pc(label):
    e = env(ignore_pc=False)
    e[label] = A
    e[label] = A7
    assert e[label] == {A, A7} and len(e.senv) == 1
    e = env(ignore_pc=True)
    e[label] = A
    e[label] = A7
    assert e[label] == {A} and e.lenv == [(label, A), (label, A7)]


def test_other_labels_are_always_tested_and_do_not_store_removed_values_again(caplog):
    e = env(ignore_pc=False)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        e["object:1"] = "column:x"
        e["object:1"] = "column:x"
    assert e["object:1"] == {"column:x"} and e.lenv == [("object:1", "column:x")] * 2
    texts = [r.getMessage() for r in caplog.records]
    assert "Env.__setitem__: ('object:1', 'column:x') is already in `senv`" in texts
    assert texts[0] == "Env.__setitem__: key=object:1, vals=column:x"
    e.shrink()
    e["object:1"] = "column:x"
    assert "object:1" not in e


def test_duplicate_pass_thins_a_set_holding_pc_versions():
    e = env(ignore_pc=False)
    e.env["object:1"] = {A, A7}  # put there from outside
    e.senv.add(("object:1", dep.reset_pc(A)))
    e["object:1"] = ("function:f", (("a", "column:x"),), 9)
    assert len(e["object:1"]) == 1


def test_recursion_pass_drops_a_textual_unfolding(caplog):
    e = env()
    e["column:x"] = "column:x.y.y"
    held = e["column:x"]
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        e["column:x"] = "column:x.y"
    assert len(e["column:x"]) == 1 and e["column:x"] is not held
    texts = [r.getMessage() for r in caplog.records]
    assert "Env.__setitem__: before remove_recursion: len=2" in texts
    assert "Env.__setitem__: after remove_recursion: len=1" in texts


def test_passing_the_stored_set_itself():
    e = env()
    e["column:a"] = {A, "column:b"}
    e["column:a"] = e["column:a"]
    assert e["column:a"] == {A, "column:b"}


def test_a_set_passed_in_is_not_stored():
    e = env()
    given = {A}
    e["column:a"] = given
    assert e["column:a"] == given and e["column:a"] is not given and given == {A}


def test_outside_changes_to_a_stored_set_are_seen():
    e = env()
    e["column:x"] = "column:x.y.y"
    e["column:x"].add("column:x.q")
    e["column:x"] = "column:x.y"
    assert len(e["column:x"]) == 2


def test_rebound_passes_are_called(restore_module_names):
    calls = []
    orig = dep.remove_recursion

    def spy(vals, k):
        calls.append(k)
        return orig(vals, k)

    dep.remove_recursion = spy
    e = env()
    e["column:a"] = A
    assert calls == ["column:a"]


# ---- the thinning index gives the results of the plain passes ----

LEAVES = ["column:x", "column:x.y", "column:x.y.y", "column:xx", "const:1", "object:9", "column:y",
          "('function:f', (('a', column:x),), 0)", "column:x.column:x"]
LABELS = ["column:x", "column:y", "object:1", "table:1", "column:x.y"]


def random_value(rnd, depth=0):
    if depth > 2 or rnd.random() < 0.4:
        return rnd.choice(LEAVES)
    pairs = tuple((rnd.choice("ab"), random_value(rnd, depth + 1)) for _ in range(rnd.randrange(3)))
    return ("function:" + rnd.choice("fg"), pairs, rnd.randrange(4))


def fill(seed, plain, ignore_pc):
    rnd = random.Random(seed)
    e = env(only_column_expr=rnd.random() < 0.3, ignore_pc=ignore_pc)
    for _ in range(120):
        vals = {random_value(rnd) for _ in range(rnd.randrange(1, 4))}
        e[rnd.choice(LABELS)] = vals if rnd.random() < 0.5 else next(iter(vals))
    return e


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("ignore_pc", [False, True])
def test_thinning_index_matches_the_plain_passes(seed, ignore_pc, restore_module_names):
    fast = fill(seed, False, ignore_pc)
    orig_rr, orig_rd = dep.remove_recursion, dep.remove_duplicates
    dep.remove_recursion = lambda vals, k: orig_rr(vals, k)  # a rebound name: the plain passes run
    dep.remove_duplicates = lambda vals: orig_rd(vals)
    plain = fill(seed, True, ignore_pc)
    for field in ("env", "lenv", "senv", "value_metadata"):
        assert getattr(fast, field) == getattr(plain, field), field


def test_the_thinning_index_does_not_keep_an_env_alive():
    import gc
    import weakref

    e = env()
    e["column:a"] = A
    ref = weakref.ref(e)
    del e
    gc.collect()
    assert ref() is None
    e = env()  # a new Env at the same address starts with a fresh index
    e["column:x"] = "column:x.y.y"
    e["column:x"] = "column:x.y"
    assert len(e["column:x"]) == 1
