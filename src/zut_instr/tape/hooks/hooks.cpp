// Script hooks for facts, lines, assignments and loops, the mock test, and the
// evaluation of a computation with its column inputs.
#include <memory>

#include "hooks.hpp"

namespace tape {
namespace hk {

namespace {

// Hands script values on while recording lines, metadata, assignments and calls through writer
// functions fetched by name with g. A loop sends each item through zut_assign, which first infers
// column names for a column-like value, then writes the get and set records, and last registers
// the contents for later inference. A computation is evaluated before its arguments are sorted
// into columns and other inputs, so the result exists before anything about the call is recorded.
bool is_mock(py::handle obj) { return truth(g("is_mock")(obj)); }

bool has_objects(py::handle values) {
    // Arrays and series of numbers, texts or dates cannot hold a mock.
    py::object dtype = zc::getattr_or_none(values, "dtype");
    // Without a dtype, or with one that has no hasobject, the answer is true and the items get
    // looked at. A float64 array has hasobject False and is skipped, which saves a walk over its
    // numbers.
    if (dtype.is_none()) return true;
    py::object hasobject = zc::getattr_or_none(dtype, "hasobject");
    return hasobject.is_none() || truth(hasobject);
}

// Only concrete containers are looked into: an iterator or a generator would
// lose the items the script is about to use.
bool is_container(py::handle obj) {
    PyObject *o = obj.ptr();
    if (PyList_Check(o) || PyTuple_Check(o) || PyAnySet_Check(o) || PyDict_Check(o)) return true;
    for (auto [mod, cls] : {std::pair<const char *, const char *>{"numpy", "ndarray"}, {"pandas", "Series"}}) {
        // This looks only among the modules already imported, so testing a value never loads numpy
        // or pandas.
        PyObject *m = PyImport_GetModule(py::str(mod).ptr());
        if (!m) {
            if (PyErr_Occurred()) throw py::error_already_set();
            continue;  // a library that is not loaded has no instances
        }
        py::object type = py::reinterpret_steal<py::object>(m).attr(cls);
        int r = PyObject_IsInstance(o, type.ptr());
        if (r < 0) throw py::error_already_set();
        if (r) return has_objects(obj);
    }
    return false;
}

}  // namespace

// Looks one level deep: a mock inside a list is found, but one inside a list within that list is
// not, unless is_mock accepts the inner list itself. An ordinary error during the test ends it
// with false, while other exceptions go on to the caller.
bool check_mock(py::handle candidate) {
    try {
        if (is_mock(candidate)) return true;
        if (!is_container(candidate)) return false;
        // A copy of its items, as list() makes even of a list: the mock test
        // of an item runs the item's code, which may change the container.
        py::list items;
        {
            Quiet quiet;
            items = zc::list_copy(candidate);
        }
        for (py::handle item : items)
            if (is_mock(item)) return true;
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
    }
    return false;
}

py::object zut_assign(py::object obj, py::object n, py::object lvars, py::object lineno) {
    if (has_output())
        write_line("zut_assign: " + text(obj) + " " + text(n) + " " + text(lvars) + " " + text(lineno));
    g("write_lineno")(lineno);

    int many = PyObject_RichCompareBool(n.ptr(), py::int_(1).ptr(), Py_GT);
    if (many < 0) throw py::error_already_set();
    // Unpacking a mock or proxy into several targets goes by index, so the number of items comes
    // from n and not from the object: n = 3 gives (obj[0], obj[1], obj[2]).
    if (many && truth(g("is_mock_or_proxy")(obj))) {
        long count = n.cast<long>();
        py::tuple items(count);
        for (long i = 0; i < count; ++i) items[i] = obj[py::int_(i)];
        return std::move(items);
    }

    if (is_column_like_object(obj) && py::len(lvars) == 1) {
        py::object target = lvars[py::int_(0)];
        py::object colnames = infer_column_names(obj);
        if (debug_enabled()) debug("inferred column names: " + text(colnames));
        py::object write_get = g("write_get"), write_set = g("write_set");
        if (truth(colnames)) {
            // Each name gets its own pair of records: names "a" and "b" with target x write get a,
            // set x, get b, set x, in the set's order. Without a name, the target stands for the
            // source too.
            for (py::handle name : colnames) {
                write_get(name, obj, py::none());
                write_set(target, obj, py::none());
            }
        } else {
            write_get(target, obj, py::none());
            write_set(target, obj, py::none());
        }
    }
    // This comes after the inference so that a series labelled with the number 3, which is no text
    // name, is matched against earlier contents before its own are added. With None as the name, a
    // plain array adds nothing here.
    register_column_object(obj, py::none());
    if (debug_enabled()) {
        Quiet quiet;
        debug("zut_assign: return value = " + text(obj));
    }
    return obj;
}

namespace {

// The loop of zut_for, one pass at a time.
struct ForLoop {
    py::object obj, n, lvars, lineno;
    py::object it;
    bool started = false, done = false;

    // Every object field must be listed here, or the garbage collector cannot see reference cycles
    // that run through it.
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, obj, n, lvars, lineno, it); }

