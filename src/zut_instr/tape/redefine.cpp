// redefine, try_one and ignore_onexception: thin redefinition wrappers that
// hand the unpatched callable to a replacement function.
#include <memory>

#include "wrap_common.hpp"

namespace tape {

namespace {

using zc::CallArgs;

// State of one redefinition. The installed functions capture it through a shared_ptr, so it lives
// as long as one of them does.
struct RedefInst {
    // What getattr gave before the patch. It may be a property object, whose fget and fset are
    // then read at call time.
    py::object orig_func;
    py::object func;
    // When true, the replacement also runs inside guarded calls, and the depth and the counter
    // stay untouched.
    bool ignore_depth = false;
};

// The guard shared by the installed functions.
py::object call_orig_func(const RedefInst &r, py::handle orig, const CallArgs &ca) {
    if (r.ignore_depth) return py::reinterpret_steal<py::object>(ca.forward_with_first(r.func.ptr(), orig.ptr()));
    // Within a guarded call the original runs directly. At depth 0 the replacement starts with
    // depth 1, so if it calls the patched name again it lands here and is not entered a second
    // time.
    if (depth() > 0) return py::reinterpret_steal<py::object>(ca.forward(orig.ptr()));
    set_depth(depth() + (1));
    PyObject *res = ca.forward_with_first(r.func.ptr(), orig.ptr());
    // The counter steps and the guard drops whether the replacement returned or raised.
    PyObject *t, *v, *tb;
    // A failed replacement leaves res null and an error set. The error is put aside so that the
    // counter's Python operations start without one; after a success all three pointers are null.
    PyErr_Fetch(&t, &v, &tb);
    try {
        incr_counter();
    } catch (...) {
        // If the counter step fails, its error replaces the outcome of the call, so the result and
        // the fetched error, both owned here, are dropped.
        Py_XDECREF(res);
        Py_XDECREF(t);
        Py_XDECREF(v);
        Py_XDECREF(tb);
        set_depth(depth() + (-1));
        throw;
    }
    // The depth is read again, not restored from a saved value, so a change the replacement left
    // behind is kept, less this call's own step.
    set_depth(depth() + (-1));
    // Takes over the three references, hence no decref on this path. Three nulls simply leave no
    // error set.
    PyErr_Restore(t, v, tb);
    return py::reinterpret_steal<py::object>(res);
}

// Builds one replacement out of several: each alternative is called with the original callable and
// the same arguments, in order, until one returns.
py::object try_one(py::args funcs) {
    py::tuple alternatives = funcs;
    return zc::make_function(
        [alternatives](const CallArgs &ca) -> py::object {
            if (ca.nargs() < 1) throw py::type_error("composite_func() missing 1 required positional argument: 'orig_func'");
            PyObject *orig = ca.arg(0);
            CallArgs rest = ca.tail();
            // Stays null when there are no alternatives, which the check after the loop relies on.
            std::unique_ptr<py::error_already_set> last;
            for (auto f : alternatives) {
                PyObject *r = rest.forward_with_first(f.ptr(), orig);
                if (r) return py::reinterpret_steal<py::object>(r);
                // Constructing this fetches the pending error and clears the indicator, so the
                // next alternative does not start with an error set.
                py::error_already_set e;
                // An error that fails this test ends the search at once; later alternatives are
                // not tried.
                if (!wr::is_exception(e)) throw e;
                {
                    py::object exc = wr::caught(e);
                    Handling handling(exc);
                    tape::dump_exception(exc, "composite_func");
                }
                // Replaces the previous failure: if a and then b fail, the caller gets b's error,
                // while both were dumped.
                last.reset(new py::error_already_set(std::move(e)));
            }
            if (!last) throw py::type_error("exceptions must derive from BaseException");
            throw *last;
        },
        "try_one.<locals>.composite_func", wr::kModule);
}

}  // namespace

// Redefinitions nest: a second one takes the first wrapper as its original. When the outer
// replacement calls it at depth 1, the inner replacement is skipped unless it was made with
// ignore_depth.
void redefine_impl(py::handle mod, py::handle name, py::object func, bool prop, bool ignore_depth) {
    auto r = std::make_shared<RedefInst>();
    r->orig_func = py::getattr(mod, name);
    PyTypeObject *ft = Py_TYPE(func.ptr());
    // Only the exact built-in types are unpacked: [a, b] becomes try_one(a, b), while an instance
    // of a list subclass is taken as the replacement itself. A set is tried in its iteration
    // order.
    if (ft == &PyList_Type || ft == &PySet_Type || ft == &PyTuple_Type) func = try_one(py::args(py::tuple(func)));
    r->func = func;
    r->ignore_depth = ignore_depth;

    py::object new_func = zc::make_function(
        [r](const CallArgs &ca) { return call_orig_func(*r, r->orig_func, ca); }, "redefine.<locals>.new_func",
        wr::kModule);
    py::object chosen;
    if (prop) {
        chosen = wr::property(new_func);
    } else if (Py_TYPE(r->orig_func.ptr()) == &PyProperty_Type) {
        // One replacement serves both directions: a read passes it fget and the instance, a write
        // passes it fset, the instance and the value.
        py::object getter = zc::make_function(
            [r](const CallArgs &ca) { return call_orig_func(*r, r->orig_func.attr("fget"), ca); },
            "redefine.<locals>.new_func_getter", wr::kModule);
        py::object setter = zc::make_function(
            [r](const CallArgs &ca) { return call_orig_func(*r, r->orig_func.attr("fset"), ca); },
            "redefine.<locals>.new_func_setter", wr::kModule);
        chosen = wr::property(getter, setter);
    } else {
        chosen = new_func;
    }
    // Installed last, so a failure in an earlier step leaves mod as it was.
    py::setattr(mod, name, chosen);
}

void init_redefine(py::module_ &m) {
    m.def("try_one", &try_one);
    m.def(
        "redefine",
        [](py::object mod, py::object name, py::object func, py::object prop, py::object ignore_depth) {
            redefine_impl(mod, name, func, PyObject_IsTrue(prop.ptr()) == 1,
                          PyObject_IsTrue(ignore_depth.ptr()) == 1);
        },
        py::arg("mod"), py::arg("name"), py::arg("func"), py::arg("prop") = false, py::arg("ignore_depth") = false);
    m.def(
        "ignore_onexception",
        [](py::object mod, py::object names, py::object retval) {
            // One function serves all the names, and retval is the same object at each failure, so
            // a mutable retval is shared between callers.
            py::object func = zc::make_function(
                [retval](const CallArgs &ca) -> py::object {
                    if (ca.nargs() < 1) throw py::type_error("func() missing 1 required positional argument: 'orig_func'");
                    PyObject *r = ca.tail().forward(ca.arg(0));
                    if (r) return py::reinterpret_steal<py::object>(r);
                    // Errors outside Exception, such as KeyboardInterrupt and SystemExit, go on to
                    // the caller.
                    if (!PyErr_ExceptionMatches(PyExc_Exception)) return wr::failed();
                    PyErr_Clear();
                    return retval;
                },
                "ignore_onexception.<locals>.func", wr::kModule);
            // A bare text would be walked by character: "run" would redefine r, u and n.
            if (PyUnicode_Check(names.ptr())) names = py::make_tuple(names);
            // With ignore_depth false, exceptions are swallowed only in calls made at depth 0;
            // deeper calls reach the original directly and still raise.
            for (auto name : names) redefine_impl(mod, name, func, false, false);
        },
        py::arg("mod"), py::arg("names"), py::arg("retval") = py::none());
}

// Process start and fork write the column registry for the child first.
void init_process_start(py::module_ &m) {
    py::object mp = zc::import("multiprocessing");
    if (!py::hasattr(m, "mp")) m.attr("mp") = mp;
    if (!py::hasattr(m, "mp_process_start")) {
        // Stand-in until the column registry is built: it only starts the
        // process.  The registry's own mp_process_start, which writes the
        // registry file first, replaces it.
        m.attr("mp_process_start") = zc::make_function(
            [](const CallArgs &ca) -> py::object {
                if (ca.nargs() < 1)
                    throw py::type_error("mp_process_start() missing 1 required positional argument: 'orig_func'");
                return py::reinterpret_steal<py::object>(ca.tail().forward(ca.arg(0)));
            },
            "mp_process_start", wr::kModule);
    }
    // Looked up once: both wrappers hold this function object, so binding mp_process_start anew
    // later does not change what they call.
    py::object start = m.attr("mp_process_start");
    redefine_impl(mp.attr("Process"), py::str("start"), start, false, false);
    redefine_impl(zc::import("os"), py::str("fork"), start, false, false);
}

}  // namespace tape
