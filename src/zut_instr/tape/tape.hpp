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

// --- call wrapping, dummies and proxies ---
// Start-up steps of the call-wrapping part of tape, in the order they run.
void init_classes(py::module_ &m);   // wrap_class and its tables
void init_register(py::module_ &m);  // result keeping, register_func, is_registered
void init_wrap(py::module_ &m);      // wrap
void init_wrap_call(py::module_ &m); // wrap_op, wrap_call, monitor_call
void init_redefine(py::module_ &m);  // try_one, redefine, ignore_onexception
void init_names(py::module_ &m);     // default_name, shortname
void init_dummy(py::module_ &m);     // DummyObject and its operators
void init_proxy(py::module_ &m);     // is_underscore_method, ProxyObject and its operators
void init_substitutes(py::module_ &m);   // mock, dummy, proxy, is_mock, is_proxy, is_mock_or_proxy, redefine_by_proxy
void init_process_start(py::module_ &m); // redefinition of Process.start and os.fork

}  // namespace tape
