"""The Dependency graph: insertion, aliases, enumeration, queries, derived
graphs, node elimination, reachability."""
import pytest

from zut_instr import dependency as dep


def triples(g):
    return sorted(g.edges(), key=repr)


@pytest.fixture
def small():
    """a->b x, a->b y (x first), b->c unlabelled, and the alias A of a."""
    g = dep.Dependency()
    g.add("a", "b", "x")
    g.add("a", "b", "y")
    g.add("b", "c")
    g.add_alias("A", "a")
    return g


def test_add_fills_store_and_is_idempotent():
    g = dep.Dependency()
    assert (g.g, g.alias, g.nodes, g.relations) == ({}, {}, set(), set())
    g.add("a", "b", "x")
    g.add("a", "b", "x")
    g.add("a", "c")
    assert g.g == {"a": {"x": {"b"}, None: {"c"}}}
    assert g.nodes == {"a", "b", "c"} and g.relations == {"x"}
    with pytest.raises(TypeError):
        g.add("s", ["unhashable"])
    assert "s" in g.nodes  # not atomic: the source stays


def test_add_alias_cases():
    g = dep.Dependency()
    g.add_alias("b", "a")
    assert g.alias == {"a": "b", "b": "b"} and g.nodes == {"a", "b"}
    g.add_alias("c", "a")  # a already in b's group: c joins it
    assert g.alias == {"a": "b", "b": "b", "c": "b"}
    g.add_alias("a", "y")
    assert g.alias["y"] == "b"
    assert [g.cname(n) for n in "abcyq"] == ["b", "b", "b", "b", "q"]
    h = dep.Dependency()
    h.add_alias("", "a")
    assert h.alias == {"a": "", "": ""} and h.cname("a") == "a"


def test_edges_order_and_mutation():
    g = dep.Dependency()
    g.add("a", "b", "x")
    g.add("a", "c", "x")
    g.add("a", "b", "y")
    g.add("d", "a")
    out = list(g.edges())
    assert sorted(out[:2]) == [("a", "b", "x"), ("a", "c", "x")]
    assert out[2:] == [("a", "b", "y"), ("d", "a", None)]
    it = g.edges()
    next(it)
    g.add("new", "z")
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        list(it)


def test_edges_from_is_lazy():
    g = dep.Dependency()
    g.add("a", "b", "x")
    g.add("a", "b", "y")
    assert list(g.edges_from("a", "y")) == [("a", "b", "y")]
    assert list(g.edges_from("a")) == [("a", "b", "x"), ("a", "b", "y")]
    assert list(g.edges_from("zz")) == []
    it = g.edges_from([1])  # nothing read yet
    with pytest.raises(TypeError):
        next(it)


def test_queries(small):
    g = small
    assert g.get_label("a", "b") == "x"
    with pytest.raises(RuntimeError, match="^cannot find the edge from b to a$"):
        g.get_label("b", "a")
    assert g.has_edge("a", "b") is True and g.has_edge("b", "a") is False
    assert g.has_node("c") is True and g.has_node("A") is False and g.has_node([1]) is False
    assert g.statistics() == {"#edges": 3, "#nodes": 4, "#columns": 0, "#functions": 0,
                              "#objects": 0, "#inputs": 0, "#outputs": 0}


def test_statistics_counts_kinds_and_rejects_non_text():
    g = dep.Dependency()
    g.add("column:a", "input:1_2", "x")
    g.add("input:1_2", "output:1_3", "in-out")
    g.add("input:1_2", "function:f", "input")
    g.add("object:7", "input:1_2", "y")
    s = g.statistics()
    assert list(s) == ["#edges", "#nodes", "#columns", "#functions", "#objects", "#inputs", "#outputs"]
    assert list(s.values()) == [4, 5, 1, 1, 1, 1, 1]
    g.add(1, 2)
    with pytest.raises(AttributeError):
        g.statistics()


@pytest.mark.parametrize("method, args, expected", [
    ("reverse", (), [("b", "a", "x"), ("b", "a", "y"), ("c", "b", None)]),
    ("slice", ({"a", "b"},), [("a", "b", "x"), ("a", "b", "y")]),
    ("copy", (lambda s, d, l: l == "x",), [("a", "b", "x")]),
    ("copy", (), [("a", "b", "x"), ("a", "b", "y"), ("b", "c", None)]),
    ("resolve_aliases", (), [("A", "b", "x"), ("A", "b", "y"), ("b", "c", None)]),
])
def test_derived_graphs_are_plain_and_leave_receiver(small, method, args, expected):
    class Sub(dep.Dependency):
        pass
    g = Sub()
    for e in small.edges():
        g.add(*e)
    g.add_alias("A", "a")
    before = list(g.edges())
    out = getattr(g, method)(*args)
    assert type(out) is dep.Dependency
    assert triples(out) == sorted(expected, key=repr)
    assert out.alias == {} and list(g.edges()) == before


def test_slice_of_empty_graph_never_reads_nodes():
    assert list(dep.Dependency().slice(None).edges()) == []


