import pytest

READ = """
import json
from zut_instr import zut_config as c
print(json.dumps({n: getattr(c, n) for n in %r}))
"""


def read(pyjson, names, env):
    return pyjson(READ % (list(names),), env)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("true", True), ("TRUE", True), ("yEs", True), ("1", True),
        (" 1", False), ("01", False), ("on", False), ("0", False), ("false", False), ("", False),
    ],
)
def test_boolean_texts(pyjson, text, expected):
    # ZUT_FIXED_SEED defaults to True, ZUT_USE_RANDINT to False: both directions are seen.
    got = read(pyjson, ["ZUT_FIXED_SEED", "ZUT_USE_RANDINT"], {"ZUT_FIXED_SEED": text, "ZUT_USE_RANDINT": text})
    assert got == {"ZUT_FIXED_SEED": expected, "ZUT_USE_RANDINT": expected}


def test_defaults_with_nothing_set(pyjson):
    got = pyjson(
        """
        import json
        from zut_instr import zut_config as c
        print(json.dumps({n: [getattr(c, n), type(getattr(c, n)).__name__] for n in dir(c) if n.startswith("ZUT_") and n != "ZUT_INSTR_CONFIG_VARS"}))
        """
    )
    assert len(got) == 32
    assert got["ZUT_ATTR_CONV"] == [1, "int"]
    assert got["ZUT_INSTR_TIMEOUT"] == [None, "NoneType"]
    assert got["ZUT_TRACE_OUTPUT"] == [None, "NoneType"]
    assert got["ZUT_LOGGING_LEVEL"] == [None, "NoneType"]
    assert got["ZUT_COBJ_INFO"] == ["_cobj_.zut.json", "str"]
    expected = {
        "ZUT_RAND_SEED": 0, "ZUT_USE_RANDINT": False, "ZUT_RAND_MIN": 1, "ZUT_RAND_MAX": 3, "ZUT_FIXED_SEED": True,
        "ZUT_USE_ONLY_DUMMY_DF": False, "ZUT_USE_ACTUAL_DATA": False, "ZUT_USE_STRINGS_AS_COLUMN_NAMES": True,
        "ZUT_COLUMN_NAME_MAX_LEN": 20, "ZUT_COLUMN_NAME_MIN_LEN": 2, "ZUT_N_SAMPLES": 10,
        "ZUT_TRACK_COLUMNS_FROM_CSV": False, "ZUT_CSV_FILE_LOOKUP": True, "ZUT_PROXY_TIMEOUT": 30,
        "ZUT_INSTR_TIMEOUT_EXITCODE": 0, "ZUT_TRACE_SIZE": 0, "ZUT_PRE_REPR_ENCODING": 0,
        "ZUT_COLUMN_INFERENCE": True, "ZUT_RECOVER_EXCEPTION": True, "ZUT_DEBUG": False,
        "ZUT_PANDAS_REDEFINE_OP": True, "ZUT_NUMPY_REDEFINE_OP": True, "ZUT_IGNORE_PC": True,
        "ZUT_TRACK_CALL_BY_INSTR": False, "ZUT_COMBINE_EXPRS": False, "ZUT_COMBINE_CONST_EXPR": True,
        "ZUT_MAX_NUM_PARAMS": 64,
    }
    assert {k: got[k][0] for k in expected} == expected
    for k, v in expected.items():
        assert got[k][1] == type(v).__name__, k


