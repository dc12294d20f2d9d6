"""Members that take labels or names take one text as one item, never as the
collection of its letters: the answer equals that of a one-element list."""
import pytest

from track_helpers import DF, SERIES, call, enc, zt

FIT = ["call", "fit", {}, [], {"self": enc("<class 'm.Model'>", 9), "X": enc(DF, 1), "y": enc(SERIES, 2)}, [], None, 4]
TRACE = [
    ["get", "a", enc(SERIES, 8, column_name="a"), enc(DF, 7), 1],
    call("f", {"x": "a"}, ["b"], 2),
    call("g", {"x": "b"}, ["c"], 3),
    FIT,
]


def triples(tr, targets):
    return tr.make_triples(targets)


def exprs(tr, targets):
    return tr.make_exprs(targets)


def tree(tr, targets):
    return tr.format_exprs(targets, tr.make_exprs(["column:c"]))


def reachable(tr, nodes):
    graph = tr.make_reachability_graph(tr.make_triples(["column:c"])[0], reverse=True)
    return list(tr.reachable_from(graph, nodes=nodes))


def fit_params(tr, params):
    return tr.get_fit_targets(params=params)


@pytest.mark.parametrize("query, text", [
    (triples, "column:c"),
    (exprs, "column:c"),
    (tree, "column:c"),
    (reachable, "column:c"),
    (fit_params, "Xy"),  # one parameter name, not the names it holds
])
def test_one_text_is_one_item(query, text):
    tr = zt.Tracking(trace=list(TRACE))
    assert query(tr, text) == query(tr, [text])
    if text.startswith("column:"):
        assert query(tr, [text]) != query(tr, [])  # the label is answered for

