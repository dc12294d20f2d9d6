// zut_sklearn: the learner fit hooks.  discovery.cpp finds (class, method name)
// pairs in a module tree; hooks.cpp wraps them and brings modules to the
// discovery (import action, sweep of the loaded modules).
#pragma once

#include "native.hpp"
#include "zut_core.hpp"

namespace skl {
namespace py = pybind11;

// The native functions of this module.
constexpr zc::Natives native{"zut_instr.zut_sklearn"};

// The module's namespace; names are looked up in it at each use.
extern PyObject *g_dict;  // kept for the process
inline py::object global(const char *name) { return zc::global(g_dict, name); }

py::object find_func(py::object obj, py::object fnames, py::object history);

void bind_hooks(py::module_ &m);  // ConditionalMethod

void wrap_fit(py::object module);
py::object import_action(py::object m);
void add_fit_targets(py::object prefix_list);

}  // namespace skl