    // An empty py::object marks the end of the loop, which keeps it distinct from None, a normal
    // item. The line is recorded and the iterator made on the first call, not when zut_for
    // returns.
    py::object next() {
        if (done) return py::object();
        if (!started) {
            started = true;
            if (has_output())
                write_line("zut_for: " + text(obj) + " " + text(n) + " " + text(lvars) + " " + text(lineno));
            g("write_lineno")(lineno);
            if (is_mock(obj)) {
                // A substitute runs the loop body once.
                done = true;
                return zut_assign(obj[py::int_(0)], n, lvars, lineno);
            }
            py::object source = truth(g("is_proxy")(obj)) ? py::object(obj.attr("obj")) : obj;
            it = py::reinterpret_steal<py::object>(PyObject_GetIter(source.ptr()));
            if (!it) throw py::error_already_set();
        }
        PyObject *item = PyIter_Next(it.ptr());
        // A null item means either an error or the end, and only the pending exception tells them
        // apart. At the end the iterator is dropped at once, as the loop object may live longer.
        if (!item) {
            if (PyErr_Occurred()) throw py::error_already_set();
            done = true;
            it = py::object();
            return py::object();
        }
        return zut_assign(py::reinterpret_steal<py::object>(item), n, lvars, lineno);
    }
};

py::object evaluate_with_columns(py::object funcname, py::object evalcc, py::dict kwargs) {
    // Outside the try below, so an error of the computation itself reaches the caller, where
    // call_with_columns can turn to the substitute.
    py::object res = zc::steal(PyObject_Call(evalcc.ptr(), py::make_tuple(funcname).ptr(), kwargs.ptr()));
    if (!setting_true("ZUT_TRACK_CALL_BY_INSTR")) return res;
    // The result stands; a failure while recording it is only reported.
    try {
        py::dict ics, ios;
        for (auto item : kwargs) {
            bool named = false;
            if (is_column_like_object(item.second)) {
                py::object names = infer_column_names(item.second);
                if (truth(names)) {
                    for (py::handle name : names) ics[item.first] = name;
                    named = true;
                }
            }
            // An argument without an inferred name, column-like or not, is recorded by its value.
            if (!named) ios[item.first] = item.second;
        }
        py::list oos;
        oos.append(res);
        g("write_call")(funcname, py::arg("ics") = ics, py::arg("ios") = ios, py::arg("oos") = oos);
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        dump_exception(e, "_zut_call_with_columns");
    }
    return res;
}

}  // namespace

py::object call_with_columns(py::object funcname, py::object evalcc, py::dict kwargs) {
    try {
        return evaluate_with_columns(funcname, evalcc, kwargs);
    } catch (py::error_already_set &e) {
        // Recovery needs both an ordinary exception and the setting. The substitute then gets the
        // same keyword arguments but no funcname, unlike evalcc.
        if (!is_exception(e) || !setting_true("ZUT_RECOVER_EXCEPTION")) throw;
        dump_exception(e, "zut_call_with_columns");
        return zc::steal(PyObject_Call(substitute(funcname).ptr(), py::tuple().ptr(), kwargs.ptr()));
    }
}

}  // namespace hk

namespace {
using namespace hk;

py::object zut_metadata(py::object filename, py::object loc, py::object val) {
    py::dict metadata;
    metadata["filename"] = filename;
    metadata["loc"] = loc;
    g("write_metadata")(metadata);
    return val;
}

py::object zut_lineno(py::object lineno, py::object val) {
    g("write_lineno")(lineno);
    return val;
}

py::object zut_notuple(py::object obj, py::handle, py::handle, py::handle) { return obj; }

py::object zut_for(py::object obj, py::object n, py::object lvars, py::object lineno) {
    auto loop = std::make_unique<ForLoop>();
    loop->obj = obj;
    loop->n = n;
    loop->lvars = lvars;
    loop->lineno = lineno;
    // The iterator takes over ownership of the loop state, which must outlive this call.
    return zc::lazy_iter(std::move(loop));
}

// Stops at the first match, positional arguments before keyword values; with no arguments the
// answer is False.
py::object check_mock_any(py::tuple args, py::dict kwargs) {
    for (py::handle a : args)
        if (check_mock(a)) return py::bool_(true);
    for (auto item : kwargs)
        if (check_mock(item.second)) return py::bool_(true);
    return py::bool_(false);
}
}  // namespace

void register_script_hooks(py::module_ &m) {
    native.def(m, "zut_metadata", {"filename", "loc", "val=None"}, &zut_metadata);
    native.def(m, "zut_lineno", {"lineno", "val=None"}, &zut_lineno);
    native.def(m, "zut_notuple", {"obj", "n", "lvars", "lineno=0"}, &zut_notuple);
    native.def(m, "zut_assign", {"obj", "n", "lvars", "lineno=0"}, &zut_assign);
    native.def(m, "zut_for", {"obj", "n", "lvars", "lineno=0"}, &zut_for);
    native.def(m, "check_mock", {"*args", "**kwargs"}, &check_mock_any);
    // Bound straight to the evaluation, so under this name a failing computation raises even when
    // recovery is switched on.
    native.def(m, "_zut_call_with_columns", {"funcname", "evalcc", "**kwargs"}, &evaluate_with_columns);
    native.def(m, "zut_call_with_columns", {"funcname", "evalcc", "**kwargs"}, &call_with_columns);
}

}  // namespace tape
