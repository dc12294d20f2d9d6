import textwrap

import pytest

PKG = {
    "pkga/__init__.py": "",
    "pkga/sub.py": "value = 1\n",
    "modb.py": "x = 2\n",
    "modc.py": "y = 3\n",
    "modd.py": "z = 4\n",
}


@pytest.fixture
def tree(tmp_path):
    for rel, text in PKG.items():
        p = tmp_path / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    return tmp_path


PRELUDE = """
import json, logging, sys
sys.path.insert(0, ".")
warnings_seen = []
class H(logging.Handler):
    def emit(self, r): warnings_seen.append([r.levelname, r.getMessage()])
logging.getLogger("zut_instr").addHandler(H())
from zut_instr import zut_import as zi
seen = []
OURS = {"modb", "modc", "modd", "pkga", "pkga.sub"}
def mine(m):
    return getattr(m, "__name__", "") in OURS or type(m).__name__ == "Box"
"""


def test_hook_is_installed_and_caches_by_identity(pyjson, tree):
    got = pyjson(
        PRELUDE
        + """
import builtins
installed = builtins.__import__ is zi.zut_import
import modb
cached = zi._imported_modules.get(id(modb)) is modb
print(json.dumps([installed, cached, zi._import_actions == [], zi._orig_import.__name__]))
""",
        cwd=tree,
    )
    assert got == [True, True, True, "__import__"]


def test_actions_run_in_order_and_replacements_stick(pyjson, tree):
    got = pyjson(
        PRELUDE
        + """
class Box:
    def __init__(self, m): self.m = m
def first(m):
    if not mine(m): return m
    seen.append(["first", getattr(m, "__name__", "?")])
    return Box(m) if getattr(m, "__name__", "") == "modb" else None
def second(m):
    if not mine(m): return m
    seen.append(["second", type(m).__name__])
    return m
zi.add_action(first)
zi.add_action(second)
import modb
import modb as again

import modc
print(json.dumps([type(modb).__name__, again is modb, None, seen, warnings_seen]))
""",
        cwd=tree,
    )
    kind, same, _, seen, warns = got
    assert kind == "Box" and same
    assert seen == [["first", "modb"], ["second", "Box"], ["first", "modc"], ["second", "module"]]
    assert len(warns) == 1 and warns[0][0] == "WARNING"
    assert warns[0][1].startswith(
        "the original module will be used because the import action returns None: <module 'modc' from ")
    assert warns[0][1].endswith("modc.py'>")


def test_late_action_does_not_see_cached_modules_and_packages_are_handed_over(pyjson, tree):
    got = pyjson(
        PRELUDE
        + """
import modb
zi.add_action(lambda m: seen.append(m.__name__) or m)
import modb
import pkga.sub
from pkga import sub
import pkga.sub
print(json.dumps(seen))
""",
        cwd=tree,
    )
    # `import pkga.sub` hands over the package; `from pkga import sub` hands over pkga again (cached)
    assert got[0] == "pkga" and "modb" not in got and got.count("pkga") == 1


def test_failing_action_fails_the_import_and_runs_again_next_time(pyjson, tree):
    got = pyjson(
        PRELUDE
        + """
calls = []
def boom(m):
    if not mine(m): return m
    calls.append(m.__name__)
    if len(calls) == 1:
        raise RuntimeError("no")
    return m
zi.add_action(boom)
errors = []
try:
    import modd
except RuntimeError as e:
    errors.append(str(e))
import modd
print(json.dumps([errors, calls, id(modd) in zi._imported_modules]))
""",
        cwd=tree,
    )
    assert got == [["no"], ["modd", "modd"], True]


def test_import_errors_propagate_and_are_not_cached(pyjson, tree):
    got = pyjson(
        PRELUDE
        + """
n = len(zi._imported_modules)
try:
    import no_such_module_here
except ModuleNotFoundError as e:
    kind = type(e).__name__
print(json.dumps([kind, len(zi._imported_modules) == n]))
""",
        cwd=tree,
    )
    assert got == ["ModuleNotFoundError", True]


def test_action_appended_by_an_action_runs_on_the_same_module(pyjson, tree):
    got = pyjson(
        PRELUDE
        + """
def late(m):
    if not mine(m): return m
    seen.append("late:" + m.__name__); return m
def adder(m):
    if late not in zi._import_actions:
        zi.add_action(late)
    if not mine(m): return m
    seen.append("adder:" + m.__name__); return m
zi.add_action(adder)
import modc
print(json.dumps(seen))
""",
        cwd=tree,
    )
    assert got == ["adder:modc", "late:modc"]


def test_remove_action(pyjson, tree):
    got = pyjson(
        PRELUDE
        + """
f = lambda m: m
zi.add_action(f); zi.add_action(f)
zi.remove_action(f)
left = len(zi._import_actions)
try:
    zi.remove_action(print)
except ValueError:
    err = "ValueError"
print(json.dumps([left, err, zi.add_action(f), zi.remove_action(f)]))
""",
        cwd=tree,
    )
    assert got == [1, "ValueError", None, None]


def test_package_imports_bypass_the_hook(pyjson, tree):
    got = pyjson(
        PRELUDE.replace("from zut_instr import zut_import as zi", "import zut_instr.zut_import as zi")
        + """
zi.add_action(lambda m: seen.append(m.__name__) or m)
from zut_instr import tape_func
from zut_instr import zut_logging  # its body imports zut_config
print(json.dumps(seen))
""",
        cwd=tree,
    )
    assert "zut_instr" in got
    assert "zut_instr.zut_config" not in got


# The hook's state goes away while it is in use: the cache is replaced by an
# action (a dict subclass, so that the old one is really freed), or the module
# itself is dropped and imported anew, which leaves the first module to the
# collector while its hook stays installed.
STATE_REPLACED = {
    "an action replaces the cache": """
        from zut_instr import zut_import
        class Cache(dict):
            pass
        zut_import._imported_modules = Cache()
        def action(m):
            zut_import._imported_modules = {}
            return m
        zut_import.add_action(action)
    """,
    "the module is imported anew": """
        import gc, importlib, sys
        import zut_instr
        importlib.import_module("zut_instr.zut_import")
        del sys.modules["zut_instr.zut_import"], zut_instr.zut_import
        importlib.import_module("zut_instr.zut_import")
        gc.collect()
    """,
}


@pytest.mark.parametrize("code", STATE_REPLACED.values(), ids=STATE_REPLACED.keys())
def test_imports_go_on_when_the_hook_state_is_replaced(debug_py, code):
    assert debug_py(textwrap.dedent(code) + "import colorsys\nprint(colorsys.__name__)\n") == "colorsys"
