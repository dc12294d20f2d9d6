// The column object registry: column contents keyed by their JSON text, the
// inference of column names for anonymous arrays by content, and the registry
// file that carries the registry into child processes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hooks.hpp"

#include "record/json.hpp"
#include "record/outputs.hpp"
#include "record/state.hpp"

namespace tape {
namespace hk {
namespace {

std::string pid_text() { return std::to_string(static_cast<long>(getpid())); }

bool isinstance_of(py::handle obj, const char *mod, const char *cls) {
    py::object type = module(mod).attr(cls);
    int r = PyObject_IsInstance(obj.ptr(), type.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool is_series(py::handle obj) { return isinstance_of(obj, "pandas", "Series"); }
bool is_frame(py::handle obj) { return isinstance_of(obj, "pandas", "DataFrame"); }

py::dict registry(const char *name) {
    py::object d = g(name);
    if (!PyDict_Check(d.ptr())) raise(PyExc_TypeError, std::string(name) + " must be a dict");
    return py::reinterpret_borrow<py::dict>(d);
}

}  // namespace

py::object get_akey(py::handle ary) {
    try {
        return zc::record::dumps(ary);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        dump_exception(e, "get_akey");
        return py::none();
    }
}

bool check_column_inference(py::handle obj) {
    if (!setting_true("ZUT_COLUMN_INFERENCE")) return false;
    Py_ssize_t n = PyObject_Size(obj.ptr());
    if (n < 0) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            return false;
        }
        throw py::error_already_set();
    }
    py::object min_len = g("inference_min_length");
    py::int_ len(n);
    int r = PyObject_RichCompareBool(len.ptr(), min_len.ptr(), Py_GE);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool is_column_like_object(py::handle obj) {
    if (isinstance_of(obj, "numpy", "ndarray")) {
        py::object ndim = obj.attr("ndim");
        int r = PyObject_RichCompareBool(ndim.ptr(), py::int_(1).ptr(), Py_EQ);
        if (r < 0) throw py::error_already_set();
        if (r) return true;
    }
    return is_series(obj);
}

void register_column_object(py::handle obj, py::handle name) {
    if (name.is_none()) {
        if (is_frame(obj)) {
            // The columns are taken quietly: reading them is no step of the script.
            if (!setting_true("ZUT_COLUMN_INFERENCE")) return;
            py::list labels;  // a copy: registering a column runs the frame's code
            {
                Quiet quiet;
                labels = zc::list_copy(obj.attr("columns"));
            }
            for (py::handle label : labels) {
                py::object column;
                {
                    Quiet quiet;
                    column = obj[label];
                }
                register_column_object(column, label);
            }
        } else if (is_series(obj)) {
            py::object own = obj.attr("name");
            if (!own.is_none()) register_column_object(obj, own);
        }
        return;
    }
    if (!check_column_inference(obj)) return;
    py::object objkey = get_akey(obj);
    if (has_output())
        write_line("register column object: " + text(objkey) + " as " + text(name) + " (pid=" + pid_text() + ")");
    if (objkey.is_none()) return;

    // Every check that can fail comes before the maps change.
    if (PyObject_Hash(name.ptr()) == -1) throw py::error_already_set();
    py::object content = module("json").attr("loads")(objkey);
    if (PyList_Check(content.ptr())) content = py::tuple(content);
    // Contents holding lists or mappings (a frame's rows, a column of lists)
    // cannot be compared as sets of values; they are not kept.
    if (!zc::record::hashable(content)) return;
    py::dict to_names = registry("_cobj_to_names");
    py::dict to_cobjs = registry("_name_to_cobjs");
    // The two sets are held: a label's __hash__ and __eq__, run by the lookups
    // and the additions below, may take them out of the registry.
    py::object names = zc::borrow(PyDict_GetItemWithError(to_names.ptr(), objkey.ptr()));
    if (!names && PyErr_Occurred()) throw py::error_already_set();
    py::object cobjs = zc::borrow(PyDict_GetItemWithError(to_cobjs.ptr(), name.ptr()));
    if (!cobjs && PyErr_Occurred()) throw py::error_already_set();
    if ((names && !PySet_Check(names.ptr())) || (cobjs && !PySet_Check(cobjs.ptr())))
        raise(PyExc_TypeError, "the column registry holds something else than sets");
    std::string first_line;
    if (!cobjs && has_output())
        first_line = "obj => " + text(content) + ":" + text(py::type::handle_of(content));

    if (names) {
        if (PySet_Add(names.ptr(), name.ptr()) < 0) throw py::error_already_set();
    } else {
        py::set s;
        s.add(name);
        to_names[objkey] = s;
    }
    if (cobjs) {
        if (PySet_Add(cobjs.ptr(), content.ptr()) < 0) throw py::error_already_set();
    } else {
        if (!first_line.empty()) write_line(first_line);
        py::set s;
        s.add(content);
        to_cobjs[name] = s;
    }
}

py::object get_column_name(py::handle ary) {
    if (!is_series(ary)) return py::none();
    py::object name = ary.attr("name");
    if (PyUnicode_Check(name.ptr())) return name;
    return py::none();
}

py::object to_int_or_zero(py::handle v) {
    PyObject *r = PyNumber_Long(v.ptr());
    if (r) return py::reinterpret_steal<py::object>(r);
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        return py::int_(0);
    }
    throw py::error_already_set();
}

py::object infer_column_names(py::handle ary) {
    if (!check_column_inference(ary)) return py::none();
    py::object own = get_column_name(ary);
    if (!own.is_none()) {
        py::set s;
        s.add(own);
        return std::move(s);
    }
    py::object key = get_akey(ary);

    // The values (a copy, as list() makes even of a list: a value's integer
    // form runs its code), and their integer form when every value has one.
    py::list values;
    {
        Quiet quiet;
        values = zc::list_copy(ary);
    }
    py::object ivalues = py::list();
    for (py::handle v : values) {
        try {
            ivalues.attr("append")(to_int_or_zero(v));
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
            ivalues = py::none();
            break;
        }
    }
    py::object ikey = ivalues.is_none() ? py::object(py::none()) : get_akey(ivalues);

    py::dict to_names = registry("_cobj_to_names");
    py::object names = py::none();
    if (!key.is_none() && to_names.contains(key)) names = to_names[key];
    if (names.is_none() && !ikey.is_none() && to_names.contains(ikey)) names = to_names[ikey];

    if (names.is_none()) {
        py::set found;
        // Values that cannot be hashed (lists, mappings) fail the subset test.
        auto as_set = [](py::handle seq) -> py::object {
            PyObject *s = PySet_New(seq.ptr());
            if (s) return py::reinterpret_steal<py::object>(s);
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
            return py::none();
        };
        py::object vset = as_set(values);
        py::object iset = ivalues.is_none() ? py::object(py::none()) : as_set(ivalues);
        double n = static_cast<double>(values.size());
        py::list items = registry("_name_to_cobjs").attr("items")();
        for (py::handle item : items) {
            py::object obj_name = item[py::int_(0)];
            py::tuple objs(item[py::int_(1)]);  // a snapshot: a match adds to this set
            for (py::handle obj : objs) {
                if (!PyTuple_Check(obj.ptr())) continue;
                py::object oset = as_set(obj);
                if (oset.is_none()) continue;
                auto subset = [&](const py::object &s) {
                    if (s.is_none()) return false;
                    int r = PyObject_RichCompareBool(s.ptr(), oset.ptr(), Py_LE);
                    if (r < 0) throw py::error_already_set();
                    return r != 0;
                };
                if (!subset(vset) && !subset(iset)) continue;
                py::float_ share(n / static_cast<double>(PyTuple_GET_SIZE(obj.ptr())));
                py::object ratio = g("inference_min_ratio");
                int r = PyObject_RichCompareBool(share.ptr(), ratio.ptr(), Py_GT);
                if (r < 0) throw py::error_already_set();
                if (!r) continue;
                found.add(obj_name);
                register_column_object(ary, obj_name);
                break;
            }
        }
        if (found.size() > 0) names = found;
    }
    if (has_output())
        write_line("infer_column_names: " + text(ary) + " -> " + text(names) + " (pid=" + pid_text() + ")");
    return names;
}

// ---- the registry file
namespace {

py::object cobj_path() { return py::str(zc::record::setting("ZUT_COBJ_INFO")); }

// The member name a column name gets in the file: a text stays itself, a
// number, boolean or None is written as JSON writes such a key, anything
// else (a tuple label, for example) goes by its text.
py::object member_name(py::handle name) {
    if (PyUnicode_Check(name.ptr())) return py::reinterpret_borrow<py::object>(name);
    if (name.is_none() || PyLong_Check(name.ptr()) || PyFloat_Check(name.ptr()))
        return module("json").attr("dumps")(name);
    return py::str(text(name));
}

// What stands at a path that is neither absent nor a regular file.
const char *file_kind(long mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

long st_mode(py::handle stat_result) { return py::int_(stat_result.attr("st_mode")); }

// The registry is shared only through a regular file (or the path of a new
// one).  Whatever else stands at the path -- a FIFO, a device, a directory --
// is neither read nor replaced, and the registry stays in this process; the
// package logger says so once per process and path.
void not_shared(py::handle path, long mode) {
    static PyObject *warned = nullptr;  // the paths warned about, kept for the process
    if (!warned && !(warned = PySet_New(nullptr))) throw py::error_already_set();
    int seen = PySet_Contains(warned, path.ptr());
    if (seen < 0) throw py::error_already_set();
    if (seen) return;
    if (PySet_Add(warned, path.ptr()) < 0) throw py::error_already_set();
    Quiet quiet;
    g("logging").attr("warning")(py::str("the column registry file " + text(path) + " is " + file_kind(mode) +
                                         ": column names are not shared with child processes"));
}

}  // namespace

void dump_cobj_info() {
    py::object path = cobj_path();
    py::object os = module("os");
    py::object ospath = os.attr("path");
    // A link is followed: the file it names is rewritten and the link stays.
    py::object target = ospath.attr("realpath")(path);
    try {
        long mode = st_mode(os.attr("stat")(target));
        if (!S_ISREG(mode)) return not_shared(path, mode);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_FileNotFoundError)) throw;
    }
    // Names that meet in one member name (3 and "3") share that member.
    py::dict value;
    py::dict to_cobjs = registry("_name_to_cobjs");
    Py_ssize_t pos = 0;
    PyObject *label_p, *cobjs_p;
    while (PyDict_Next(to_cobjs.ptr(), &pos, &label_p, &cobjs_p)) {
        // Held: a label's text form runs its code, which may take the entry out.
        py::object label = zc::borrow(label_p), cobjs = zc::borrow(cobjs_p);
        py::object key = member_name(label);
        py::list contents = value.contains(key) ? py::list(value[key]) : py::list();
        for (py::handle content : cobjs) contents.append(content);
        value[key] = contents;
    }
    py::object json = module("json");
    py::str body = json.attr("dumps")(value, py::arg("indent") = 2);

