// Argument binding: the arguments of one call under the callee's parameter
// names, and the helpers the wrappers use with it.
//
// The parameter table of each callee is kept (functions, bound methods,
// classes, built-ins), so a binding costs about a microsecond after the first.
// Whenever the table does not fit the call, the real Signature.bind runs, so
// its TypeError texts are the interpreter's own.
#pragma once

#include "zut_core.hpp"

namespace zc {
namespace wrap {

// bind_args(func, *args, **kwargs) in vectorcall form: nargs positional
// arguments in args[0..nargs), then the values of the keywords named in
// kwnames (a tuple of texts, or null).  A var-positional parameter's values
// are spread as "name#i".
ZC_API py::object bind_args(py::handle func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
// The same with a tuple and a dict (either may be null).
ZC_API py::object bind_args(py::handle func, py::handle args, py::handle kwargs);
// The binding of a call that bind_args refused (TypeError) but the callee may
// still accept, as a decorator that takes deprecated positional arguments
// does: against the undecorated function (inspect.unwrap), or else the
// positional form (keywords first, then the positions 0, 1, ...); `positional`
// tells whether that last form was taken.
ZC_API py::object bind_refused(py::handle func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                               bool &positional);
ZC_API py::object bind_refused(py::handle func, py::handle args, py::handle kwargs, bool &positional);
// The binding with each var-positional tuple spread into "name#i" entries.
ZC_API py::object expand_var_positional(py::handle binding, py::handle sig);
// (plain names, var-positional name or None, var-keyword name or None) of an argnames list.
ZC_API py::object split_args_kwargs(py::object argnames);
// Adds "var.i" and "kw.key" entries for the named var-positional and var-keyword arguments.
ZC_API py::object update_argdic(py::object argdic, py::object args_var, py::object kwargs_var);

}  // namespace wrap
}  // namespace zc
