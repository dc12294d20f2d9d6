// zut_tracking: the lifecycle of a Tracking object (construction over its own
// registered trace or a given one, the context manager, end) and the module
// functions start and end.
#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

// The object's key in the trace registry: the decimal text of its id().
py::object key_of(py::handle self) { return steal(PyObject_Str(steal(PyLong_FromVoidPtr(self.ptr())).ptr())); }

// The with-blocks open on the object: nested blocks on one tracker (a helper
// that opens its own block on a tracker already in one) end the tracking only
// when the outermost one ends.  The count lives in the object's attributes
// only while a block is open.
const char *const kOpenBlocks = "_open_blocks";

Py_ssize_t open_blocks(py::handle self) {
    py::object n = zc::getattr_or_none(self, kOpenBlocks);
    if (!PyLong_Check(n.ptr())) return 0;
    Py_ssize_t v = PyLong_AsSsize_t(n.ptr());
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v < 0 ? 0 : v;
}

}  // namespace

py::object init(py::handle self, py::handle trace) {
    py::object kept = truth(trace) ? py::reinterpret_borrow<py::object>(trace)
                                   : attr_of(global("tape"), "add_trace")(key_of(self));
    self.attr("trace") = kept;
    self.attr("env") = py::none();
    self.attr("resolve_object") = py::none();
    self.attr("exec_index") = py::int_(0);
    return py::none();
}

py::object enter(py::handle self) {
    self.attr(kOpenBlocks) = py::int_(open_blocks(self) + 1);
    return py::reinterpret_borrow<py::object>(self);
}

void exit(py::handle self, py::handle, py::handle, py::handle) {
    Py_ssize_t n = open_blocks(self);
    if (n > 1) {
        self.attr(kOpenBlocks) = py::int_(n - 1);
        return;
    }
    if (n == 1 && PyObject_DelAttrString(self.ptr(), kOpenBlocks) < 0) throw py::error_already_set();
    attr_of(self, "end")();
}

py::object end_tracking(py::handle self) { return attr_of(global("tape"), "remove_trace")(key_of(self)); }

py::object start() { return global("Tracking")(); }

void end_function(py::handle tr) { attr_of(tr, "end")(); }

}  // namespace api
}  // namespace ztrack
