// Helpers shared by the call-wrapping, dummy and proxy sources of tape.
#pragma once

#include <initializer_list>

#include "../tape.hpp"

namespace tape {
namespace tw {

// tape's module global `name`, read now (NameError when missing); `name` is a literal.
py::object global(const char *name);
// The same, or null when tape has no such global (borrowed).
PyObject *global_if_any(const char *name);
// The mock library the substitute tests use: tape's `_mock`, else unittest.mock.
py::object mock_module();
// a + b + ... with the interpreter's `+` (a TypeError for a non-text piece).
py::object concat(std::initializer_list<py::handle> parts);
// An attribute from the instance dict, never through __getattr__ (borrowed;
// null when absent); `name` is a literal.
PyObject *own_attr(py::handle self, const char *name);
// The operator methods of DummyObject and ProxyObject, in their order.
extern const char *const kOperatorNames[20];
// The module name shown by every callable of this part.
constexpr const char *kModule = "zut_instr.tape";

}  // namespace tw

// C++ entry points used across these files.
void redefine_impl(py::handle mod, py::handle name, py::object func, bool prop, bool ignore_depth);
py::object default_name(py::handle obj);
py::object make_dummy(py::handle name);
py::object make_proxy(py::handle obj, py::handle name, py::handle parent, py::handle ignore_underscore,
                      py::handle wrap_result);
bool is_mock_or_proxy(py::handle obj);

}  // namespace tape
