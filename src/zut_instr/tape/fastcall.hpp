// Fast-call module functions for the recording path.
//
// The functions that other modules call for every recorded event (write_call,
// dump, encobj, bind_args, ...) are plain C functions with the METH_FASTCALL
// convention: no argument tuple, no dict, no per-call conversion layer.  This
// header gives them Python's argument rules (positional or keyword, defaults,
// the interpreter's TypeError texts) and one place that turns a C++ exception
// into a Python error.
#pragma once

#include "tape.hpp"

#include <initializer_list>

namespace tape {

// Parameters of one function: names in order, how many are required, and how
// many leading ones are positional-only.
struct Params {
    const char *fname;
    std::initializer_list<const char *> names;
    int nrequired;
    int npos_only = 0;
};

// Maps the vectorcall arguments onto out[0..names.size()) (borrowed; null for
// a parameter not given).  On a mismatch raises TypeError and throws.
void parse_args(const Params &p, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **out);

// Raises `type` with `msg` and throws.
[[noreturn]] void raise(PyObject *type, const char *msg);
// Throws the Python error that is set.
[[noreturn]] void rethrow();
// Throws when p is null; otherwise returns it.
inline PyObject *check(PyObject *p) {
    if (!p) rethrow();
    return p;
}
inline py::object steal(PyObject *p) { return py::reinterpret_steal<py::object>(check(p)); }
inline py::object borrow(PyObject *p) { return py::reinterpret_borrow<py::object>(p); }
inline bool truthy(PyObject *o) {
    int t = PyObject_IsTrue(o);
    if (t < 0) rethrow();
    return t;
}
inline void set_item(PyObject *dict, PyObject *key, PyObject *value) {
    if (PyDict_SetItem(dict, key, value) < 0) rethrow();
}

using zc::boundary;

// Creates the module function described by `def` (a static PyMethodDef whose
// doc starts with the text signature), binds it under its name and returns it
// (borrowed; the module keeps it, and so does the process).
PyObject *def_function(py::module_ &m, PyMethodDef *def);

// Creates the method described by `def` (its first parameter is self) and
// stores it in a class namespace (or on a class) under its name, binding to
// instances like a function defined in Python.  Returns the stored object
// (borrowed; kept for the process).
PyObject *def_method(py::handle target, PyMethodDef *def);

// A cache keyed by objects without keeping them alive: a dict from a weak
// reference to its entry, which goes when the object goes.  Created once and
// kept for the process.
class WeakCache {
  public:
    WeakCache();
    // The entry of obj (borrowed) or null.
    PyObject *get(PyObject *obj) const;
    void set(PyObject *obj, PyObject *entry);

  private:
    PyObject *dict_;
    PyObject *evict_;
};

}  // namespace tape

#define TAPE_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

// Defines NAME##_def, the PyMethodDef of a fast-call function NAME whose body
// is `py::object NAME##_body(PyObject **a)`: a[i] is the i-th parameter
// (null when not given).  The remaining arguments are those of Params after
// the function name: {names}, nrequired[, npos_only].  SIG is the text
// signature shown by help() and inspect.signature.
#define TAPE_FUNCTION(NAME, SIG, DOC, NPARAMS, ...)                                                          \
    py::object NAME##_body(PyObject **a);                                                                   \
    PyObject *NAME##_impl(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {       \
        return ::tape::boundary([&]() -> py::object {                                                       \
            static const ::tape::Params p{#NAME, __VA_ARGS__};                                              \
            PyObject *a[NPARAMS];                                                                           \
            ::tape::parse_args(p, args, nargs, kwnames, a);                                                 \
            return NAME##_body(a);                                                                          \
        });                                                                                                 \
    }                                                                                                       \
    PyMethodDef NAME##_def = {#NAME, TAPE_FASTCALL(NAME##_impl), METH_FASTCALL | METH_KEYWORDS,            \
                              #NAME SIG "\n--\n\n" DOC};
