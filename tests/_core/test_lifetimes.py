"""The package's own callables and iterators stay sound when the code they run
reaches back to them: a lazy iterator touched by its own step, a wrapper that
loses its last reference while it runs, a composite called with the items of
a tuple. Each case runs in a child under the debug allocator."""
import pytest

# What the loop's own source does to the loop between two items.
TOUCHES = {
    "close": "loop.close()",
    "next": "next(loop)",
    "send": "loop.send(None)",
    "throw": "loop.throw(KeyError)",
}


@pytest.mark.parametrize("touch", sorted(TOUCHES))
def test_a_lazy_iterator_refuses_its_own_step_as_a_running_generator_does(debug_py, touch):
    got = debug_py(f"""
from zut_instr import tape
refused = []
def source():
    yield 1
    try:
        {TOUCHES[touch]}
    except ValueError as e:
        refused.append(str(e))
    yield 2
expected = list(tape.zut_for(iter([1, 2]), 1, ["x"], 0))
loop = tape.zut_for(source(), 1, ["x"], 0)
print(list(loop) == expected, refused)
""")
    # the message a Python generator gives; the loop goes on as if untouched
    assert got == "True ['generator already executing']"


@pytest.mark.parametrize("hook", ["mkargdic", "mkret", "action"])
def test_a_wrapper_that_loses_its_last_reference_while_it_runs_finishes_its_call(debug_py, hook):
    # the recording wrapper is held only by tape's keep_result, which its own hook rebinds
    got = debug_py(f"""
import types
from zut_instr import tape
owner = types.ModuleType("owner")
owner.make = lambda: [1]
tape.register_func(owner, "make")
own = tape.keep_result
def drop(*args):
    tape.keep_result = own
    return args[-1]
tape.wrap(tape, "keep_result", {hook}=drop)
print(owner.make(), tape.keep_result is own)
""")
    assert got == "[1] True"


@pytest.mark.parametrize("items", [1, 2, 3])
def test_a_composite_called_with_a_tuples_items_leaves_the_tuple_alone(debug_py, items):
    # f(*t) hands over the tuple's own items; neither the composite nor the
    # bound method it calls may write outside them
    got = debug_py(f"""
import gc
from zut_instr import tape
t = tuple(range({items}))
seen = []
class Alternative:
    def run(self, orig, *rest):
        gc.collect()
        seen.append([len(t), list(t), orig, list(rest)])
        return len(t)
print([tape.try_one(Alternative().run)(*t), seen, list(t)])
""")
    t = list(range(items))
    assert got == repr([items, [[items, t, 0, t[1:]]], t])
