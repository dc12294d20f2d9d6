// Internal interface between the source files of the tape module.
//
// module.cpp runs the start-up top to bottom; each concern file offers an
// init_<concern>(m) function that binds its functions and state into the
// module at its place in that order.
#pragma once

#include "zut_core.hpp"

namespace tape {
namespace py = pybind11;

// The module's dict; module state (depth_wrap, _pc, output, _traces, ...) lives
// there as Python objects and is read at each use.
extern PyObject *g_dict;

// --- column registry and script hooks ---
// Start-up steps of the column registry and script hooks, in the order the
// module body runs them.
void init_value_store(py::module_ &m);      // _weakref_assignment, _assignment, assign_value, get_assigned_value
void init_column_registry(py::module_ &m);  // registry maps and functions, mp, registry file functions
void init_load_cobj_info(py::module_ &m);   // load_cobj_info() at import
void init_script_hooks(py::module_ &m);     // zut_metadata ... zut_call_with_columns
void init_call_hook(py::module_ &m);        // tape_func, _zut_call, zut_call
void init_access_hooks(py::module_ &m);     // operator tables, zut_binop ... zut_attr

}  // namespace tape
