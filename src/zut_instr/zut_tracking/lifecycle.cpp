// zut_tracking: the lifecycle of a Tracking object (construction over its own
// registered trace or a given one, the context manager, end) and the module
// functions start and end.
#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

// The object's key in the trace registry: the decimal text of its id().
py::object key_of(py::handle self) { return steal(PyObject_Str(steal(PyLong_FromVoidPtr(self.ptr())).ptr())); }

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

py::object enter(py::handle self) { return py::reinterpret_borrow<py::object>(self); }

void exit(py::handle self, py::handle, py::handle, py::handle) { attr_of(self, "end")(); }

py::object end_tracking(py::handle self) { return attr_of(global("tape"), "remove_trace")(key_of(self)); }

py::object start() { return global("Tracking")(); }

void end_function(py::handle tr) { attr_of(tr, "end")(); }

}  // namespace api
}  // namespace ztrack
