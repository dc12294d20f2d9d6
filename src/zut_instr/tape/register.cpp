// Result keeping (keep_result and its limit) and registration wrappers.
#include "wrap_common.hpp"

namespace tape {

namespace {

using zc::CallArgs;

// Keys of the two globals of result keeping: the list of kept objects and its bound. A bound above
// 0 keeps up to that many, 0 keeps none, and a negative one keeps everything.
TAPE_INTERNED(k_objs, "__resulting_objs")
TAPE_INTERNED(k_max, "__max_resulting_objs")

int compare_zero(PyObject *v, int op) {
    static PyObject *zero = PyLong_FromLong(0);  // kept for the process
    int r = PyObject_RichCompareBool(v, zero, op);
    if (r < 0) throw py::error_already_set();
    return r;
}

// Applies only under a positive bound. A DataFrame, for instance, is neither a Series nor an
// ndarray and is not kept then.
bool keepable(py::handle obj) {
    py::tuple kinds = py::make_tuple(wr::global("pd").attr("Series"), wr::global("np").attr("ndarray"));
    int r = PyObject_IsInstance(obj.ptr(), kinds.ptr());
    if (r < 0) throw py::error_already_set();
    return r;
}

// Holding a reference stops the address of a result, and so its id, from being reused by a later
// object. The argument is handed back without a new reference.
PyObject *keep_result(PyObject *obj) {
    PyObject *limit = tape::global(k_max());
    if (compare_zero(limit, Py_GT) && keepable(obj)) {
        PyObject *objs = tape::global(k_objs());
        // Owns the list for the whole loop, since the Python code run below could rebind the
        // global.
        py::object kept = py::reinterpret_borrow<py::object>(objs);
        kept.attr("append")(py::handle(obj));
        // The bound is read again on each pass. With a bound of 2, adding c to [a, b] releases a;
        // if the bound was lowered from 5 to 2 with five objects held, the sixth leads to four
        // releases.
        while (true) {
            limit = tape::global(k_max());
            int over = PyObject_RichCompareBool(py::int_(py::len(kept)).ptr(), limit, Py_GT);
            if (over < 0) throw py::error_already_set();
            if (!over) break;
            // Keeps the object alive until its address is logged; the reference goes at the end of
            // the pass.
            py::object released = kept.attr("pop")(0);
            // Logging runs with the guard raised, so guarded wrappers it may reach call their
            // originals.
            NoInstr quiet;
            py::object info = wr::global("logging").attr("info");
            info(wr::strcat({py::str("release the object: "), py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(released.ptr())),
                             py::str(", "), py::handle(limit)}));
        }
    } else if (compare_zero(tape::global(k_max()), Py_LT)) {
        // A negative bound keeps results of any type and never trims the list.
        if (PyList_CheckExact(tape::global(k_objs()))) {
            if (PyList_Append(tape::global(k_objs()), obj) < 0) throw py::error_already_set();
        } else {
            py::reinterpret_borrow<py::object>(tape::global(k_objs())).attr("append")(py::handle(obj));
        }
    }
    return obj;
}

// new_func(*args, **kwargs) -> keep_result(g(*args, **kwargs)); no guard test.
py::object keeping(py::object g) {
    return zc::make_function(
        [g](const CallArgs &ca) -> py::object {
            PyObject *r = ca.forward(g.ptr());
            if (!r) return wr::failed();
            // Owned before keeping, so the result is released if keep_result throws.
            py::object res = py::reinterpret_steal<py::object>(r);
            keep_result(res.ptr());
            return res;
        },
        "_keep_result.<locals>.new_func", wr::kModule);
}

// Swaps the attribute named func for a wrapper that passes each result through keep_result.
void register_func(py::object mod, py::object func) {
    py::object f = py::getattr(mod, func);
    py::object made;
    if (Py_TYPE(f.ptr()) == &PyProperty_Type) {
        // Only reads yield a result to keep, so the setter is carried over unwrapped.
        py::object getter = keeping(f.attr("fget"));
        made = wr::property(getter, f.attr("fset"));
        // The marker sits on the getter because a built-in property takes no extra attributes.
        getter.attr("__orig__registered__") = f.attr("fget");
    } else {
        made = keeping(f);
        made.attr("__qualname__") = func;
        made.attr("__orig__registered__") = f;
    }
    // Carries the mark of an earlier wrapping over, so that code looking for it still finds it on
    // the new function.
    if (py::hasattr(f, "__orig__func__")) made.attr("__orig__func__") = f.attr("__orig__func__");
    if (Py_TYPE(f.ptr()) != &PyProperty_Type) wr::look_like(made, f);
    py::setattr(mod, func, made);
}

bool is_registered(py::object mod, py::object funcname) {
    if (!PyUnicode_Check(funcname.ptr())) throw py::type_error("hasattr(): attribute name must be string");
    PyObject *v = PyObject_GetAttr(mod.ptr(), funcname.ptr());
    if (!v) {
        // Any Exception raised by the lookup, not just AttributeError, counts as not registered;
        // others propagate.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    py::object attr = py::reinterpret_steal<py::object>(v);
    // An attribute that is not a routine, such as a number or a class, gives false before the
    // marker is looked for.
    if (!PyObject_IsTrue(zc::import("inspect").attr("isroutine")(attr).ptr())) return false;
    return py::hasattr(attr, "__orig__registered__");
}

}  // namespace

void init_register(py::module_ &m) {
    // Both globals must exist before the first keep_result, because reading a missing one raises
    // NameError.
    set_global(k_objs(), py::list().ptr());
    set_global(k_max(), py::int_(-1).ptr());
    m.def(
        "keep_result",
        [](py::object obj) {
            keep_result(obj.ptr());
            return obj;
        },
        py::arg("obj"));
    m.def("get_max_resulting_objs", []() { return wr::global("__max_resulting_objs"); });
    // Takes effect at the next kept result; objects already held are not trimmed here.
    m.def("set_max_resulting_objs", [](py::object n) { set_global(k_max(), n.ptr()); }, py::arg("n"));
    m.attr("reg_func_attr_name") = "__orig__registered__";
    m.def("register_func", &register_func, py::arg("mod"), py::arg("func"));
    m.def("is_registered", &is_registered, py::arg("mod"), py::arg("funcname"));
}

}  // namespace tape
