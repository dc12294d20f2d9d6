// Unrecorded calls (see unrecorded.hpp).
#include "wrap/unrecorded.hpp"

#include "record/guard.hpp"
#include "wrap/util.hpp"

#include <optional>

namespace zc {
namespace wrap {

namespace {

struct Unrecorded {
    py::object func;

    PyObject *call(PyObject *, const CallArgs &ca) {
        std::optional<record::NoInstr> quiet;
        try {
            quiet.emplace();
        } catch (py::error_already_set &e) {
            // A guard that cannot be read or set leaves the call to run as it
            // would without the package; only the Exception family is dropped.
            if (!is_exception(e)) {
                e.restore();
                return nullptr;
            }
        } catch (...) {
            set_error_from_current_exception();
            return nullptr;
        }
        return ca.forward(func.ptr());  // the guard drops as `quiet` goes, whatever the call raised
    }
    int traverse(visitproc visit, void *arg) { return visit_all(visit, arg, func); }
};

}  // namespace

py::object unrecorded(py::object func) {
    py::object made =
        make_function(std::make_unique<Unrecorded>(Unrecorded{func}), "unrecorded.<locals>.new_func", "zut_instr.tape");
    made.attr("__orig__func__") = func;
    made.attr("__doc__") = getattr_or_none(func, "__doc__");
    look_like(made, func);
    return made;
}

PyObject *unrecorded_target(PyObject *f) {
    Unrecorded *u = f ? payload_of<Unrecorded>(f) : nullptr;
    return u ? u->func.ptr() : nullptr;
}

void install_unrecorded(py::handle owner, py::handle name) {
    py::object orig = attr_of(owner, name.ptr());
    py::object marker = steal(PyNumber_Add(py::str("__zut__orig__").ptr(), name.ptr()));
    if (PyObject_SetAttr(owner.ptr(), name.ptr(), unrecorded(orig).ptr()) < 0) throw py::error_already_set();
    if (PyObject_SetAttr(owner.ptr(), marker.ptr(), orig.ptr()) < 0) throw py::error_already_set();
}

}  // namespace wrap
}  // namespace zc