@pytest.mark.parametrize(
    "env, name, expected",
    [
        ({"ZUT_RAND_SEED": " 42 "}, "ZUT_RAND_SEED", 42),
        ({"ZUT_N_SAMPLES": "1_000"}, "ZUT_N_SAMPLES", 1000),
        ({"ZUT_INSTR_TIMEOUT": "0"}, "ZUT_INSTR_TIMEOUT", 0),
        ({"ZUT_MAX_NUM_PARAMS": "-3"}, "ZUT_MAX_NUM_PARAMS", -3),
        ({"ZUT_COBJ_INFO": ""}, "ZUT_COBJ_INFO", "_cobj_.zut.json"),
        ({"ZUT_COBJ_INFO": "x.json"}, "ZUT_COBJ_INFO", "x.json"),
        ({"ZUT_TRACE_OUTPUT": ""}, "ZUT_TRACE_OUTPUT", ""),
        ({"ZUT_LOGGING_LEVEL": ""}, "ZUT_LOGGING_LEVEL", ""),
        ({"ZUT_ATTR_CONV": "no"}, "ZUT_ATTR_CONV", False),
        ({"DEBUG": "1"}, "ZUT_DEBUG", True),
        ({"DEBUG": "1", "ZUT_DEBUG": "no"}, "ZUT_DEBUG", False),
        ({"DEBUG": "off"}, "ZUT_DEBUG", False),
        ({"ZUT_DEBUG": "yes"}, "ZUT_DEBUG", True),
    ],
)
def test_setting_values(pyjson, env, name, expected):
    assert read(pyjson, [name], env) == {name: expected}


IMPORT_ERROR = """
import time
start = time.monotonic()
try:
    from zut_instr import zut_config
except ValueError as e:
    print("ValueError", e)
print(round(time.monotonic() - start))
"""

INTEGER = "expected an integer in base 10 (digits, with an optional sign)"
ROWS = "expected a whole number of rows, at most 9223372036854775807 (0 or less: no rows)"
SECONDS = "expected a whole number of seconds from 0 to 2147483647 (0: no time limit)"


@pytest.mark.parametrize(
    "name, text, expected",
    [
        ("ZUT_RAND_SEED", "abc", INTEGER),
        ("ZUT_MAX_NUM_PARAMS", "1.5", INTEGER),
        ("ZUT_N_SAMPLES", "", ROWS),
        ("ZUT_N_SAMPLES", "abc", ROWS),
        ("ZUT_N_SAMPLES", "99999999999999999999999", ROWS),   # no index is that long
        ("ZUT_N_SAMPLES", "9223372036854775808", ROWS),       # one more than the longest index
        ("ZUT_INSTR_TIMEOUT", "1e23", SECONDS),
        ("ZUT_INSTR_TIMEOUT", "100000000000000000000000", SECONDS),   # more than the alarm can arm
        ("ZUT_INSTR_TIMEOUT", "-5", SECONDS),                 # no meaning: the alarm takes no negative count
        ("ZUT_PROXY_TIMEOUT", "2147483648", SECONDS),
        ("ZUT_PROXY_TIMEOUT", "-1", SECONDS),                 # no meaning: a proxy's timer refuses it
    ],
)
def test_unreadable_setting_fails_the_import_naming_it(py, name, text, expected):
    out = py(IMPORT_ERROR, {name: text}, memory_limit=1 << 30).stdout.splitlines()
    assert out[0] == f"ValueError {name}={text!r}: {expected}"
    assert int(out[1]) < 5                                     # refused at once


@pytest.mark.parametrize(
    "name, text, value",
    [("ZUT_N_SAMPLES", "10_000_000", 10_000_000), ("ZUT_N_SAMPLES", "12000000", 12_000_000),
     ("ZUT_N_SAMPLES", "0", 0),
     # every count that can be the length of an index
     ("ZUT_N_SAMPLES", "9223372036854775807", 9223372036854775807),
     # any count below 0 means no rows, as 0 does
     ("ZUT_N_SAMPLES", "-1", -1), ("ZUT_N_SAMPLES", "-99999999999999999999999", -99999999999999999999999),
     ("ZUT_INSTR_TIMEOUT", " 2147483647 ", 2147483647), ("ZUT_PROXY_TIMEOUT", "0", 0)],
)
def test_bounds_are_included(pyjson, name, text, value):
    assert read(pyjson, [name], {name: text}) == {name: value}


