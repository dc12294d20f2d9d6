import os
import sys

import pytest

# A minimal run harness: prepare the namespace with define_globals, then run a
# script file in it.
HARNESS = """
import json, sys
from zut_instr import zut_builtins
ns = {"__name__": "__main__"}
zut_builtins.define_globals(ns)
src = open(sys.argv[1]).read() if len(sys.argv) > 1 else SCRIPT
exec(src, ns)
"""


def run_script(py, tmp_path, script, env=None):
    code = HARNESS.replace("SCRIPT", repr(script))
    return py(code, env, cwd=tmp_path, check=False)


def test_timeout_ends_a_looping_script(py, tmp_path):
    proc = run_script(py, tmp_path, "import time\nwhile True:\n    time.sleep(0.05)\n",
                      {"ZUT_INSTR_TIMEOUT": "1", "ZUT_INSTR_TIMEOUT_EXITCODE": "3"})
    assert proc.returncode == 3
    assert proc.stdout.splitlines()[0] == "set timeout: 1"
    assert proc.stderr.strip().splitlines()[-1] == "exit due to timeout!"


def test_timeout_default_exit_code_is_zero(py, tmp_path):
    proc = run_script(py, tmp_path, "import time\ntime.sleep(5)\nprint('not reached')\n",
                      {"ZUT_INSTR_TIMEOUT": "1"})
    assert proc.returncode == 0
    assert "not reached" not in proc.stdout
    assert "exit due to timeout!" in proc.stderr


@pytest.mark.parametrize("env", [{}, {"ZUT_INSTR_TIMEOUT": "0"}])
def test_no_timeout_arms_nothing_but_sets_the_names(pyjson, env):
    got = pyjson(
        """
        import json, signal
        from zut_instr import zut_builtins, tape
        before = signal.getsignal(signal.SIGALRM)
        ns = {}
        zut_builtins.define_globals(ns)
        a, b = ns["get_ipython"](), ns["get_ipython"](1, k=2)
        errors = []
        for call in (lambda: ns["display"](1, 2), lambda: ns["display"](x=1)):
            try:
                call()
            except TypeError:
                errors.append("TypeError")
        print(json.dumps([signal.getsignal(signal.SIGALRM) is before, signal.alarm(0),
                          ns["get_ipython"] is zut_builtins.get_ipython, ns["display"](object()),
                          repr(a), a is not b, type(a) is tape.DummyObject, repr(a.run_line_magic("x")),
                          errors]))
        """,
        env,
    )
    assert got == [True, 0, True, None, "DummyObject(get_ipython())", True, True,
                   "DummyObject(get_ipython().run_line_magic(x))", ["TypeError", "TypeError"]]


def test_set_timeout_zero_installs_handler_and_cancels(pyjson):
    got = pyjson(
        """
        import json, signal
        from zut_instr import zut_builtins
        signal.alarm(100)
        zut_builtins.set_timeout(0)
        h = signal.getsignal(signal.SIGALRM)
        print(json.dumps([signal.alarm(0), getattr(h, "__name__", "")]))
        """
    )
    assert got == [0, "signalHandler"]


def test_timeout_exit_can_be_caught_by_the_script(py, tmp_path):
    script = ("import time\ntry:\n    time.sleep(5)\nexcept SystemExit as e:\n"
              "    print('caught', e.code)\nprint('goes on')\n")
    proc = run_script(py, tmp_path, script, {"ZUT_INSTR_TIMEOUT": "1", "ZUT_INSTR_TIMEOUT_EXITCODE": "4"})
    assert proc.returncode == 0
    assert proc.stdout.splitlines()[1:] == ["caught 4", "goes on"]


def test_socket_listen_refuses_and_connect_is_a_dummy(pyjson):
    got = pyjson(
        """
        import json, socket
        from zut_instr import zut_builtins, tape
        s = socket.socket()
        try:
            s.listen(5)
        except Exception as e:
            text = str(e)
        expected = "exit due to socket.listen(): " + str((s, 5)) + ", {}"
        r = s.connect(("127.0.0.1", 9))
        try:
            s.getpeername()
            connected = True
        except OSError:
            connected = False
        s.close()
        print(json.dumps([text == expected,
                          type(r) is tape.DummyObject, connected]))
        """
    )
    assert got == [True, True, False]


@pytest.fixture
def dirs(tmp_path):
    # <tmp>/abs/data/in holds one file; <tmp>/work/abs/data/in (the data-directory copy) another
    a = tmp_path / "abs" / "data" / "in"
    a.mkdir(parents=True)
    (a / "real.csv").write_text("x\n")
    work = tmp_path / "work"
    b = work / str(a).lstrip("/")
    b.mkdir(parents=True)
    (b / "copy.csv").write_text("x\n")
    return tmp_path, work, a


