"""The column registry file: writing, loading at import, and child processes."""
import json
import os

import pytest

from hooks_helpers import script



def test_dump_layout_and_reload_in_a_fresh_interpreter(pyjson, tmp_path):
    writer = """
import json, math
from zut_instr import tape
tape.register_column_object([1, 2, 3], "a")
tape.register_column_object([1.5, "x", True, None, float("nan")], "a")
tape.register_column_object([4, 5, 6], 3)
tape.register_column_object([7, 8, 9], ("t", 1))
tape.register_column_object("text", "s")
tape.dump_cobj_info()
print(json.dumps(sorted(tape._cobj_to_names)))
"""
    keys_written = pyjson(writer, cwd=tmp_path)
    text = (tmp_path / "_cobj_.zut.json").read_text()
    assert not text.endswith("\n")
    data = json.loads(text)
    assert list(data) == ["a", "3", "('t', 1)", "s"]
    assert sorted(map(json.dumps, data["a"])) == sorted(
        ['[1, 2, 3]', '[1.5, "x", true, null, NaN]'])
    assert text.startswith('{\n  "a": [\n    [\n      ')   # indent 2
    assert os.listdir(tmp_path) == ["_cobj_.zut.json"]       # no temporary file left

    reader = """
import json
from zut_instr import tape
print(json.dumps([sorted(tape._cobj_to_names), sorted(map(str, tape._name_to_cobjs))]))
"""
    keys_read, names = pyjson(reader, cwd=tmp_path)
    assert keys_read == keys_written
    assert names == ["('t', 1)", "3", "a", "s"]   # the integer name comes back as a text


def test_empty_registry_writes_an_empty_object_and_loads_with_a_line(py, tmp_path):
    code = """
import io
from zut_instr import tape
tape.dump_cobj_info()
buf = io.StringIO()
tape.add_output(buf, "t")
tape.load_cobj_info()
print(buf.getvalue().strip())
"""
    out = py(code, cwd=tmp_path).stdout.strip()
    assert (tmp_path / "_cobj_.zut.json").read_text() == "{}"
    assert out == "load_cobj_info: cobj info was loaded from _cobj_.zut.json."


def test_path_setting_and_inference_off_at_load(pyjson, tmp_path):
    (tmp_path / "reg.json").write_text('{"a": [[1, 2, 3]]}')
    code = """
import json
from zut_instr import tape
print(json.dumps(len(tape._name_to_cobjs)))
"""
    env = {"ZUT_COBJ_INFO": str(tmp_path / "reg.json")}
    assert pyjson(code, env, cwd=tmp_path) == 1
    assert pyjson(code, {**env, "ZUT_COLUMN_INFERENCE": "0"}, cwd=tmp_path) == 0


@pytest.mark.parametrize("content", [
    "",                                   # empty
    "  \n\t",                             # whitespace only
    '{"a": [[1, 2, 3]], "b": [[4, 5',     # half written
    "[[1, 2, 3]]",                        # no object
    '{"a": [[1, 2, 3]], "b": 5}',         # a member without an array
    '{"a": [[1, 2, 3]], "b": [5]}',       # an element without an array
    b"\xff\xfe{",                         # not text
    None,                                 # a directory at the path
])
def test_bad_file_at_import_gives_empty_registry_and_a_line(pyjson, tmp_path, content):
    path = tmp_path / "_cobj_.zut.json"
    if content is None:
        path.mkdir()
    elif isinstance(content, bytes):
        path.write_bytes(content)
    else:
        path.write_text(content)
    code = """
import io, json
from zut_instr import tape
buf = io.StringIO()
tape.add_output(buf, "t")
tape.load_cobj_info()
print(json.dumps([len(tape._name_to_cobjs), buf.getvalue().splitlines()]))
"""
    count, lines = pyjson(code, cwd=tmp_path)
    assert count == 0
    assert len(lines) == 1 and lines[0].startswith("load_cobj_info: ")
    assert "was loaded" not in lines[0]


def test_missing_file_leaves_registry_empty(pyjson, tmp_path):
    code = """
import json
from zut_instr import tape
print(json.dumps(len(tape._name_to_cobjs)))
"""
    assert pyjson(code, cwd=tmp_path) == 0
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_child_process_infers_the_parent_columns(pyjson, tmp_path, method):
    result = pyjson(script("process_start.py"), cwd=tmp_path, args=[method])
    assert result["names"] == ["price"]
    assert result["pid"] != result["parent_pid"]
    assert result["saved"] == {"price": [[10, 20, 30, 40]]}
    assert result["pc_step"] == 1
    assert result["dumped"] == 1           # a start that forks writes once
    assert result["file_after_guarded_start"] is False
    assert not [f for f in result["files"] if f.endswith(".tmp")]


def test_failed_write_still_starts_the_process(py, tmp_path):
    code = """
import io, json, multiprocessing
from zut_instr import tape
buf = io.StringIO()
tape.add_output(buf, "t")
tape.register_column_object([1, 2, 3], "a")
p = multiprocessing.Process(target=print, args=("child ran",))
p.start()
p.join()
print(json.dumps([p.exitcode, buf.getvalue().splitlines()]))
"""
    env = {"ZUT_COBJ_INFO": str(tmp_path / "missing" / "reg.json")}
    proc = py(code, env, cwd=tmp_path)
    exitcode, lines = json.loads(proc.stdout.strip().splitlines()[-1])
    assert exitcode == 0 and "child ran" in proc.stdout
    assert any(line.startswith("onexception in mp_process_start: FileNotFoundError(") for line in lines)


