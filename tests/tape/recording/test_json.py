import collections
import enum
import json
import math

import numpy as np
import pandas as pd
import pytest

from zut_instr import tape


class Color(enum.IntEnum):
    RED = 1


class MyFloat(float):
    def __repr__(self):
        return "not used"


class MyInt(int):
    def __repr__(self):
        return "not used"


class MyStr(str):
    pass


class MyList(list):
    def __iter__(self):
        return iter(sorted(list.__iter__(self), reverse=True))  # the encoder iterates list subclasses


class MyDict(dict):
    def items(self):
        return sorted(super().items(), reverse=True)  # and asks dict subclasses for items()


TRICKY = [
    None, True, False, 0, -1, 2 ** 64, -(2 ** 100), 0.0, -0.0, 1.5, 1e16, 1e-7, 123456789.123456789,
    float("nan"), float("inf"), float("-inf"), 5e-324, 1.7976931348623157e308,
    "", "plain", 'quote " backslash \\ slash /', "\b\f\n\r\t\x00\x1f\x7f", "é ü ß", "日本語", "\U0001F600 emoji",
    "\ud800 lone surrogate", "\u2028\u2029", MyStr("sub"),
    [], (), [[]], [1, [2, [3, (4, 5)]]], {}, {"a": {}}, {"a": [1, {"b": None}]},
    {1: "int", 2.5: "float", True: "bool", None: "none", "s": "str"},
    {float("nan"): 1, float("inf"): 2, -0.0: 3}, {Color.RED: "enum key"},
    Color.RED, MyFloat(2.5), MyInt(7), np.float64(0.1), np.float64("nan"),
    collections.OrderedDict([("z", 1), ("a", 2)]), MyList([1, 2, 3]), MyDict(a=1, b=2),
    np.int64(3), np.int8(-4), np.uint64(2 ** 63), np.float32(0.5), np.float32(0.1), np.float16(1.5),
    np.arange(4).reshape(2, 2), np.array([1.5, np.nan]), np.array([[np.int64(1)]], dtype=object),
    np.array(3), np.array([], dtype=float), pd.Series([1, 2]), pd.DataFrame({"a": [1, 2], "b": [0.5, None]}),
    ["call", "f", {"a": "col"}, ["o"], {"df": {"type": "<class 'x'>", "repr": "  a\n0 1", "id": 1,
                                               "columns": ["a"], "shape": (1, 1)}}, [], None, 12],
]


@pytest.mark.parametrize("value", TRICKY, ids=lambda v: type(v).__name__)
def test_dumps_is_byte_identical_to_json_dumps(value):
    assert tape.dumps(value) == json.dumps(value, cls=tape.ZUTJSONEncoder)


@pytest.mark.parametrize("value, text", [
    (np.int64(3), "3"),
    (np.float32(0.5), "0.5"),
    (np.arange(1, 5).reshape(2, 2), "[[1, 2], [3, 4]]"),
    (pd.Series([1, 2]), "[1, 2]"),
    (pd.DataFrame({"a": [1, 2], "b": [3, 4]}), "[[1, 3], [2, 4]]"),
    ({1: "x"}, '{"1": "x"}'),
    (float("nan"), "NaN"),
    (("a", 1), '["a", 1]'),
])
def test_dumps_examples(value, text):
    assert tape.dumps(value) == text


@pytest.mark.parametrize("value", [
    np.bool_(True), np.bool_(False), pd.Timestamp("2020-01-02"), pd.NA, pd.NaT, np.datetime64("2020-01-01"),
    {"x": [pd.Timestamp("2021-03-04"), {"y": np.bool_(False)}]}, pd.Series([pd.NA, 1], dtype="Int64"),
    object(),
])
def test_dumps_never_fails_on_values_the_encoder_cannot_write(value):
    # A record holding such a value (a Timestamp column label, pd.NA ...) must
    # not break the observed call: np.bool_ is written as a boolean, any other
    # value as its str().
    text = tape.dumps(value)
    decoded = json.loads(text)
    if isinstance(value, np.bool_):
        assert decoded is bool(value)
    elif isinstance(value, dict):
        assert decoded == {"x": ["2021-03-04 00:00:00", {"y": False}]}
    elif isinstance(value, pd.Series):
        assert decoded == ["<NA>", 1]
    else:
        assert decoded == str(value)


def test_encoder_default_itself():
    enc = tape.ZUTJSONEncoder()
    assert enc.default(np.int32(5)) == 5 and type(enc.default(np.int32(5))) is int
    assert enc.default(np.bool_(True)) is True
    assert enc.default(np.arange(3)) == [0, 1, 2]
    with pytest.raises(TypeError, match="Object of type Timestamp is not JSON serializable"):
        enc.default(pd.Timestamp("2020-01-01"))
    with pytest.raises(TypeError, match="Object of type Timestamp is not JSON serializable"):
        json.dumps(pd.Timestamp("2020-01-01"), cls=tape.ZUTJSONEncoder)
    assert json.dumps([np.bool_(False)], cls=tape.ZUTJSONEncoder) == "[false]"


@pytest.mark.parametrize("value", [{(1, 2): "tuple key"}, {pd.Timestamp("2020-01-01"): 1}, {np.int64(1): 2}])
def test_unsupported_keys_raise_the_standard_type_error(value):
    with pytest.raises(TypeError) as ours:
        tape.dumps(value)
    with pytest.raises(TypeError) as theirs:
        json.dumps(value, cls=tape.ZUTJSONEncoder)
    assert str(ours.value) == str(theirs.value)


