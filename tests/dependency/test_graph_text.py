"""Text forms of a Dependency graph: DOT, JSON, loading and printing."""
import json
import shutil
import subprocess

import pytest

from zut_instr import dependency as dep


def graph_of(*edges):
    g = dep.Dependency()
    for e in edges:
        g.add(*e)
    return g


@pytest.mark.parametrize("text, expected", [
    ("column:abcdefghijklm", "column:abcdefghijklm"),
    ("column:abcdefghijklmn", "column:\\nabcdefghijklmn"),
    ("input:" + "1" * 19 + "_-" + "2" * 18, "input:\\n" + "1" * 19 + "_\\n-" + "2" * 18),
    ("table:" + "1" * 15, "table:\\n" + "1" * 15),
    ("pandas.core.frame.DataFrame_merge", "pandas.core.frame.\\nDataFrame_merge"),
])
def test_wrap_dot_text(text, expected):
    assert dep.wrap_dot_text(text) == expected


def test_dot_lines():
    assert list(dep.Dependency().generate_dot()) == ["digraph Dependency {", "}"]
    g = graph_of(("a", "b", None), ("a", "c", ""), ("c", "d", 0), ("d", "e", "x"), ("d", "e", "y"))
    assert list(g.generate_dot()) == [
        "digraph Dependency {",
        '"a" -> "b" [label=""];',
        '"a" -> "c" [label=""];',
        '"c" -> "d" [label=""];',
        '"d" -> "e" [label="x"];',
        '"d" -> "e" [label="y"];',
        "}",
    ]


def test_dot_label_escaped_before_wrapping():
    g = graph_of(("a", "b", 'a:bcdef"ghijkl"mnop'))
    assert list(g.generate_dot())[1] == '"a" -> "b" [label="a:\\nbcdef\\"ghijkl\\"mnop"];'


@pytest.mark.parametrize("name, field", [
    ('const:"it\'s"', 'const:\\"it\'s\\"'),
    ("column:a\\", "column:a\\\\"),
    ("column:x\ny", "column:x\\ny"),
    ('a" [image="/etc/passwd"]; "x', 'a\\" [image=\\"/etc/passwd\\"]; \\"x'),
])
def test_dot_fields_from_data_stay_quoted(name, field):
    line = list(graph_of((name, "b", "l")).generate_dot())[1]
    assert line == '"%s" -> "b" [label="l"];' % field
    assert "\n" not in line


def test_dot_non_text_fields_are_written_as_text():
    assert list(graph_of((1, 2, 3)).generate_dot())[1] == '"1" -> "2" [label="3"];'


def test_dot_is_lazy_and_uses_rebound_wrapper(monkeypatch):
    class NoEdges(dep.Dependency):
        edges = None
    it = NoEdges().generate_dot()
    assert next(it) == "digraph Dependency {"
    with pytest.raises(TypeError):
        next(it)
    monkeypatch.setattr(dep, "wrap_dot_text", lambda t: "<" + t + ">")
    assert list(graph_of(("a", "b")).generate_dot())[1] == '"<a>" -> "<b>" [label="<>"];'


def test_json_forms_and_round_trip():
    g = graph_of(("a", "b", "x"), ("a", "c", None))
    assert g.dump_json() == '[["a", "b", "x"], ["a", "c", null]]'
    assert list(g.generate_json()) == ["[", '["a", "b", "x"],', '["a", "c", null]', "]"]
    assert list(dep.Dependency().generate_json()) == ["[", "]"]
    for text in (g.dump_json(), "\n".join(g.generate_json())):
        h = dep.Dependency()
        h.load_json(text)
        h.load_json(text)
        assert list(h.edges()) == list(g.edges())


def test_json_text_of_non_ascii():
    g = graph_of(("column:Straße", "b", "x"))
    assert list(g.generate_json())[1] == json.dumps(("column:Straße", "b", "x"))


def test_json_failure_after_earlier_lines():
    g = graph_of(("a", "b", "x"), ("a", "c", frozenset()))
    it = g.generate_json()
    assert next(it) == "["
    assert next(it) == '["a", "b", "x"],'
    with pytest.raises(TypeError):
        next(it)


@pytest.mark.parametrize("text, error, kept", [
    ('[["a", "b", "x"], ["c", "d"]]', IndexError, [("a", "b", "x")]),
    ("[", json.JSONDecodeError, []),
    ('[["a", "b", "x", "extra"]]', None, [("a", "b", "x")]),
])
def test_load_json(text, error, kept):
    g = dep.Dependency()
    if error:
        with pytest.raises(error):
            g.load_json(text)
    else:
        g.load_json(text)
    assert list(g.edges()) == kept


@pytest.mark.parametrize("method", ["print_dot", "print_json"])
def test_printing_stops_at_failing_println(method):
    g = graph_of(("a", "b", "x"), ("b", "c", "y"))
    got = []

    def println(line):
        got.append(line)
        if len(got) == 2:
            raise ValueError("full")
    with pytest.raises(ValueError):
        getattr(g, method)(println)
    assert len(got) == 2
    out = []
    assert getattr(g, method)(out.append) is None
    assert out[-1] in ("}", "]") and len(out) == 4


ADVERSARIAL = ['const:"it\'s"', "column:a\\", "column:x\ny", 'a" [image="/etc/passwd"]; "x', "node", "edge",
               "graph", "subgraph", "strict", "column:Straße", "{a;b}->c", 'const:lambda r: r["a"]',
               "column:" + "w" * 30 + "\\"]


@pytest.mark.skipif(shutil.which("dot") is None, reason="graphviz is not installed")
def test_dot_text_is_accepted_by_graphviz(tmp_path):
    g = dep.Dependency()
    for i, n in enumerate(ADVERSARIAL):
        g.add(n, "b", n if i % 2 else None)
    g.add("a", "b", 'lab"el\\')
    path = tmp_path / "g.dot"
    path.write_text("\n".join(g.generate_dot()) + "\n", encoding="utf-8")
    r = subprocess.run(["dot", "-Tcanon", str(path)], capture_output=True, text=True)
    assert r.returncode == 0 and r.stderr == ""
    assert "image=" not in r.stdout.replace('image=\\"', "")
    counts = subprocess.run(["gc", "-n", "-e", str(path)], capture_output=True, text=True).stdout.split()
    assert counts[:2] == [str(len(g.nodes)), str(len(list(g.edges())))]