    // Written next to the final file and renamed over it, so that a reader
    // never sees a half-written registry.
    py::object dir = ospath.attr("dirname")(target);
    py::object base = ospath.attr("basename")(target);
    py::tuple made = module("tempfile").attr("mkstemp")(py::arg("dir") = dir, py::arg("prefix") = base + py::str("."),
                                                       py::arg("suffix") = ".tmp");
    py::object tmp = made[1];
    try {
        py::object f = os.attr("fdopen")(made[0], "wt");
        try {
            f.attr("write")(body);
        } catch (py::error_already_set &) {
            f.attr("close")();
            throw;
        }
        f.attr("close")();
        os.attr("replace")(tmp, target);
    } catch (py::error_already_set &) {
        // The failure (held by the exception) goes on once the temporary file
        // is gone; an interrupt raised meanwhile takes its place.
        PyObject *r = PyObject_CallMethod(os.ptr(), "unlink", "O", tmp.ptr());
        if (r) Py_DECREF(r); else zc::absorb_exception();
        throw;
    }
    if (has_output()) write_line("dump_cobj_info: cobj info was dumped into " + text(path));
}

namespace {

// The file's content when it has the registry's shape: an object whose members
// hold arrays of arrays (or texts).  Anything else is refused as a whole.
std::string malformed(py::handle parsed) {
    if (!PyDict_Check(parsed.ptr())) return "the top level is no object";
    for (auto item : py::reinterpret_borrow<py::dict>(parsed)) {
        if (!PyList_Check(item.second.ptr())) return "the member " + text(item.first) + " holds no array";
        for (py::handle e : item.second)
            if (!PyList_Check(e.ptr()) && !PyUnicode_Check(e.ptr()))
                return "the member " + text(item.first) + " holds an element that is no array";
    }
    return "";
}

}  // namespace

void load_cobj_info() {
    py::object path = cobj_path();
    // A missing, unreadable or malformed file leaves the registry as it is:
    // a stale or half-written file must not break the import of the package.
    try {
        // Opened without waiting for a writer, so that a FIFO cannot block;
        // only a regular file is read.
        py::object os = module("os");
        py::object fd;
        try {
            fd = os.attr("open")(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_FileNotFoundError)) throw;
            if (has_output()) write_line("load_cobj_info: no cobj info at " + text(path));
            return;
        }
        long mode;
        try {
            mode = st_mode(os.attr("fstat")(fd));
        } catch (py::error_already_set &) {
            os.attr("close")(fd);
            throw;
        }
        if (!S_ISREG(mode)) {
            os.attr("close")(fd);
            not_shared(path, mode);
            if (has_output())
                write_line("load_cobj_info: cobj info at " + text(path) + " is " + file_kind(mode) + ", not loaded");
            return;
        }
        py::object parsed;
        {
            py::object f = os.attr("fdopen")(fd);
            try {
                parsed = module("json").attr("loads")(f.attr("read")());
            } catch (py::error_already_set &) {
                f.attr("close")();
                throw;
            }
            f.attr("close")();
        }
        std::string why = malformed(parsed);
        if (!why.empty()) {
            if (has_output()) write_line("load_cobj_info: cobj info in " + text(path) + " is malformed: " + why);
            return;
        }
        for (auto item : py::reinterpret_borrow<py::dict>(parsed))
            for (py::handle e : item.second) register_column_object(e, item.first);
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        if (has_output())
            write_line("load_cobj_info: cobj info could not be loaded from " + text(path) + ": " +
                       std::string(py::repr(e.value())));
        return;
    }
    if (has_output()) write_line("load_cobj_info: cobj info was loaded from " + text(path) + ".");
}

}  // namespace hk