def test_walk_adds_the_data_directory_pass(pyjson, dirs):
    tmp, work, a = dirs
    got = pyjson(
        f"""
        import json, os, pathlib
        from zut_instr import zut_builtins, tape
        pc = tape._pc
        gen = os.walk({str(a)!r})
        advanced = tape._pc - pc
        files = [f for _, _, fs in gen for f in fs]
        rel = [f for _, _, fs in os.walk("../work") for f in fs]
        path_obj = [f for _, _, fs in os.walk(pathlib.Path({str(a)!r})) for f in fs]
        kw = [f for _, _, fs in os.walk(top={str(a)!r}) for f in fs]
        tape.depth_wrap = 1
        guarded = [f for _, _, fs in os.walk({str(a)!r}) for f in fs]
        tape.depth_wrap = 0
        print(json.dumps([advanced, files, rel, path_obj, kw, guarded]))
        """,
        cwd=work,
    )
    advanced, files, rel, path_obj, kw, guarded = got
    assert advanced == 1
    assert files == ["real.csv", "copy.csv"]  # no repeated last pass
    assert rel == ["copy.csv"]
    assert path_obj == ["real.csv", "copy.csv"]
    assert kw == ["real.csv", "copy.csv"]
    assert guarded == ["real.csv"]


def test_walk_with_parent_data_directory(pyjson, dirs):
    tmp, work, a = dirs
    sub = work / "sub"
    sub.mkdir()
    got = pyjson(
        f"""
        import json, os
        from zut_instr import zut_builtins, zut_config
        zut_config.CONFIG["csvdir"] = ".."
        print(json.dumps([f for _, _, fs in os.walk({str(a)!r}) for f in fs]))
        """,
        cwd=sub,
    )
    # "..//<a>" from <tmp>/work/sub is <tmp>/work/<a>, the copy
    assert got == ["real.csv", "copy.csv"]


def test_walk_logs_only_when_iterated(pyjson, dirs):
    tmp, work, a = dirs
    got = pyjson(
        f"""
        import json, logging, os
        seen = []
        class H(logging.Handler):
            def emit(self, r): seen.append(r.getMessage())
        lg = logging.getLogger("zut_instr")
        lg.addHandler(H()); lg.setLevel(logging.DEBUG)
        from zut_instr import zut_builtins
        del seen[:]
        g = os.walk({str(a)!r})
        before = list(seen)
        next(g)
        print(json.dumps([before, seen]))
        """,
        cwd=work,
    )
    assert got[0] == []
    assert got[1] == [f"os_walk: {a}, {work}"]


def test_walk_replacement_takes_its_parameters_by_keyword(pyjson, dirs):
    tmp, work, a = dirs
    got = pyjson(
        f"""
        import json
        from zut_instr import zut_builtins
        files = lambda g: [f for _, _, fs in g for f in fs]
        def real_walk(top, *args, **kwargs):   # stands for the unpatched walk
            yield (top, [], ["seen:" + str(top)[-2:]])
        out = [files(zut_builtins.os_walk(orig_func=real_walk, dir="/x/ab")),
               files(zut_builtins.os_walk(real_walk, dir="cd"))]
        for call in (lambda: zut_builtins.os_walk("x", orig_func=real_walk),
                     lambda: zut_builtins.os_walk(real_walk, "x", dir="y"),
                     lambda: zut_builtins.os_walk(dir="y")):
            try:
                call()
            except TypeError as e:
                out.append(str(e))
        print(json.dumps(out))
        """,
        cwd=work,
    )
    assert got == [["seen:ab", "seen:ab"], ["seen:cd"], "os_walk() got multiple values for argument 'orig_func'",
                   "os_walk() got multiple values for argument 'dir'",
                   "os_walk() missing 1 required positional argument: 'orig_func'"]


def test_walk_of_an_undecodable_absolute_path(pyjson, tmp_path):
    # <tmp>/x\xff holds one file; its data-directory copy <tmp>/work/<tmp>/x\xff another
    top = os.path.join(os.fsencode(tmp_path), b"x\xff")
    copy = os.path.join(os.fsencode(tmp_path), b"work", top.lstrip(b"/"))
    for folder, name in ((top, b"real\xfe.csv"), (copy, b"copy.csv")):
        os.makedirs(folder)
        open(os.path.join(folder, name), "w").close()
    got = pyjson(
        f"""
        import json, os
        from zut_instr import zut_builtins
        top = os.fsdecode({top!r})
        print(json.dumps([f for _, _, fs in os.walk(top) for f in fs]))
        """,
        cwd=os.path.join(os.fsencode(tmp_path), b"work"),
    )
    assert got == ["real\udcfe.csv", "copy.csv"]
