"""Concept maps, entry annotation, knowledge assembly and the earlier format."""
import pytest

from zut_instr import env2kg as k


def entry(inputs=("column:a", "column:b"), output="column:o"):
    return {"expr": "e", "param": ["x", "y"][:len(inputs)], "input": list(inputs), "output": output,
            "metadata": ({"pc": []},)}


class Recorder:
    def __init__(self, answers):
        self.answers, self.calls = answers, []

    def __call__(self, v):
        self.calls.append(v)
        return self.answers.get(v)


@pytest.mark.parametrize("ccmap, base", [(None, None), ({}, ""), ([], None), (0, "")])
def test_complement_without_map(ccmap, base):
    c = k.complement_ccmap(ccmap, base)
    assert c("t") == [["t", "t"]] and c("") == [["", ""]]
    assert c("t") is not c("t")
    assert c.__qualname__ == "complement_ccmap.<locals>._ccmap" and c(c="k") == [["k", "k"]]
    with pytest.raises(TypeError):
        c(1)
    for args, kw in [((), {}), (("a", "b"), {}), ((), {"x": "a"}), (("a",), {"c": "a"})]:
        with pytest.raises(TypeError):
            c(*args, **kw)


def test_complement_with_map_and_base():
    answer = [["only", "one", "x"]]
    m = Recorder({"a": answer, "b": [], "c": "", "d": 0})
    c = k.complement_ccmap(m, base_uri="B/")
    assert c("a") is answer
    assert [c(v) for v in "bcde"] == [[[v, "B/" + v]] for v in "bcde"]
    assert m.calls == list("abcde")
    bad = k.complement_ccmap({"a": 1})  # accepted, fails at the first lookup
    with pytest.raises(TypeError):
        bad("a")

    def boom(v):
        raise KeyError(v)
    with pytest.raises(KeyError):
        k.complement_ccmap(boom)("a")


def test_add_concepts():
    m = Recorder({"column:a": [("A", "u:a"), ["A2", "u:a2"]], "column:b": [], "column:o": iter([("O", "u:o")])})
    e = entry()
    assert k.add_concepts(e, m) is e
    assert list(e) == ["expr", "param", "input", "output", "metadata", "concept"]
    assert e["concept"] == {"input": [[{"label": "A", "uri": "u:a"}, {"label": "A2", "uri": "u:a2"}], []],
                            "output": [{"label": "O", "uri": "u:o"}]}
    assert list(e["concept"]) == ["input", "output"] and list(e["concept"]["output"][0]) == ["label", "uri"]
    assert m.calls == ["column:a", "column:b", "column:o"]
    e["concept"] = "old"
    k.add_concepts(e=e, ccmap=lambda v: [(None, 1)])
    assert list(e)[-1] == "concept" and e["concept"]["output"] == [{"label": None, "uri": 1}]


def test_add_concepts_returns_fresh_lists():
    pairs = [["L", "U"]]
    e = entry(inputs=("column:a", "column:a"))
    k.add_concepts(e, lambda v: pairs)
    a, b = e["concept"]["input"]
    assert a == b and a is not b and a is not pairs and a[0] is not b[0]


@pytest.mark.parametrize("e, ccmap, exc", [
    ({"output": "o"}, lambda v: [], KeyError),
    ({"input": []}, lambda v: [], KeyError),
    ({"input": 5, "output": "o"}, lambda v: [], TypeError),
    (entry(inputs=()), None, TypeError),
    (entry(inputs=()), {}, TypeError),
    (entry(), lambda v: None, TypeError),
    (entry(), lambda v: [("a", "b", "c")], ValueError),
    (entry(), lambda v: [("a",)], ValueError),
])
def test_add_concepts_failures_leave_the_entry(e, ccmap, exc):
    e = dict(e, concept="before")
    with pytest.raises(exc):
        k.add_concepts(e, ccmap)
    assert e["concept"] == "before"


def test_missing_output_raises_after_input_lookups():
    m = Recorder({"column:a": []})
    with pytest.raises(KeyError):
        k.add_concepts({"input": ["column:a"]}, m)
    assert m.calls == ["column:a"]


def test_make_knowledge():
    es = [entry(), entry(inputs=())]
    out = k.make_knowledge(iter(es), None, "http://x/")
    assert out == es and out[0] is es[0] and out is not es
    assert es[0]["concept"]["input"] == [[{"label": "column:a", "uri": "http://x/column:a"}],
                                         [{"label": "column:b", "uri": "http://x/column:b"}]]
    assert es[1]["concept"] == {"input": [], "output": [{"label": "column:o", "uri": "http://x/column:o"}]}
    m = Recorder({"column:a": [("A1", "1"), ("A2", "2")]})
    k.make_knowledge(es[:1], m)
    assert es[0]["concept"]["input"] == [[{"label": "A1", "uri": "1"}, {"label": "A2", "uri": "2"}],
                                         [{"label": "column:b", "uri": "column:b"}]]
    assert k.make_knowledge((), 5) == []


def test_make_knowledge_failure_midway():
    es = [entry(), {"output": "o"}, entry()]
    with pytest.raises(KeyError):
        k.make_knowledge(es, None)
    assert "concept" in es[0] and "concept" not in es[1] and "concept" not in es[2]


def test_convert_to_new_format():
    md = {"m": 1}
    old = {"column:x": [("e1", {"b": "column:b", "#pc": [3], "a": "column:a", "#other": 1}, md),
                        ["e2", {"#pc": [1]}, None]],
           "column:y": [], "column:z": (("e3", {}, 7),)}
    out = k.convert_to_new_format(old)
    assert [e["expr"] for e in out] == ["e1", "e2", "e3"]
    assert out[0] == {"expr": "e1", "param": ["b", "a"], "input": ["column:b", "column:a"], "output": "column:x",
                      "metadata": md}
    assert out[0]["metadata"] is md and list(out[0]) == ["expr", "param", "input", "output", "metadata"]
    assert (out[1]["param"], out[1]["input"]) == ([], [])
    assert k.convert_to_new_format({}) == []

    class Items:
        def items(self):
            return [("column:x", old["column:x"])]
    assert k.convert_to_new_format(Items()) == out[:2]


def test_convert_with_concepts():
    old = {"column:x": [("e", {"a": "column:a"}, None)]}
    (e,) = k.convert_to_new_format(old, k.complement_ccmap(None))
    assert e["concept"] == {"input": [[{"label": "column:a", "uri": "column:a"}]],
                            "output": [{"label": "column:x", "uri": "column:x"}]}
    with pytest.raises(TypeError):
        k.convert_to_new_format(old, {})  # only None means no map


@pytest.mark.parametrize("old, exc", [
    (None, AttributeError),
    ({"column:x": None}, TypeError),
    ({"column:x": [("e", {})]}, ValueError),
    ({"column:x": [("e", {}, 1, 2)]}, ValueError),
    ({"column:x": [("e", None, 1)]}, AttributeError),
    ({"column:x": [("e", {1: "a"}, 1)]}, AttributeError),
])
def test_convert_failures(old, exc):
    with pytest.raises(exc):
        k.convert_to_new_format(old)
