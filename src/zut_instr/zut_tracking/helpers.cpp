// zut_tracking: the small comparison and text helpers the member bodies share.
#include "api.hpp"

namespace ztrack {
namespace api {

// Goes through Python's own `==`, except that an object equals itself without `__eq__` being
// called, so a NaN matches the same NaN object.
bool equal(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool greater(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// Gives what an f-string's `{x}` gives: a str subclass still goes through its `__format__`, and
// only an exact str comes back as is.
py::str text_of(py::handle x) {
    if (PyUnicode_CheckExact(x.ptr())) return py::reinterpret_borrow<py::str>(x);
    static PyObject *empty = PyUnicode_InternFromString("");
    return py::reinterpret_steal<py::str>(steal(PyObject_Format(x.ptr(), empty)).release());
}

bool ends_with(py::handle text, py::handle suffix) {
    if (PyUnicode_Check(text.ptr())) {
        // Direction +1 compares at the end; a tuple of suffixes raises TypeError here.
        Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), suffix.ptr(), 0, PY_SSIZE_T_MAX, +1);
        if (r < 0) throw py::error_already_set();
        return r != 0;
    }
    return truth(attr_of(text, "endswith")(suffix));
}

}  // namespace api
}  // namespace ztrack
