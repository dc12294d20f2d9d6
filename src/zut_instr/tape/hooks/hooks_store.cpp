// The named value store: values kept under a name, weakly where the value
// allows it, so that the store does not keep frames and objects alive.
#include "hooks.hpp"

namespace tape {

namespace {
using hk::g;

void assign_value(py::object name, py::object value) {
    py::object weak = g("_weakref_assignment");
    py::object strong = g("_assignment");
    // A name lives in one store only, so a lookup never finds an older value.
    try {
        weak[name] = value;
        strong.attr("pop")(name, py::none());
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        if (PyObject_Hash(name.ptr()) == -1) throw py::error_already_set();
        strong[name] = value;
        weak.attr("pop")(name, py::none());
    }
}

py::object get_assigned_value(py::object name) {
    py::object v = g("_weakref_assignment").attr("get")(name);
    if (!v.is_none()) return v;
    return g("_assignment")[name];
}
}  // namespace

void register_value_store(py::module_ &m) {
    native.def(m, "assign_value", {"name", "value"}, &assign_value);
    native.def(m, "get_assigned_value", {"name"}, &get_assigned_value);
}

}  // namespace tape