@pytest.mark.parametrize(
    "env, refused",
    [
        ({"ZUT_USE_RANDINT": "1", "ZUT_RAND_MIN": "5", "ZUT_RAND_MAX": "2"}, "ZUT_RAND_MIN=5 is above ZUT_RAND_MAX=2"),
        ({"ZUT_USE_RANDINT": "yes", "ZUT_RAND_MIN": "4"}, "ZUT_RAND_MIN=4 is above ZUT_RAND_MAX=3"),  # default max
        ({"ZUT_USE_RANDINT": "1", "ZUT_RAND_MAX": "-1"}, "ZUT_RAND_MIN=1 is above ZUT_RAND_MAX=-1"),  # default min
        ({"ZUT_USE_RANDINT": "1", "ZUT_RAND_MIN": "3", "ZUT_RAND_MAX": "3"}, None),   # one value to draw
        ({"ZUT_RAND_MIN": "5", "ZUT_RAND_MAX": "2"}, None),                         # floats are drawn
    ],
)
def test_empty_integer_range_fails_the_import_naming_both(py, env, refused):
    out = py(IMPORT_ERROR + "print(zut_config.random())\n", env, check=False)
    if refused:
        assert out.stdout.splitlines()[0] == (f"ValueError {refused}: with ZUT_USE_RANDINT the made-up "
                                              "integers are drawn from ZUT_RAND_MIN to ZUT_RAND_MAX")
    else:
        assert out.returncode == 0 and not out.stdout.startswith("ValueError")


def test_proxy_limit_zero_sets_none(pyjson):
    # a limit of 0 is no limit: calls run to their end in the main thread (a
    # signal-limited call) and in another one (a process-limited call), and
    # the run alarm stays armed across them
    got = pyjson(
        """
        import json, signal, threading, time
        from zut_instr import tape
        signal.signal(signal.SIGALRM, lambda *a: None)
        signal.alarm(100)
        slow = tape.proxy(lambda x: (time.sleep(0.3), x + 1)[1], "slow", wrap_result=False)
        out = [slow(1)]
        t = threading.Thread(target=lambda: out.append(slow(2)))
        t.start(); t.join()
        out.append(signal.alarm(0) > 90)
        print(json.dumps(out))
        """,
        {"ZUT_PROXY_TIMEOUT": "0"},
    )
    assert got == [2, 3, True]


def test_parse_int_names_the_variable(py):
    out = py("""
        import os
        from zut_instr import zut_config
        os.environ["MY_COUNT"] = "12x"
        try:
            zut_config.parse_int("MY_COUNT", 3)
        except ValueError as e:
            print(e)
        print(zut_config.parse_int("UNSET_COUNT", 3))
    """).stdout.splitlines()
    assert out == ["MY_COUNT='12x': " + INTEGER, "3"]


EMPTY_RANGE_AT_USE = '''
from zut_instr import zut_config as c
import pandas as pd
from zut_instr import zut_pandas as zp
c.ZUT_USE_RANDINT = True               # after the import, with ZUT_RAND_MIN above ZUT_RAND_MAX
try:
    %s
    print("no error")
except Exception as e:
    print(type(e).__name__, e)
'''


@pytest.mark.parametrize("use", [
    'pd.DataFrame({"a": [1]})["missing"]',   # under recovery: a made-up column
    "zp.mkdf(['x', 'y'])",
    "c.random()",
    "c._random_values(3)",
])
def test_empty_integer_range_set_after_the_import_fails_a_draw_naming_both(py, use):
    out = py(EMPTY_RANGE_AT_USE % use, {"ZUT_RAND_MIN": "5", "ZUT_RAND_MAX": "2"}).stdout.splitlines()
    assert out[-1] == ("ValueError ZUT_RAND_MIN=5 is above ZUT_RAND_MAX=2: with ZUT_USE_RANDINT the made-up "
                       "integers are drawn from ZUT_RAND_MIN to ZUT_RAND_MAX")