def test_circular_structures_raise_value_error():
    a = []
    a.append(a)
    d = {}
    d["self"] = [d]
    for value in (a, d):
        with pytest.raises(ValueError, match="Circular reference detected"):
            tape.dumps(value)


def test_deep_nesting_raises_recursion_error():
    deep = []
    for _ in range(100000):
        deep = [deep]
    with pytest.raises(RecursionError):
        tape.dumps(deep)


def test_shared_but_not_circular_values_are_fine():
    shared = [1]
    assert tape.dumps([shared, shared, {"a": shared}]) == "[[1], [1], {\"a\": [1]}]"


# What the code run for a value ("v" is its str()) does to the list a mapping's
# items() handed out, and what json.dumps writes for the same result.
ITEMS_CHANGED = {
    "list emptied by str()": ("pairs.clear()", "{'k': {'a': 'v', **rest}}"),
    "pair replaced by str()": ("pairs[0] = ('z', 0)", "{'k': {'a': 'v', **rest}}"),
    "list emptied by a replaced default": (None, "{'k': 'v'}"),
}


@pytest.mark.parametrize("case", ITEMS_CHANGED)
def test_a_mapping_whose_items_list_changes_while_a_value_is_written(debug_py, case):
    # items() gives the mapping's own list, which is then the only holder of
    # its pairs; the inner dict has more than 8 entries, so that its table
    # really goes back to the allocator when it is freed
    change, expected = ITEMS_CHANGED[case]
    got = debug_py(f"""
        import json
        from zut_instr import tape
        pairs = []
        class Items(dict):
            def items(self):
                return pairs
        class Value:
            def __str__(self):
                {change or 'pass'}
                return "v"
        rest = {{"k%d" % i: [i] for i in range(10)}}
        if {change is None!r}:
            class Enc(tape.ZUTJSONEncoder):
                def default(self, o):
                    pairs.clear()  # the only holder of o goes
                    raise TypeError
            tape.ZUTJSONEncoder = Enc
            pairs.append(("k", Value()))
        else:
            pairs.append(("k", {{"a": Value(), **rest}}))
        print(tape.dumps(Items(x=1)) == json.dumps({expected}))
    """)
    assert got == "True"


def test_a_subclassed_or_replaced_default_takes_part(tape_state, monkeypatch):
    class Enc(tape.ZUTJSONEncoder):
        def default(self, obj):
            if isinstance(obj, set):
                return sorted(obj)
            return super().default(obj)

    monkeypatch.setattr(tape, "ZUTJSONEncoder", Enc)
    assert tape.dumps({"s": {3, 1}, "n": np.int64(2), "t": pd.Timestamp("2020-01-01")}) == \
        '{"s": [1, 3], "n": 2, "t": "2020-01-01 00:00:00"}'


def test_dumps_runs_under_the_guard(tape_state):
    seen = []

    class Probe:
        pass

    class Enc(tape.ZUTJSONEncoder):
        def default(self, obj):
            seen.append(tape.depth_wrap)
            return "probe"

    tape.ZUTJSONEncoder, saved = Enc, tape.ZUTJSONEncoder
    try:
        assert tape.dumps([Probe()]) == '["probe"]'
    finally:
        tape.ZUTJSONEncoder = saved
    assert seen == [1] and tape.depth_wrap == 0


def test_float_texts_round_trip():
    rng = np.random.default_rng(0)
    values = [float(x) for x in rng.standard_normal(200) * 10.0 ** rng.integers(-30, 30, 200)]
    assert tape.dumps(values) == json.dumps(values)
    assert all(a == b or (math.isnan(a) and math.isnan(b)) for a, b in zip(json.loads(tape.dumps(values)), values))


def test_long_texts_stay_interruptible():
    import signal

    class Stop(Exception):
        pass

    def handler(*_):
        raise Stop

    big = list(range(2_000_000))
    old = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.01)
        with pytest.raises(Stop):
            for _ in range(1000):
                tape.dumps(big)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert tape.depth_wrap == 0


def random_value(rng, depth=0):
    kind = rng.integers(0, 9 if depth < 4 else 5)
    if kind == 0:
        return None if rng.random() < 0.3 else bool(rng.random() < 0.5)
    if kind == 1:
        return int(rng.integers(-2 ** 62, 2 ** 62)) * int(rng.integers(1, 5)) ** int(rng.integers(0, 40))
    if kind == 2:
        return float(rng.choice([rng.standard_normal() * 10.0 ** rng.integers(-300, 300), np.nan, np.inf, -0.0]))
    if kind in (3, 4):
        return "".join(chr(int(c)) for c in rng.choice([rng.integers(0, 128), rng.integers(0, 0x110000)],
                                                       size=rng.integers(0, 12))
                       if not 0xD800 <= c < 0xE000)
    if kind in (5, 6):
        items = [random_value(rng, depth + 1) for _ in range(rng.integers(0, 5))]
        return items if kind == 5 else tuple(items)
    keys = [random_value(rng, 4) for _ in range(rng.integers(0, 5))]
    return {k if not isinstance(k, list) else str(k): random_value(rng, depth + 1) for k in keys
            if not isinstance(k, (tuple, dict))}


def test_random_structures_are_byte_identical():
    rng = np.random.default_rng(1234)
    for _ in range(2000):
        value = random_value(rng)
        assert tape.dumps(value) == json.dumps(value, cls=tape.ZUTJSONEncoder)