namespace {
using namespace hk;

py::object ishashable(py::handle obj) { return py::bool_(zc::record::hashable(obj)); }
py::object check_column_inference_fn(py::handle obj) { return py::bool_(check_column_inference(obj)); }
py::object is_column_like_object_fn(py::handle obj) { return py::bool_(is_column_like_object(obj)); }

py::object mp_process_start(py::object orig_func, py::tuple args, py::dict kwargs) {
    // A registry that cannot be written must not stop the process from starting.
    try {
        dump_cobj_info();
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        dump_exception(e, "mp_process_start");
    }
    // Lines still buffered would otherwise be written again by a forked child.
    zc::record::flush_outputs();
    return zc::steal(PyObject_Call(orig_func.ptr(), args.ptr(), kwargs.ptr()));
}
}  // namespace

void register_column_registry(py::module_ &m) {
    native.def(m, "get_akey", {"ary"}, &get_akey);
    native.def(m, "ishashable", {"obj"}, &ishashable);
    native.def(m, "check_column_inference", {"obj"}, &check_column_inference_fn);
    native.def(m, "register_column_object", {"obj", "name=None"}, &register_column_object);
    native.def(m, "get_column_name", {"ary"}, &get_column_name);
    native.def(m, "to_int_or_zero", {"v"}, &to_int_or_zero);
    native.def(m, "infer_column_names", {"ary"}, &infer_column_names);
    native.def(m, "is_column_like_object", {"obj"}, &is_column_like_object_fn);
    native.def(m, "dump_cobj_info", {}, &dump_cobj_info);
    native.def(m, "load_cobj_info", {}, &load_cobj_info);
    native.def(m, "mp_process_start", {"orig_func", "*args", "**kwargs"}, &mp_process_start);
}

void register_load_cobj_info(py::module_ &) { hk::load_cobj_info(); }

}  // namespace tape
