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

py::object unrecorded(py::object func, py::handle owner, py::handle name) {
    py::object made =
        make_function(std::make_unique<Unrecorded>(Unrecorded{func}), "unrecorded.<locals>.new_func", "zut_instr.tape");
    made.attr("__orig__func__") = func;
    // It is no recording wrapper: it answers introspection as the method it
    // stands for (DataFrame.to_string of pandas.core.frame).
    stand_in_for(made, func, owner, name);
    return made;
}

PyObject *unrecorded_target(PyObject *f) {
    Unrecorded *u = f ? payload_of<Unrecorded>(f) : nullptr;
    return u ? u->func.ptr() : nullptr;
}

void install_unrecorded(py::handle owner, py::handle name) {
    py::object orig = attr_of(owner, name.ptr());
    replace_keeping_original(owner, name, orig, unrecorded(orig, owner, name));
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

}  // namespace

py::object unrecorded_private(py::object func, py::handle owner, py::handle name) {
    py::object quiet = unrecorded(func, owner, name);
    py::object made = make_function(std::make_unique<UnrecordedPrivate>(UnrecordedPrivate{func, quiet}),
                                    "unrecorded_private.<locals>.new_func", "zut_instr.tape");
    // It answers introspection exactly as the unrecorded wrapper does.
    made.attr("__orig__func__") = func;
    stand_in_for(made, func, owner, name);
    return made;
}

void install_unrecorded_private(py::handle owner, py::handle name) {
    py::object orig = attr_of(owner, name.ptr());
    replace_keeping_original(owner, name, orig, unrecorded_private(orig, owner, name));
}

}  // namespace wrap
}  // namespace zc
