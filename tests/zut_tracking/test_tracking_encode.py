"""encode_object: live objects to the Env labels that name them by identity."""
import pytest

from zut_instr import dependency as dep

from track_helpers import zt


class Obj:
    pass


@pytest.fixture
def objs():
    return Obj(), Obj(), Obj()


def tracker(labels, records=(["line", 1, 0],)):
    """A tracker caught up with `records`, whose Env binds `labels`."""
    tr = zt.Tracking(trace=list(records))
    env = tr.get_env()
    for label in labels:
        env[label] = "const:1"
    return tr


def test_labels_by_identity(objs):
    a, b, c = objs
    ia, ib = id(a), id(b)
    tr = tracker(["table:%d" % ia, "column:x", "object:%d" % ib, "column:name:%d" % ia, "object:1%d" % ia])
    assert tr.encode_object([a]) == {"table:%d" % ia, "column:name:%d" % ia}  # colon belongs to the suffix
    assert tr.encode_object((a, b, a, c)) == {"table:%d" % ia, "column:name:%d" % ia, "object:%d" % ib}
    assert tr.encode_object(o for o in [b]) == {"object:%d" % ib}
    assert tr.encode_object([c]) == set() == tr.encode_object([])


def test_generator_yields_per_object_in_key_order(objs):
    a, b, _ = objs
    tr = tracker(["object:%d" % id(b), "table:%d" % id(a), "object:%d" % id(a)])
    assert list(tr._encode_object([a, b, a])) == ["table:%d" % id(a), "object:%d" % id(a), "object:%d" % id(b),
                                                   "table:%d" % id(a), "object:%d" % id(a)]


def test_env_is_fetched_per_object_and_lazily(objs):
    a, b, _ = objs
    fetched = []

    class Spy(zt.Tracking):
        def get_env(self):
            fetched.append(1)
            return zt.Tracking.get_env(self)

    tr = Spy(trace=[["line", 1, 0]])
    gen = tr._encode_object([a, b])
    assert fetched == [] and tr.exec_index == 0
    assert tr.encode_object([]) == set() and fetched == [] and tr.env is None  # nothing pending interpreted
    list(gen)
    assert len(fetched) == 2


def test_records_arriving_are_interpreted_first():
    records = [["line", 1, 0]]
    tr = zt.Tracking(trace=records)
    assert tr.encode_object([records]) == set()
    ident = id(records)
    records.append(["call", "f", {}, [], {"x": {"type": "<class 'list'>", "repr": "[]", "id": ident}}, [], None, 1])
    records.append(["call", "g", {}, [], {"x": {"type": "<class 'list'>", "repr": "[]", "id": 5}},
                    [{"type": "<class 'list'>", "repr": "[]", "id": ident}], None, 2])
    assert "object:%d" % ident in tr.encode_object([records])


def test_errors():
    tr = tracker([])
    with pytest.raises(TypeError):
        tr.encode_object(5)
    gen = tr._encode_object(5)  # raised at the first advance, not at the call
    with pytest.raises(TypeError):
        next(gen)
    env = tr.get_env()
    env["object:1"] = "const:1"
    gen = tr._encode_object([1, 2])
    env["object:%d" % id(1)] = "const:1"
    assert next(gen) == "object:%d" % id(1)
    env["object:99"] = "const:2"  # the label view changes size while the walk is suspended
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        next(gen)
    assert isinstance(env, dep.Env)
