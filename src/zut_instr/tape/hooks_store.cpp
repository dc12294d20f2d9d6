// The named value store: values kept under a name, weakly where the value
// allows it, so that the store does not keep frames and objects alive.
#include "hooks.hpp"

namespace tape {

void init_value_store(py::module_ &m) {
    using hk::g;
    m.def("assign_value", [](py::object name, py::object value) {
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
    }, py::arg("name"), py::arg("value"));
    m.def("get_assigned_value", [](py::object name) -> py::object {
        py::object v = g("_weakref_assignment").attr("get")(name);
        if (!v.is_none()) return v;
        return g("_assignment")[name];
    }, py::arg("name"));
}

}  // namespace tape
