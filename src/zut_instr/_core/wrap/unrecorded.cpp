// Unrecorded calls (see unrecorded.hpp).
#include "wrap/unrecorded.hpp"

#include "record/guard.hpp"
#include "wrap/util.hpp"

namespace zc {
namespace wrap {

namespace {

struct Unrecorded {
    py::object func;

    PyObject *call(PyObject *, const CallArgs &ca) {
        // Only this thread's calls are kept out of the trace: a call that
        // another thread makes meanwhile is the program's own and is recorded
        // as it would be without the display.
        record::DisplayGuard shown;
        return ca.forward(func.ptr());
    }
    int traverse(visitproc visit, void *arg) { return visit_all(visit, arg, func); }
};

}  // namespace

namespace {

// The text attribute `name` of `obj`; null when it has none (or no text).
py::object text_attr(py::handle obj, const char *name) {
    PyObject *v = PyObject_GetAttrString(obj.ptr(), name);
    if (!v) {
        absorb_exception();
        return py::object();
    }
    py::object value = steal(v);
    return PyUnicode_Check(v) ? value : py::object();
}

}  // namespace

py::object unrecorded(py::object func, py::handle owner, py::handle name) {
    py::object made =
        make_function(std::make_unique<Unrecorded>(Unrecorded{func}), "unrecorded.<locals>.new_func", "zut_instr.tape");
    made.attr("__orig__func__") = func;
    made.attr("__doc__") = getattr_or_none(func, "__doc__");
    look_like(made, func);
    // It is no recording wrapper: it answers introspection as the method it
    // stands for (DataFrame.to_string of pandas.core.frame).  A slot wrapper
    // has no __module__: the owner's is taken, and the owner's qualified name
    // where the callable has none.
    py::object qualname = text_attr(func, "__qualname__");
    if (!qualname && owner && name) {
        py::object owner_name = text_attr(owner, "__qualname__");
        if (owner_name) qualname = steal(PyUnicode_FromFormat("%U.%U", owner_name.ptr(), name.ptr()));
    }
    py::object module = text_attr(func, "__module__");
    if (!module && owner) module = text_attr(owner, "__module__");
    if (qualname) made.attr("__qualname__") = qualname;
    if (module) made.attr("__module__") = module;
    return made;
}

PyObject *unrecorded_target(PyObject *f) {
    Unrecorded *u = f ? payload_of<Unrecorded>(f) : nullptr;
    return u ? u->func.ptr() : nullptr;
}

void install_unrecorded(py::handle owner, py::handle name) {
    py::object orig = attr_of(owner, name.ptr());
    py::object marker = steal(PyNumber_Add(py::str("__zut__orig__").ptr(), name.ptr()));
    if (PyObject_SetAttr(owner.ptr(), name.ptr(), unrecorded(orig, owner, name).ptr()) < 0)
        throw py::error_already_set();
    if (PyObject_SetAttr(owner.ptr(), marker.ptr(), orig.ptr()) < 0) throw py::error_already_set();
}

namespace {

// An attribute lookup that is unrecorded for private names only: `quiet` is
// unrecorded(func), called for those; every other call goes straight to func.
struct UnrecordedPrivate {
    py::object func, quiet;

    PyObject *call(PyObject *, const CallArgs &ca) {
        bool is_private = false;
        if (ca.nargs() >= 2) {
            PyObject *attr = ca.arg(1);
            is_private = PyUnicode_Check(attr) && PyUnicode_GET_LENGTH(attr) > 0 &&
                         PyUnicode_READ_CHAR(attr, 0) == static_cast<Py_UCS4>('_');
        }
        return ca.forward(is_private ? quiet.ptr() : func.ptr());
    }
    int traverse(visitproc visit, void *arg) { return visit_all(visit, arg, func, quiet); }
};

void replace_keeping_original(py::handle owner, py::handle name, py::handle orig, py::handle made) {
    py::object marker = steal(PyNumber_Add(py::str("__zut__orig__").ptr(), name.ptr()));
    if (PyObject_SetAttr(owner.ptr(), name.ptr(), made.ptr()) < 0) throw py::error_already_set();
    if (PyObject_SetAttr(owner.ptr(), marker.ptr(), orig.ptr()) < 0) throw py::error_already_set();
}

}  // namespace

py::object unrecorded_private(py::object func, py::handle owner, py::handle name) {
    py::object quiet = unrecorded(func, owner, name);
    py::object made = make_function(std::make_unique<UnrecordedPrivate>(UnrecordedPrivate{func, quiet}),
                                    "unrecorded_private.<locals>.new_func", "zut_instr.tape");
    // It answers introspection exactly as the unrecorded wrapper would.
    for (const char *a : {"__orig__func__", "__doc__", "__wrapped__", "__name__", "__qualname__", "__module__"}) {
        PyObject *v = PyObject_GetAttrString(quiet.ptr(), a);
        if (!v) {
            absorb_exception();
            continue;
        }
        py::object value = steal(v);
        if (PyObject_SetAttrString(made.ptr(), a, v) < 0) throw py::error_already_set();
    }
    return made;
}

void install_unrecorded_private(py::handle owner, py::handle name) {
    py::object orig = attr_of(owner, name.ptr());
    replace_keeping_original(owner, name, orig, unrecorded_private(orig, owner, name));
}

}  // namespace wrap
}  // namespace zc