def test_fork_returns_pids_advances_counter_and_does_not_repeat_buffered_lines(pyjson, tmp_path):
    code = """
import json, os, sys
from zut_instr import tape
tape.add_output("trace.txt", "t")
tape.register_column_object([1, 2, 3], "a")
tape.write("before the fork")
pc = tape._pc
pid = os.fork()
if pid == 0:
    tape.write("in the child %d" % (tape._pc - pc))
    sys.exit(0)
os.waitpid(pid, 0)
tape.write("in the parent %d" % (tape._pc - pc))
tape.output["t"].close()
print(json.dumps(pid > 0))
"""
    assert pyjson(code, cwd=tmp_path) is True
    lines = (tmp_path / "trace.txt").read_text().splitlines()
    assert lines.count("before the fork") == 1
    assert "in the child 1" in lines and "in the parent 1" in lines
    assert json.loads((tmp_path / "_cobj_.zut.json").read_text()) == {"a": [[1, 2, 3]]}


def test_names_meeting_in_one_member_name_keep_all_their_arrays(py, pyjson, tmp_path):
    code = """
import json
from zut_instr import tape
tape.register_column_object([1, 2, 3], 3)
tape.register_column_object([4, 5, 6], "3")
tape.register_column_object([7, 8, 9], 1.5)
tape.dump_cobj_info()
"""
    py(code, cwd=tmp_path)
    data = json.loads((tmp_path / "_cobj_.zut.json").read_text())
    assert sorted(data) == ["1.5", "3"]
    assert sorted(data["3"]) == [[1, 2, 3], [4, 5, 6]]
    reader = """
import json
from zut_instr import tape
print(json.dumps(sorted(sorted(v) for v in tape._name_to_cobjs["3"])))
"""
    assert pyjson(reader, cwd=tmp_path) == [[1, 2, 3], [4, 5, 6]]



def test_label_whose_text_takes_its_entry_out_while_the_file_is_written(debug_py, tmp_path):
    # the entry is written as it was when its turn came
    debug_py("""
from zut_instr import tape
class Label:
    def __str__(self):
        tape._name_to_cobjs.pop(self)
        return "label"
tape.register_column_object([1, 2, 3], Label())
tape.dump_cobj_info()
""", cwd=tmp_path)
    assert json.loads((tmp_path / "_cobj_.zut.json").read_text()) == {"label": [[1, 2, 3]]}


def _device(path, minor):
    """A character device like /dev/zero (minor 5) or /dev/full (minor 7), made in
    the test's own folder; skipped where device nodes cannot be made."""
    import stat
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, minor))
    except (PermissionError, OSError) as e:
        pytest.skip(f"no device node: {e}")


def _fifo(path):
    os.mkfifo(path)


# What stands at the registry's path, and the file type it must keep.
SPECIAL_PATHS = {
    "fifo": (_fifo, "S_ISFIFO"),
    "zero": (lambda p: _device(p, 5), "S_ISCHR"),
    "full": (lambda p: _device(p, 7), "S_ISCHR"),
    "directory": (os.mkdir, "S_ISDIR"),
}


@pytest.mark.parametrize("through_link", [False, True])
@pytest.mark.parametrize("kind", sorted(SPECIAL_PATHS))
def test_special_file_at_the_path_is_neither_read_nor_replaced(py, tmp_path, kind, through_link):
    import stat
    make, is_kind = SPECIAL_PATHS[kind]
    special = tmp_path / "special"
    make(str(special))
    path = tmp_path / "reg.json"
    if through_link:
        path.symlink_to(special)
    else:
        path = special
    code = """
import io, json, logging, multiprocessing
seen = []
class Keep(logging.Handler):
    def emit(self, record):
        seen.append((record.levelname, record.getMessage()))
logging.getLogger("zut_instr").addHandler(Keep())
from zut_instr import tape
buf = io.StringIO()
tape.add_output(buf, "t")
tape.register_column_object([1, 2, 3], "a")
tape.dump_cobj_info()
p = multiprocessing.Process(target=print, args=("child ran",))
p.start()
p.join()
tape.load_cobj_info()
print(json.dumps([p.exitcode, [m for m in seen if m[0] == "WARNING"], buf.getvalue().splitlines()]))
"""
    proc = py(code, {"ZUT_COBJ_INFO": str(path)}, cwd=tmp_path, timeout=60, memory_limit=1 << 30)
    exitcode, warnings, lines = json.loads(proc.stdout.strip().splitlines()[-1])
    assert exitcode == 0 and "child ran" in proc.stdout
    # the path keeps what it was: a link stays a link to the same node
    assert path.is_symlink() == through_link
    assert getattr(stat, is_kind)(os.stat(path).st_mode)
    assert sorted(os.listdir(tmp_path)) == sorted({"special", path.name})
    assert len(warnings) == 1 and str(path) in warnings[0][1]
    assert not [line for line in lines if "was dumped" in line or "was loaded" in line or "onexception" in line]


@pytest.mark.parametrize("dangling", [False, True])
def test_link_to_a_registry_file_is_followed(pyjson, tmp_path, dangling):
    target = tmp_path / "store" / "reg.json"
    target.parent.mkdir()
    if not dangling:
        target.write_text('{"b": [[4, 5, 6]]}')
    link = tmp_path / "link.json"
    link.symlink_to(target)
    code = """
import json
from zut_instr import tape
loaded = sorted(tape._name_to_cobjs)
tape.register_column_object([1, 2, 3], "a")
tape.dump_cobj_info()
print(json.dumps(loaded))
"""
    assert pyjson(code, {"ZUT_COBJ_INFO": str(link)}, cwd=tmp_path) == ([] if dangling else ["b"])
    assert link.is_symlink() and os.readlink(link) == str(target)
    assert sorted(json.loads(target.read_text())) == (["a"] if dangling else ["a", "b"])
    assert sorted(os.listdir(target.parent)) == ["reg.json"]
