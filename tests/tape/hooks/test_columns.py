"""Column object registry and column-name inference."""
import numpy as np
import pandas as pd
import pytest

from zut_instr import tape, zut_config


def registry():
    return tape._cobj_to_names, tape._name_to_cobjs


# ---------------------------------------------------------------- registration

def test_frame_registers_each_column_under_its_label(hooks_rec):
    df = pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]})
    tape.register_column_object(df)
    to_names, to_cobjs = registry()
    assert list(to_cobjs) == ["a", "b"]
    assert to_cobjs == {"a": {(1, 2, 3)}, "b": {(4, 5, 6)}}
    assert to_names == {"[1, 2, 3]": {"a"}, "[4, 5, 6]": {"b"}}
    pid = __import__("os").getpid()
    assert hooks_rec.texts() == [
        f"register column object: [1, 2, 3] as a (pid={pid})",
        "obj => (1, 2, 3):<class 'tuple'>",
        f"register column object: [4, 5, 6] as b (pid={pid})",
        "obj => (4, 5, 6):<class 'tuple'>",
    ]


@pytest.mark.parametrize("obj, name", [
    (pd.Series([1, 2, 3]), None),            # a series without a name
    (pd.Series([1, 2]), "x"),                # too short
    (5, "x"),                                # no length
    ([1, 2, 3], None),                       # no name and no frame or series
])
def test_nothing_registered_and_nothing_written(hooks_rec, obj, name):
    tape.register_column_object(obj, name)
    assert registry() == ({}, {})
    assert hooks_rec.lines() == []


def test_given_name_wins_over_the_series_name(hooks_rec):
    tape.register_column_object(pd.Series([1, 2, 3], name="a"), "x")
    assert tape._name_to_cobjs == {"x": {(1, 2, 3)}}


def test_inference_off_registers_nothing_and_reads_no_column(hooks_rec, monkeypatch):
    monkeypatch.setattr(zut_config, "ZUT_COLUMN_INFERENCE", False)

    class Frame(pd.DataFrame):
        def __getitem__(self, key):
            raise AssertionError("column read while inference is off")

    tape.register_column_object(Frame({"a": [1, 2, 3]}))
    tape.register_column_object(pd.Series([1, 2, 3], name="a"))
    tape.register_column_object([1, 2, 3], "x")
    assert registry() == ({}, {})


def test_frame_columns_are_taken_without_instrumentation(hooks_rec):
    seen = []

    class Frame(pd.DataFrame):
        def __getitem__(self, key):
            seen.append(tape.depth_wrap)
            return super().__getitem__(key)

    frame = Frame({"a": [1, 2, 3], "b": [4, 5, 6]})
    hooks_rec.clear()  # a patched pandas records the frame's construction
    tape.register_column_object(frame)
    assert seen == [1, 1]
    assert tape.depth_wrap == 0
    assert hooks_rec.records() == []


def test_same_content_under_two_names_and_two_contents_under_one(hooks_rec):
    tape.register_column_object([1, 2, 3], "a")
    tape.register_column_object([1, 2, 3], "b")
    tape.register_column_object([7, 8, 9], "a")
    to_names, to_cobjs = registry()
    assert to_names == {"[1, 2, 3]": {"a", "b"}, "[7, 8, 9]": {"a"}}
    assert to_cobjs == {"a": {(1, 2, 3), (7, 8, 9)}, "b": {(1, 2, 3)}}
    diag = hooks_rec.texts()
    assert sum(line.startswith("register column object: ") for line in diag) == 3
    assert sum(line.startswith("obj => ") for line in diag) == 2


def test_integer_and_float_contents_are_one_member(hooks_rec):
    tape.register_column_object(np.array([1, 2, 3]), "a")
    tape.register_column_object(np.array([1.0, 2.0, 3.0]), "a")
    to_names, to_cobjs = registry()
    assert to_names == {"[1, 2, 3]": {"a"}, "[1.0, 2.0, 3.0]": {"a"}}
    assert len(to_cobjs["a"]) == 1
    assert type(next(iter(to_cobjs["a"]))[0]) is int  # the first one stays


def test_text_is_registered_as_itself(hooks_rec):
    tape.register_column_object("abc", "t")
    assert tape._cobj_to_names == {'"abc"': {"t"}}
    assert tape._name_to_cobjs == {"t": {"abc"}}


def test_unencodable_content_writes_failure_line_and_changes_nothing(hooks_rec):
    circular = []
    circular.append(circular)
    tape.register_column_object([circular, 1, 2], "x")
    assert registry() == ({}, {})
    diag = hooks_rec.texts()
    assert diag[0].startswith("onexception in get_akey: ValueError(")
    assert diag[1].startswith("register column object: None as x (pid=")


