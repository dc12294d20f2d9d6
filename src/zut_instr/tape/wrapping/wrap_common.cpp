// Helpers shared by the call-wrapping, dummy and proxy sources of tape.
#include "wrap_common.hpp"

#include "record/state.hpp"

namespace tape {
namespace tw {

namespace {
// dict[key] (borrowed), or null when absent; an error of the lookup (a key's
// comparison) is thrown.
PyObject *lookup(PyObject *dict, const char *literal) {
    PyObject *v = PyDict_GetItemWithError(dict, zc::interned(literal));
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    return v;
}
}  // namespace

py::object global(const char *name) { return zc::record::global_object(zc::interned(name)); }

PyObject *global_if_any(const char *name) { return lookup(zc::record::state(), name); }

py::object mock_module() {
    PyObject *mod = global_if_any("_mock");
    return mod ? py::reinterpret_borrow<py::object>(mod) : zc::import("unittest.mock");
}

py::object concat(std::initializer_list<py::handle> parts) {
    py::object acc;
    for (auto p : parts)
        acc = acc ? zc::steal(PyNumber_Add(acc.ptr(), p.ptr())) : py::reinterpret_borrow<py::object>(p);
    return acc;
}

PyObject *own_attr(py::handle self, const char *name) {
    PyObject **dp = _PyObject_GetDictPtr(self.ptr());
    return (dp && *dp) ? lookup(*dp, name) : nullptr;
}

extern const char *const kOperatorNames[20] = {
    "eq", "ne", "lt", "le", "gt", "ge", "add", "radd", "mul", "rmul",
    "sub", "rsub", "div", "rdiv", "truediv", "rtruediv", "mod", "rmod", "pow", "rpow"};

}  // namespace tw
}  // namespace tape
