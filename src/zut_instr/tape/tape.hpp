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

}  // namespace tape