@pytest.mark.parametrize("obj", [
    pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]}),      # rows decode to lists
    pd.Series([[1], [2], [3]]),                          # a column of lists
    pd.Series([{"k": 1}, {"k": 2}, {"k": 3}]),           # a column of mappings
])
def test_contents_that_cannot_be_compared_are_skipped(hooks_rec, obj):
    tape.register_column_object(obj, "x")
    assert registry() == ({}, {})


def test_repeated_frame_label_is_skipped_and_others_registered(hooks_rec):
    df = pd.DataFrame([[1, 2, 3], [4, 5, 6], [7, 8, 9]], columns=["a", "a", "b"])
    tape.register_column_object(df)
    assert tape._name_to_cobjs == {"b": {(3, 6, 9)}}


def test_unhashable_name_raises_before_any_change(hooks_rec):
    with pytest.raises(TypeError):
        tape.register_column_object([1, 2, 3], ["not", "hashable"])
    assert registry() == ({}, {})


def test_minimum_length_is_read_at_each_use(hooks_rec, monkeypatch):
    monkeypatch.setattr(tape, "inference_min_length", 2)
    tape.register_column_object([1, 2], "x")
    assert tape._name_to_cobjs == {"x": {(1, 2)}}



# Two labels of one hash: registering a content under b compares b with a,
# first when b's set is looked up, then when b joins the names of the content
# a was registered with; at the given comparison a empties a registry.
LABEL_EMPTIES_A_REGISTRY = """
from zut_instr import tape
class Label:
    countdown = 0
    def __hash__(self):
        return 7
    def __eq__(self, other):
        Label.countdown -= 1
        if Label.countdown == 0:
            tape.{registry}.clear()
        return self is other
a, b = Label(), Label()
tape.register_column_object([1, 2, 3], a)
tape.register_column_object([4, 5, 6], b)
Label.countdown = {at}
tape.register_column_object([1, 2, 3], b)
print(len(tape._cobj_to_names), len(tape._name_to_cobjs))
"""


@pytest.mark.parametrize("registry, at, expected", [
    ("_cobj_to_names", 1, "0 2"),  # the names of [1, 2, 3], taken before, are dropped
    ("_name_to_cobjs", 2, "2 0"),  # b's set of contents, taken before, is dropped
])
def test_registration_while_a_label_empties_a_registry(debug_py, registry, at, expected):
    assert debug_py(LABEL_EMPTIES_A_REGISTRY.format(registry=registry, at=at)) == expected


# ---------------------------------------------------------------- predicates

@pytest.mark.parametrize("obj, expected", [
    (np.array([1, 2, 3]), True),
    (pd.Series([1, 2]), True),
    (np.array([[1, 2], [3, 4]]), False),
    (np.array(5), False),
    ([1, 2, 3], False),
    (pd.DataFrame({"a": [1]}), False),
])
def test_is_column_like_object(obj, expected):
    assert tape.is_column_like_object(obj) is expected


def test_ishashable():
    class BadHash:
        def __hash__(self):
            raise ValueError("no")

    assert tape.ishashable((1, 2)) is True
    assert tape.ishashable([1]) is False
    assert tape.ishashable((1, [2])) is False
    with pytest.raises(ValueError):
        tape.ishashable(BadHash())


def test_check_column_inference(hooks_rec, monkeypatch):
    class BadLen:
        def __len__(self):
            raise ValueError("no")

    assert tape.check_column_inference([1, 2, 3]) is True
    assert tape.check_column_inference([1, 2]) is False
    assert tape.check_column_inference(5) is False
    with pytest.raises(ValueError):
        tape.check_column_inference(BadLen())
    monkeypatch.setattr(zut_config, "ZUT_COLUMN_INFERENCE", False)
    assert tape.check_column_inference([1, 2, 3]) is False


@pytest.mark.parametrize("v, expected", [
    (3, 3), (2.9, 2), (-2.9, -2), (True, 1), ("12", 12), (float("inf"), 0), (np.int64(7), 7),
])
def test_to_int_or_zero(v, expected):
    assert tape.to_int_or_zero(v) == expected


@pytest.mark.parametrize("v, exc", [(float("nan"), ValueError), ("1.5", ValueError), (None, TypeError)])
def test_to_int_or_zero_failures(v, exc):
    with pytest.raises(exc):
        tape.to_int_or_zero(v)


@pytest.mark.parametrize("obj, expected", [
    (pd.Series([1], name="a"), "a"),
    (pd.Series([1], name=7), None),
    (pd.Series([1]), None),
    (np.array([1]), None),
])
def test_get_column_name(obj, expected):
    assert tape.get_column_name(obj) == expected


# ---------------------------------------------------------------- inference

