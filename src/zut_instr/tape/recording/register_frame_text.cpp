// tape._frame_text(obj): the native text form of a frame or series, or None
// where repr() is needed.  A private accessor for tests and benchmarks.
#include "../tape.hpp"

#include "record/frame_text.hpp"

namespace tape {

namespace {
py::object frame_text(py::handle obj) {
    PyObject *text = zc::frame_text(obj.ptr());
    if (text) return py::reinterpret_steal<py::object>(text);
    if (PyErr_Occurred()) throw py::error_already_set();
    return py::none();
}
}  // namespace

void register_frame_text(py::module_ &m) { native.def(m, "_frame_text", {"obj"}, &frame_text); }

}  // namespace tape
