// Shared helpers of the column registry and the script hooks (columns.cpp,
// hooks*.cpp).  Everything the hooks need of the recording core and of the
// call-wrapping part goes through the small set of functions below, so that
// the hooks read the module's current functions and state at each use.
#pragma once

#include <string>

#include "../tape.hpp"

#include "record/guard.hpp"

namespace tape {
namespace hk {

// ---- module state and neighbours
// A module global of tape, read now.
py::object g(const char *name);
// A setting of zut_config, read now (tape::setting), as a truth value.
bool setting_true(const char *name);
// An already imported module (numpy, pandas, json, ...), imported when missing.
py::object module(const char *name);

// ---- exceptions
using zc::is_exception;
// Sets a Python error and throws it as py::error_already_set, so that the
// hooks' own handlers see it like any other failure.
[[noreturn]] void raise(PyObject *type, const std::string &message);

// ---- guard: runs its scope with depth_wrap raised, like without_instr.
using Quiet = zc::record::NoInstr;

// ---- diagnostic lines and debug messages
// True when some trace output is registered (diagnostic texts are built only then).
bool has_output();
// The value formatted as format(v, "") does; a value whose text form
// fails gets a fallback text (object.__repr__) instead of an error.
std::string text(py::handle v);
// write(line) under the guard.
void write_line(const std::string &line);
// Whether the package logger would emit a debug message.
using zc::debug_enabled;
void debug(const std::string &msg);
// dump_exception(exc) with the caller's name in the line.
void dump_exception(const py::error_already_set &e, const char *caller);

// ---- substitutes
// dummy(value), named after the value; a value of the script itself (display
// name beginning "__main__") gets a substitute named "script..." instead,
// since a DummyObject refuses names of the script.
py::object substitute(py::handle value);

// ---- column registry (columns.cpp), for the hooks
bool is_column_like_object(py::handle obj);
py::object infer_column_names(py::handle ary);
void register_column_object(py::handle obj, py::handle name);
bool check_mock(py::handle candidate);
// ---- hooks shared between files
using zc::truth;
py::object zut_assign(py::object obj, py::object n, py::object lvars, py::object lineno);
py::object call_with_columns(py::object funcname, py::object evalcc, py::dict kwargs);

}  // namespace hk

}  // namespace tape
