"""print_result on hand-built environments: the eight outputs, how targets are
chosen, and the numbered statement lines."""
import pytest

from zut_instr import dependency as dep


@pytest.fixture(scope="module")
def zt():
    # Imported when the tests run, not at collection (its import patches pandas).
    from zut_instr import zut_tracking
    return zut_tracking


HEADINGS = ("-- targets --", "-- column-centric operations --",
            "-- row-level operations & operations returning tables) --")


@pytest.fixture
def tracker(zt):
    """A Tracking over a hand-built environment that counts its target queries."""
    def make(values=None, fit_targets=None):
        env = dep.Env()
        env.env.update(values or {})

        class Fixed(zt.Tracking):
            def __init__(self):
                self.asked = []

            def get_env(self):
                return env

            def get_fit_targets(self, *args):
                self.asked.append(("get_fit_targets",) + args)
                return {} if fit_targets is None else fit_targets

            def encode_object(self, objs):
                self.asked.append(("encode_object", objs))
                return {label for label in env.env if any(label.endswith(f":{id(o)}") for o in objs)}
        return Fixed()
    return make


P_A = (("left", "column:b"), ("right", "const:1"))
P_B = (("filepath", "file:'x.csv'"),)
VALUES = {
    "column:a": {("function:add", P_A, 12)},
    "column:b": {("function:[b]", (("self", "table:70"),), 9)},
    "table:70": {("function:read_csv", P_B, 5)},
}


def test_eight_outputs_in_order(zt, tracker):
    out = []
    tr = tracker(VALUES)
    assert zt.print_result(tr, ["column:a"], print=out.append) is None
    assert len(out) == 8
    assert (out[0], out[2], out[5]) == HEADINGS
    assert out[4] == out[7] == ""
    assert out[1] == ["column:a"]
    # "def" of a and b; the read of b from its table is kept (ignore_get false),
    # and the table's own definition is filed below b.  One numbering for both
    # printed sections.
    assert out[3] == {
        "column:a": ["2: a = add(b, 1)"],
        "column:b": ["0: table:0 = read_csv(file:'x.csv')", "1: b = table:0[b]"],
    }
    assert out[6] == {}


def test_numbering_is_shared_by_the_printed_sections(zt, tracker):
    out = []
    tr = tracker({
        "table:1": {("function:merge", (("left", "table:2"), ("on", "column:k")), 7)},
        "table:2": {("function:read_csv", P_B, 5)},
        "column:k": {("function:f", (("x", "const:1"),), 6)},
    })
    zt.print_result(tr, targets=["table:1"], print=out.append)
    assert out[3] == {"column:k": ["1: k = f(1)"]}
    assert out[6] == {"table:0": ["0: table:1 = read_csv(file:'x.csv')", "2: table:0 = merge(table:1, k)"]}


def test_empty_report(zt, tracker):
    out = []
    tr = tracker()
    zt.print_result(tr, print=out.append)
    assert out == ["-- targets --", {}, "-- column-centric operations --", {}, "",
                   "-- row-level operations & operations returning tables) --", {}, ""]
    assert tr.asked == [("get_fit_targets",)]


@pytest.mark.parametrize("targets, raw, asked, shown", [
    (None, None, [("get_fit_targets",)], {"column:a": [{"estimator": "E", "param": "y", "index": 1}]}),
    ([], "raw", [], []),
    (["column:a"], "raw", [], ["column:a"]),
    (None, "raw", [("encode_object", "raw")], set()),
])
def test_targets_are_chosen(zt, tracker, targets, raw, asked, shown):
    fit = {"column:a": [{"estimator": "E", "param": "y", "index": 1}]}
    out = []
    tr = tracker(VALUES, fit_targets=fit)
    objs = [object()] if raw else None
    zt.print_result(tr, targets=targets, raw_targets=objs, print=out.append)
    assert [a if a[0] != "encode_object" else ("encode_object", "raw") for a in tr.asked] == asked
    assert out[1] == shown
    if asked and asked[0][0] == "encode_object":
        assert tr.asked[0][1] is objs


def test_raw_targets_name_objects_of_the_environment(zt, tracker):
    class Frame:
        pass
    frame = Frame()
    out = []
    tr = tracker({f"table:{id(frame)}": {("function:read_csv", P_B, 5)}})
    zt.print_result(tr, raw_targets=[frame], print=out.append)
    assert out[1] == {f"table:{id(frame)}"}
    assert out[6] == {"table:0": ["0: table:0 = read_csv(file:'x.csv')"]}


def test_own_statement_renderer(zt, tracker):
    seen = []

    def repr_stmt(output, expr, n):
        seen.append((output, expr, n))
        return n
    out = []
    zt.print_result(tracker(VALUES), ["column:a"], None, out.append, repr_stmt)
    assert out[3] == {"column:a": [2], "column:b": [0, 1]}
    assert ("a", "add(b, 1)", 2) in seen


def test_default_printer_pretty_prints(zt, tracker, capsys):
    zt.print_result(tracker(VALUES), targets=["column:a"])
    text = capsys.readouterr().out
    assert text.startswith("'-- targets --'\n['column:a']\n'-- column-centric operations --'\n")
    assert "'-- row-level operations & operations returning tables) --'\n{}\n''\n" in text
    assert "'2: a = add(b, 1)'" in text


def test_failures_reach_the_caller_after_earlier_outputs(zt, tracker):
    out = []

    def bad(output, expr, n):
        raise KeyError("renderer")
    with pytest.raises(KeyError):
        zt.print_result(tracker(VALUES), ["column:a"], print=out.append, repr_stmt=bad)
    assert out == ["-- targets --", ["column:a"], "-- column-centric operations --"]


@pytest.mark.parametrize("n, output, expr, line", [
    (0, "a", "f(x)", "0: a = f(x)"),
    (1, "", "", "1:  = "),
    (True, "x:y", "a = b\nc", "True: x:y = a = b\nc"),
    (3.0, ("t",), None, "3.0: ('t',) = None"),
])
def test_numbered_lines(zt, tracker, n, output, expr, line):
    captured = {}

    class Probe(type(tracker())):
        def format_summary(self, summary, simple=False, repr_stmt=None, **kw):
            captured["repr_stmt"] = repr_stmt
            return {}
    zt.print_result(Probe(), targets=[], print=lambda x: None)
    assert captured["repr_stmt"](output, expr, n) == line
    assert captured["repr_stmt"](n=n, expr=expr, output=output) == line
