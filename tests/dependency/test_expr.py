import pytest

from zut_instr import dependency as dep

A = ("function:f", (("a", "column:x"),), 3)
B = ("function:f", (("a", "column:x"),), 7)


class Tup(tuple):
    pass


@pytest.mark.parametrize(
    "val, expected",
    [
        ("column:a", True), ("const:1", True), ("column:", True), ("Column:a", False),
        ("table:1", False), ("object:1", False), ("function:f", False), ("", False),
        (None, False), (5, False), ({"column:a"}, False), ((), False), ([], False),
        (("function:f", ()), False),
        (("function:f", (("x", "column:a"),), 0), True),
        (["function:f", [["x", "column:a"]], 0], True),
        (("function:f", (("x", "column:a"),)), True),
        (("function:f", (("x", "object:1"), ("y", "const:2")), 0), True),
        (("function:f", (("x", "object:1"), ("y", "table:2")), 0), False),
        (("function:f", (("x", ("function:g", (("y", "column:a"),), 0)),), 0), True),
        (("function:f", (("x", ("function:g", (), 0)),), 0), False),
        (("column:a", (("x", "column:a"),), 0), False),
        (("function:f", (("x", "column:a"), 5), 0), True),
        (("function:f", ""), False),
    ],
)
def test_derived_from_column(val, expected):
    assert dep.derived_from_column(val) is expected


@pytest.mark.parametrize(
    "val, exc",
    [((5, ()), AttributeError), (("function:f",), IndexError), (("function:f", "ab"), IndexError),
     (("function:f", (5, ("x", "column:a")), 0), TypeError)],
)
def test_derived_from_column_errors(val, exc):
    with pytest.raises(exc):
        dep.derived_from_column(val)


def test_deep_input_raises_recursion_error():
    deep = "column:a"
    for _ in range(100000):
        deep = ("function:f", (("x", deep),), 1)
    with pytest.raises(RecursionError):
        dep.reset_pc(deep)
    deep_no = "object:1"
    for _ in range(100000):
        deep_no = ("function:f", (("x", deep_no),), 1)
    with pytest.raises(RecursionError):
        dep.derived_from_column(deep_no)


def test_reset_pc():
    label = "column:a"
    assert dep.reset_pc(label, 5) is label
    for leaf in (None, 3, {"a": 1}, ["function:f", (), 7]):
        assert dep.reset_pc(leaf) is leaf
    nested = ("function:f", (("a", ("function:g", ((0, ("function:h", (), 9)),), 8)),), 7)
    assert dep.reset_pc(nested) == ("function:f", (("a", ("function:g", ((0, ("function:h", (), 0)),), 0)),), 0)
    assert dep.reset_pc(val=nested, pc=5) == ("function:f", (("a", ("function:g", ((0, ("function:h", (), 5)),), 5)),), 5)
    listed = ("function:f", [["a", "column:x"], ["b", "column:y"]], 4)
    assert dep.reset_pc(listed) == ("function:f", (("a", "column:x"), ("b", "column:y")), 0)
    zero = ("function:f", (), 0)
    assert dep.reset_pc(zero) == zero and dep.reset_pc(zero) is not zero
    assert type(dep.reset_pc(Tup(("function:f", (), 7)))) is tuple


@pytest.mark.parametrize(
    "val, message",
    [
        (("function:f", ()), "need more than 2 values to unpack"),
        ((), "need more than 0 values to unpack"),
        (("a", (), 1, 2), "too many values to unpack (expected 3)"),
        (("function:f", (("a", "b", "c"),), 0), "too many values to unpack (expected 2)"),
        (("function:f", (("a",),), 0), "need more than 1 value to unpack"),
    ],
)
def test_reset_pc_malformed(val, message):
    with pytest.raises(ValueError) as info:
        dep.reset_pc(val)
    assert str(info.value) == message


def test_remove_duplicates():
    assert dep.remove_duplicates(set()) == set()
    assert dep.remove_duplicates([B, A]) == {B}
    assert dep.remove_duplicates([A, B]) == {A}
    assert len(dep.remove_duplicates({A, B})) == 1
    others = [("function:f", (("b", "column:x"),), 3), ("function:h", (("a", "column:x"),), 3),
              ("function:f", (("a", "column:y"),), 3)]
    assert dep.remove_duplicates([A] + others) == {A, *others}
    labels = {"column:x", "column:y"}
    assert dep.remove_duplicates(labels) == labels and dep.remove_duplicates(labels) is not labels
    with pytest.raises(ValueError):
        dep.remove_duplicates({("function:f", ())})


def test_collect_column_exprs():
    t1 = ("function:f", (("x", "column:a"),), 2)
    t2 = ("function:g", (("x", "object:7"),), 3)
    assert dep.collect_column_exprs("column:a") == {"column:a"}
    assert dep.collect_column_exprs("object:7") == set()
    assert dep.collect_column_exprs({"column:a", "object:7", t1, t2}) == {"column:a", t1}
    assert dep.collect_column_exprs(frozenset({"column:a"})) == set()
    with pytest.raises(TypeError):
        dep.collect_column_exprs(["column:a"])


def test_shrink_exprs():
    assert dep.shrink_exprs([]) == set()
    assert dep.shrink_exprs(["column:a", "column:a", B, A]) == {"column:a", B}


T = ("function:f", (("x", "column:a"),), 0)


@pytest.mark.parametrize(
    "vals, k, kept",
    [
        (["column:x.y", "column:x.y.y"], "column:x", ["column:x.y"]),
        (["column:x.y.y", "column:x.y"], "column:x", ["column:x.y.y"]),
        (["column:ab", "column:abb"], "column:a", ["column:ab"]),
        (["column:ab", "column:abb"], "column:x", ["column:ab", "column:abb"]),
        (["column:a", T], "column:a", ["column:a", T]),
        ([T, ("function:f", (("x", T),), 0)], "column:a", [T, ("function:f", (("x", T),), 0)]),
        ([A, B], "column:x", [A, B]),
        (["column:a", "column:a"], "column:a", ["column:a"]),
        ([], "column:a", []),
    ],
)
def test_remove_recursion(vals, k, kept):
    result = dep.remove_recursion(vals, k)
    assert isinstance(result, set) and result == set(kept)


def test_remove_recursion_keeps_the_lower_pc_and_rejects_non_text_keys_only_on_containment():
    low = ("function:g", (("x", "column:ab"),), 1)
    high = ("function:g", (("x", "column:abb"),), 5)
    # reset texts: the one with column:ab is contained after replacement only
    # when the label unfolds textually; here neither text contains the other
    assert dep.remove_recursion({high, low}, "column:a") == {high, low}
    assert dep.remove_recursion(vals=["column:a", "column:b"], k=5) == {"column:a", "column:b"}
    with pytest.raises(TypeError):
        dep.remove_recursion(["column:a", "column:ab"], 5)
    with pytest.raises(IndexError):
        dep.remove_recursion({("a", "b")}, "column:a")
