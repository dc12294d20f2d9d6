// The recording core's state: tape's module dict.
//
// Everything that tests and users read or assign (depth_wrap, _pc, output,
// _traces, the type tables, the kept results, the settings module, ...) lives
// in tape's module dict as Python objects and is read there at each use, so
// an assignment made from Python takes effect at once.  tape attaches its dict
// as the first step of its start-up; a module that calls the core before tape
// was imported imports it first.
#pragma once

#include "zut_core.hpp"

namespace zc {
namespace record {

// Attaches the core to tape's module dict, to which tape keeps a reference
// of its own for the process.  The first step of tape's start-up.
ZC_API void attach(PyObject *tape_dict);
// Whether tape has attached its dict (its start-up has begun).
ZC_API bool attached();
// tape's module dict (borrowed); imports tape first when it has not attached yet.
ZC_API PyObject *state();
// The module global `key` (an interned text), borrowed; NameError when missing.
ZC_API PyObject *global(PyObject *key);
inline py::object global_object(PyObject *key) { return py::reinterpret_borrow<py::object>(global(key)); }
// The module global `literal` (a string literal), borrowed; NameError when missing.
ZC_API PyObject *global(const char *literal);
inline py::object global_object(const char *literal) { return py::reinterpret_borrow<py::object>(global(literal)); }
// The interned names the core reads on every record: tape's globals and the
// fields of a Trace.
struct Names {
    PyObject *depth_wrap, *pc, *output, *traces, *resulting_objs, *max_resulting_objs;
    PyObject *trace, *max_length, *pushed;
};
ZC_API const Names &names();
// Assigns a module global.
ZC_API void set_global(PyObject *key, PyObject *value);
// A setting of zut_config (tape's `zut_config` global) read now; `literal` is
// a string literal.
ZC_API py::object setting(const char *literal);
ZC_API bool setting_true(const char *literal);
// The same for a setting named by an interned text (hot paths keep one).
ZC_API py::object setting(PyObject *key);
ZC_API bool setting_true(PyObject *key);
// hash(obj) succeeds: true; a TypeError (unhashable): false; other errors propagate.
ZC_API bool hashable(py::handle obj);
// Whether the package logger (tape's `logging` global) would emit a debug line.
ZC_API bool debug_enabled();
// logging.debug(text) through tape's `logging` global.
ZC_API void debug(py::handle text);

}  // namespace record
}  // namespace zc
