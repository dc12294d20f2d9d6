import json

import numpy as np
import pytest

from zut_instr import dependency as dep

E = ("function:[price]", (("self", "table:812"),), 2)

EXAMPLE = (
    '{"metadata": {"lineno": 3, "lineno_max": 3, "executed_lines": [[3, 2]]}, '
    '"value_metadata": {"\\"column:price\\"": [[["lineno", 3]]]}, "table_info": {}, '
    '"env": {"column:price": [["function:[price]", [["self", "table:812"]], 2]]}, '
    '"history": [["column:price", ["function:[price]", [["self", "table:812"]], 2]]], '
    '"senv": [["column:price", ["function:[price]", [["self", "table:812"]], 0]]]}'
)


@pytest.fixture
def example_env():
    e = dep.Env(False)
    e.metadata.update({"lineno": 3, "lineno_max": 3, "executed_lines": [(3, 2)]})
    e["column:price"] = E
    return e


def test_empty_env():
    assert dep.Env().dump_json() == (
        '{"metadata": {}, "value_metadata": {}, "table_info": {}, "env": {}, "history": [], "senv": []}'
    )


def test_example_text_and_round_trip(example_env):
    text = example_env.dump_json()
    assert text == EXAMPLE
    loaded = dep.Env().load_json(text)
    for field in ("env", "lenv", "senv", "value_metadata", "table_info", "metadata"):
        assert getattr(loaded, field) == getattr(example_env, field), field
    assert loaded.dump_json() == text


def test_loaded_env_goes_on_like_the_original(example_env):
    # the next line record does not repeat the last (line, pc) pair
    loaded = dep.Env(False).load_json(example_env.dump_json())
    t = dep.TraceInterpreter(env=loaded)
    t.execute([["line", 3, 2], ["line", 4, 2]])
    assert loaded.metadata["executed_lines"] == [(3, 2), (4, 2)]
    # a stored value is recognised as a duplicate through the loaded senv
    loaded.ignore_pc = True
    loaded["column:price"] = ("function:[price]", (("self", "table:812"),), 9)
    assert loaded["column:price"] == {E}


def test_round_trip_of_a_filled_env():
    t = dep.TraceInterpreter(only_column_expr=False)
    frame = {"type": "<class 'pandas.core.frame.DataFrame'>", "id": 5, "columns": ["a", 1, ("x", "y")]}
    series = {"type": "<class 'pandas.core.series.Series'>", "id": 6}
    t.execute([["meta", {"filename": "é.py", "loc": 2}, 0], ["line", 1, 0],
               ["get", "a", series, frame, 1], ["set", 'q"\\', series, frame, 2]])
    env = t.env
    for kwargs in ({}, {"indent": 2}, {"ensure_ascii": False}, {"sort_keys": True}):
        loaded = dep.Env().load_json(env.dump_json(**kwargs))
        for field in ("env", "lenv", "senv", "value_metadata", "table_info"):
            assert getattr(loaded, field) == getattr(env, field), (field, kwargs)
    assert list(json.loads(env.dump_json(sort_keys=True))) == [
        "env", "history", "metadata", "senv", "table_info", "value_metadata"]
    text = env.dump_json(ensure_ascii=False)
    assert '"é.py"' in text
    # key texts of value_metadata/table_info always use the encoder's defaults
    assert json.dumps('column:q"\\') in json.loads(env.dump_json())["value_metadata"]


def test_numpy_scalars_are_written_as_numbers():
    e = dep.Env()
    e.metadata.update({"i": np.int64(4), "f": np.float32(0.5), "b": np.bool_(True), "d": np.float64(1.5)})
    e.add_table_info("table:1", [np.int64(0), "a"], 3)
    doc = json.loads(e.dump_json())
    assert doc["metadata"] == {"i": 4, "f": 0.5, "b": True, "d": 1.5}
    assert doc["table_info"] == {'"table:1"': [[[0, "a"], 3]]}
    # the caller's own default still applies to everything else
    e.metadata["s"] = {1}
    with pytest.raises(TypeError):
        e.dump_json()
    assert json.loads(e.dump_json(default=sorted))["metadata"]["s"] == [1]


def test_unwritable_labels_fail():
    e = dep.Env(False)
    e.env[("a", "b")] = {"column:x"}
    with pytest.raises(TypeError):
        e.dump_json()
    assert json.loads(e.dump_json(skipkeys=True))["env"] == {}
    with pytest.raises(TypeError):
        e.dump_json(1)


def test_load_json_errors_keep_later_fields():
    e = dep.Env(False)
    e["column:a"] = "column:b"
    old_senv = e.senv
    doc = json.loads(dep.Env().dump_json())
    del doc["senv"]
    with pytest.raises(KeyError):
        e.load_json(json.dumps(doc))
    assert e.env == {} and e.senv is old_senv
    with pytest.raises(ValueError):
        e.load_json("not json")


def test_load_json_reading_rules():
    doc = {
        "metadata": {"executed_lines": [[1, 0]]},
        "value_metadata": {'"column:a"': [{"lineno": 2, "filename": "f"}, [["filename", "f"], ["lineno", 2]]],
                           '"column:b"': []},
        "table_info": {'"table:1"': [[["a", "b"], 4], [["a", "b"], 4]]},
        "env": {'"quoted"': [["function:f", [["x", "column:a"]], 1], ["function:f", [["x", "column:a"]], 1]]},
        "history": [["column:a", "column:b"], ["column:a", "column:b"]],
        "senv": [["column:a", "column:b"]],
    }
    e = dep.Env()
    assert e.load_json(json.dumps(doc)) is e
    assert e.value_metadata == {"column:a": {(("filename", "f"), ("lineno", 2))}, "column:b": set()}
    assert e.table_info == {"table:1": {(("a", "b"), 4)}}
    assert e.env == {'"quoted"': {("function:f", (("x", "column:a"),), 1)}}
    assert e.lenv == [("column:a", "column:b")] * 2
    assert e.senv == {("column:a", "column:b")}


def test_load_json_reads_a_trail_the_metadata_lets_go_of_while_its_pairs_are_replaced(debug_py):
    # a stand-in decoder gives pairs whose __del__ drops the trail from the metadata
    got = debug_py("""
import json
from zut_instr import dependency as dep
class Pair(list):
    def __del__(self):
        self.meta.pop("executed_lines", None)
class Decoder:
    @staticmethod
    def loads(text):
        data = json.loads(text)
        if isinstance(data, dict):
            meta = data["metadata"]
            meta["executed_lines"] = [Pair([3, 2]), Pair([4, 5])]
            for p in meta["executed_lines"]:
                p.meta = meta
        return data
text = dep.Env().dump_json()
dep.json = Decoder
print(dep.Env().load_json(text).metadata)
""")
    assert got == "{}"