def test_config_holds_copies(pyjson):
    got = pyjson(
        """
        import json
        from zut_instr import zut_config as c
        first = dict(c.CONFIG)
        c.ZUT_N_SAMPLES = 99
        c.CONFIG["rand_max"] = 7
        print(json.dumps([list(first.items()), c.CONFIG["n_samples"], c.ZUT_RAND_MAX, c.ZUT_INSTR_CONFIG_VARS]))
        """,
        {"ZUT_N_SAMPLES": "5", "ZUT_USE_RANDINT": "1", "ZUT_RAND_SEED": "3"},
    )
    items, n_samples, rand_max, listed = got
    assert items == [["n_samples", 5], ["csvdir", "."], ["strings", []], ["use_randint", True],
                     ["rand_seed", 3], ["rand_min", 1], ["rand_max", 3]]
    assert n_samples == 5 and rand_max == 3
    assert len(listed) == 27 and listed[0] == "ZUT_DEBUG" and listed[-1] == "ZUT_MAX_NUM_PARAMS"


DRAWS = """
import json, random
from zut_instr import zut_config as c
print(json.dumps([c.random() for _ in range(5)] + [random.random()]))
"""


def test_seeding_makes_runs_repeat(pyjson):
    a, b = pyjson(DRAWS), pyjson(DRAWS)
    assert a == b
    assert all(isinstance(x, float) and 0 <= x < 1 for x in a)
    import random
    random.seed(0)
    assert a == [random.random() for _ in range(6)]
    c = pyjson(DRAWS, {"ZUT_RAND_SEED": "7"})
    assert c != a


def test_unseeded_when_fixed_seed_is_off(pyjson):
    a = pyjson(DRAWS, {"ZUT_FIXED_SEED": "0"})
    b = pyjson(DRAWS, {"ZUT_FIXED_SEED": "0"})
    assert a != b


def test_random_integers_and_run_time_changes(pyjson):
    got = pyjson(
        """
        import json
        from zut_instr import zut_config as c
        ints = {c.random() for _ in range(200)}
        c.ZUT_RAND_MAX = 100
        still = {c.random() for _ in range(200)}
        c.CONFIG["rand_max"] = 100
        wide = max(c.random() for _ in range(500))
        c.ZUT_USE_RANDINT = False
        f = c.random()
        print(json.dumps([sorted(ints), sorted(still), wide, type(f).__name__]))
        """,
        {"ZUT_USE_RANDINT": "1"},
    )
    assert got[0] == [1, 2, 3] and got[1] == [1, 2, 3]
    assert got[2] > 3
    assert got[3] == "float"


@pytest.mark.parametrize(
    "mutate, exc",
    [
        ('del c.CONFIG["rand_min"]', "KeyError"),
        ('c.CONFIG["rand_min"] = 9', "ValueError"),
        # a setting whose truth test fails is not taken as true
        ('c.ZUT_USE_RANDINT = type("Flag", (), {"__bool__": lambda s: (_ for _ in ()).throw(KeyboardInterrupt)})()',
         "KeyboardInterrupt"),
    ],
)
def test_random_errors_propagate(py, mutate, exc):
    proc = py(
        f"""
        from zut_instr import zut_config as c
        c.ZUT_USE_RANDINT = True
        {mutate}
        try:
            c.random()
        except BaseException as e:
            print(type(e).__name__)
        """
    )
    assert proc.stdout.strip() == exc


def test_parse_functions_read_the_environment_at_call_time(pyjson):
    got = pyjson(
        """
        import json, os
        from zut_instr import zut_config as c
        os.environ["X_B"] = "Yes"; os.environ["X_I"] = " 12 "
        sentinel = object()
        print(json.dumps([c.parse_bool("X_B", 0), c.parse_int(name="X_I", dval=0),
                          c.parse_bool("X_UNSET", sentinel) is sentinel, c.parse_int("X_UNSET", None)]))
        """
    )
    assert got == [True, 12, True, None]


@pytest.mark.parametrize("rows", ["9223372036854775807", "1000000000000"])
def test_more_rows_than_the_memory_holds_fail_the_import_with_memory_error(py, rows):
    proc = py("""
        try:
            import zut_instr.zut_pandas
        except MemoryError:
            print("MemoryError")
        """, {"ZUT_N_SAMPLES": rows}, memory_limit=2 << 30)
    assert proc.stdout.split() == ["MemoryError"]