@pytest.mark.parametrize("registered, ary, expected", [
    ({"a": [1, 2, 3]}, np.array([1.0, 2.0, 3.0]), {"a"}),           # integer key hit
    ({"a": [1, 2, 3]}, np.array(["1", "2", "3"]), {"a"}),           # texts of whole numbers
    ({"a": [1, 2, 3, 4]}, np.array([4, 3, 2]), {"a"}),              # subset, share 0.75
    ({"a": list(range(30))}, np.array([0, 1, 2]), None),            # share exactly 0.1
    ({"a": list(range(29))}, np.array([0, 1, 2]), {"a"}),           # share 3/29
    ({"flag": [True, False, True]}, np.array([1, 0, 1]), {"flag"}),
    ({"a": [1, 2, 3, 4]}, np.array([1.5, 2.5, 3.5]), {"a"}),        # through the integer form
    ({"a": [1, 2, 3], "b": [1, 2, 3, 4]}, np.array([3, 2, 1]), {"a", "b"}),
    ({"a": [1, 2, 3]}, np.array([7, 8, 9]), None),
    ({"a": [1.0, 2.0, 3.0]}, pd.Series([np.nan, 1.0, 2.0]), None),  # NaN matches nothing
    ({"a": [1, 2, 3]}, pd.Series([None, 1, 2], dtype=object), None),
    ({"a": [1, 2, 3]}, pd.Series([[1], [2], [3]]), None),           # unhashable values
])
def test_inference_table(hooks_rec, registered, ary, expected):
    for name, values in registered.items():
        tape.register_column_object(values, name)
    assert tape.infer_column_names(ary) == expected


def test_scan_match_registers_before_the_inference_line_and_then_hits(hooks_rec):
    tape.register_column_object([1, 2, 3, 4], "a")
    hooks_rec.clear()
    ary = np.array([4, 3, 2])
    assert tape.infer_column_names(ary) == {"a"}
    diag = hooks_rec.texts()
    assert diag[0].startswith("register column object: [4, 3, 2] as a (pid=")
    assert diag[1].startswith("infer_column_names: [4 3 2] -> {'a'} (pid=")
    hooks_rec.clear()
    hit = tape.infer_column_names(ary)
    assert hit is tape._cobj_to_names["[4, 3, 2]"]  # the registry's own set
    assert len(hooks_rec.texts()) == 1


def test_own_text_name_answers_without_lookup(hooks_rec):
    named = pd.Series([1, 2, 3, 4, 5], name="a")
    hooks_rec.clear()
    assert tape.infer_column_names(named) == {"a"}
    assert hooks_rec.lines() == [] and registry() == ({}, {})


def test_integer_series_name_goes_through_content_inference(hooks_rec):
    tape.register_column_object([1, 2, 3], "a")
    assert tape.infer_column_names(pd.Series([1, 2, 3], name=7)) == {"a"}


def test_short_array_or_inference_off_gives_none_silently(hooks_rec, monkeypatch):
    tape.register_column_object([1, 2, 3], "a")
    hooks_rec.clear()
    assert tape.infer_column_names(np.array([1, 2])) is None
    monkeypatch.setattr(zut_config, "ZUT_COLUMN_INFERENCE", False)
    assert tape.infer_column_names(np.array([1, 2, 3])) is None
    assert hooks_rec.lines() == []


def test_miss_writes_none(hooks_rec):
    assert tape.infer_column_names(np.array([1, 2, 3])) is None
    assert hooks_rec.texts()[-1].startswith("infer_column_names: [1 2 3] -> None (pid=")


def test_name_matched_by_a_later_content(hooks_rec):
    tape.register_column_object(list(range(100)), "a")  # fails the share test
    tape.register_column_object([5, 6, 7, 8], "a")
    assert tape.infer_column_names(np.array([5, 6, 7])) == {"a"}



def test_inference_over_a_list_its_values_change(debug_py):
    # the first value's integer form empties the list; the values are the ones given
    assert debug_py("""
from zut_instr import tape
tape.register_column_object([1, 2, 3, 4], "a")
lst = []
class One:
    def __int__(self):
        lst.clear()
        return 1
lst.extend([One(), 2, 3, 4])
print(tape.infer_column_names(lst), lst)
""") == "{'a'} []"


def test_lines_are_not_built_without_an_output(tape_state):
    class Loud(np.ndarray):
        def __format__(self, spec):
            raise AssertionError("text built without an output")

    tape.output.clear()
    ary = np.array([1, 2, 3]).view(Loud)
    tape.infer_column_names(ary)


def test_value_whose_text_fails_gets_a_fallback(hooks_rec):
    class Broken(np.ndarray):
        def __format__(self, spec):
            raise RuntimeError("no text")

    ary = np.array([1, 2, 3]).view(Broken)
    assert tape.infer_column_names(ary) is None
    assert "Broken object at 0x" in hooks_rec.texts()[-1]