def test_slice_takes_one_text_as_one_node():
    g = dep.Dependency()
    g.add("a", "b")
    g.add("ab", "ab")
    assert list(g.slice("ab").edges()) == [("ab", "ab", None)]  # not the nodes "a" and "b"
    assert list(g.slice(["a", "b"]).edges()) == [("a", "b", None)]


def test_methods_dispatch_through_instance():
    class Logged(dep.Dependency):
        def add(self, s, d, l=None):
            self.seen = getattr(self, "seen", 0) + 1
            super().add(s, d, l)
    g = Logged()
    g.load_json('[["a", "b", "x"]]')
    assert g.seen == 1 and g.has_edge("a", "b")


# ---- node elimination ----

def graph_of(*edges):
    g = dep.Dependency()
    for e in edges:
        g.add(*e)
    return g


@pytest.mark.parametrize("edges, expected", [
    ([("a", "object:x", "p"), ("object:x", "object:y", "q"), ("object:y", "b", "r")], [("a", "b", "p,q,r")]),
    ([("a", "object:x", "p"), ("object:x", "object:y", "q"), ("object:y", "object:x", "r"),
      ("object:y", "b", "s")], [("a", "b", "p,q,s")]),
    ([("a", "object:x", None), ("object:x", "b", None)], [("a", "b", "")]),
    ([("a", "object:x", "p")], []),
    ([("object:x", "object:x", "A")], []),
    ([("a", "b", "p"), ("b", "c", None)], [("a", "b", "p"), ("b", "c", None)]),
    ([("object:x", "c", "p")], []),
])
def test_eliminate_objects(edges, expected):
    out = dep.eliminate_objects(graph_of(*edges))
    assert triples(out) == sorted(expected, key=repr)
    assert not any(str(n).startswith("object:") for n in out.nodes)


@pytest.mark.parametrize("l1, l2, expected", [
    ("a", "b", "a,b"), ("a", None, "a"), (None, "b", "b"), (None, None, ""), ("", "", ""),
    ("a", "a", "a,a"), ("a,b", "c", "a,b,c"), (",a", "b", "a,b"), ("a", "b,", "a,b"),
    ("a,", None, "a,"), ("a,", ",b", "a,,,b"), (",", ",", ","),
])
def test_label_merge(l1, l2, expected):
    seen = []

    def spy(d, es, lmerge):
        seen.append(lmerge)
        return "result"
    class G(dep.Dependency):
        def eliminate_nodes(self, es, lmerge):
            return spy(self, es, lmerge)
    assert dep.eliminate_objects(G()) == "result"
    assert seen[0](l1, l2) == expected
    assert seen[0](l1=l1, l2=l2) == expected


def test_eliminate_nodes_with_collections_and_callables():
    g = graph_of(("a", "x", "p"), ("x", "b", "q"))
    merge = lambda l1, l2: (l1 or "") + "+" + (l2 or "")  # noqa: E731
    for es in ({"x"}, ["x"], lambda n: n == "x"):
        assert list(g.eliminate_nodes(es, merge).edges()) == [("a", "b", "p+q")]
    with pytest.raises(TypeError):
        g.eliminate_nodes(("x",), merge)  # a tuple is called
    assert list(dep.Dependency().eliminate_nodes(("x",), merge).edges()) == []


@pytest.mark.parametrize("first, second, merged", [(1, "q", "1,q"), (0, None, "0"), ("p", 2, "p,2")])
def test_argument_positions_as_labels_are_kept(first, second, merged):
    # in-memory traces carry integer argument positions as edge labels
    g = graph_of(("a", "object:x", first), ("object:x", "b", second))
    assert list(dep.eliminate_objects(g).edges()) == [("a", "b", merged)]


def test_deep_chains_need_no_native_stack():
    n = 200_000
    g = dep.Dependency()
    g.add("a", "object:0", "p")
    for i in range(n):
        g.add(f"object:{i}", f"object:{i + 1}")
    g.add(f"object:{n}", "b", "r")
    assert list(dep.eliminate_objects(g).edges()) == [("a", "b", "p,r")]
    assert len(g.reachable_nodes("a")) == n + 3


def test_reachable_nodes():
    g = graph_of(("a", "b", "x"), ("b", "c"), ("c", "a"), ("d", ("t", "u")))
    assert g.reachable_nodes("a") == {"a", "b", "c"}
    r = g.reachable_nodes(["a", frozenset({"q"}), ("z", ["w"])])
    assert r == {"a", "b", "c", frozenset({"q"}), "z", "w"}
    mine = set()
    assert g.reachable_nodes("zz", mine) is mine and mine == {"zz"}
    # a tuple destination is one node, not a collection of start values
    assert g.reachable_nodes("d") == {"d", ("t", "u")}


def test_to_collection():
    lst = [1]
    assert dep.to_collection(lst) is lst
    assert dep.to_collection(None) == ()
    assert dep.to_collection("ab") == ("ab",)
    assert dep.to_collection(frozenset({1})) == (frozenset({1}),)
