// Helpers shared by the call-wrapping, dummy and proxy sources of tape.
#include "wrap_common.hpp"

#include "record/state.hpp"

namespace tape {
namespace tw {

py::object global(const char *name) { return zc::record::global_object(zc::interned(name)); }

py::object concat(std::initializer_list<py::handle> parts) {
    py::object acc;
    for (auto p : parts)
        acc = acc ? zc::steal(PyNumber_Add(acc.ptr(), p.ptr())) : py::reinterpret_borrow<py::object>(p);
    return acc;
}

PyObject *own_attr(py::handle self, const char *name) {
    PyObject **dp = _PyObject_GetDictPtr(self.ptr());
    return (dp && *dp) ? PyDict_GetItemString(*dp, name) : nullptr;
}

extern const char *const kOperatorNames[20] = {
    "eq", "ne", "lt", "le", "gt", "ge", "add", "radd", "mul", "rmul",
    "sub", "rsub", "div", "rdiv", "truediv", "rtruediv", "mod", "rmod", "pow", "rpow"};

}  // namespace tw
}  // namespace tape
