// tape._frame_text(obj): the native text form of a frame or series, or None
// where repr() is needed.  A private accessor for tests and benchmarks.
#include "tape.hpp"

#include "record/frame_text.hpp"

namespace tape {

void init_frame_text(py::module_ &m) {
    m.def(
        "_frame_text",
        [](py::handle obj) -> py::object {
            PyObject *text = zc::frame_text(obj.ptr());
            if (text) return py::reinterpret_steal<py::object>(text);
            if (PyErr_Occurred()) throw py::error_already_set();
            return py::none();
        },
        py::arg("obj"));
}

}  // namespace tape
