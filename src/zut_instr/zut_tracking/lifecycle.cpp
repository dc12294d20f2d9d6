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

py::object init(const Args &a) {
    py::handle self = a[0], trace = a[1];
    py::object kept = truth(trace) ? py::reinterpret_borrow<py::object>(trace)
                                   : attr_of(global("tape"), "add_trace")(key_of(self));
    self.attr("trace") = kept;
    self.attr("env") = py::none();
    self.attr("resolve_object") = py::none();
    self.attr("exec_index") = py::int_(0);
    return py::none();
}

py::object enter(const Args &a) { return py::reinterpret_borrow<py::object>(a[0]); }

py::object exit(const Args &a) {
    attr_of(a[0], "end")();
    return py::none();
}

py::object end_tracking(const Args &a) { return attr_of(global("tape"), "remove_trace")(key_of(a[0])); }

py::object start(const Args &) { return global("Tracking")(); }

py::object end_function(const Args &a) {
    attr_of(a[0], "end")();
    return py::none();
}

}  // namespace api
}  // namespace ztrack
