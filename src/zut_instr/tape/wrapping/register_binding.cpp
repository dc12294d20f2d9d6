// Argument binding: expand_var_positional, bind_args, split_args_kwargs, update_argdic.
#include "../tape.hpp"

#include "wrap/bind.hpp"

namespace tape {

namespace {
namespace wr = zc::wrap;

// The callee is split off by hand and the rest goes on in raw form. For bind_args(f, 1, 2, x=3),
// nargs() is 3, so wr::bind_args gets f, a pointer to the second argument, a count of 2 and the
// keyword names.
py::object bind_args(const zc::CallArgs &ca) {
    // Checked before arg(0) is read; with no arguments the count passed on would be -1.
    if (ca.nargs() < 1) throw py::type_error("bind_args() missing 1 required positional argument: 'func'");
    return wr::bind_args(ca.arg(0), ca.args + 1, ca.nargs() - 1, ca.kwnames);
}
py::object expand_var_positional(py::handle binding, py::handle sig) { return wr::expand_var_positional(binding, sig); }
py::object split_args_kwargs(py::object argnames) { return wr::split_args_kwargs(argnames); }
py::object update_argdic(py::object argdic, py::object args_var, py::object kwargs_var) {
    return wr::update_argdic(argdic, args_var, kwargs_var);
}
}  // namespace

void register_binding(py::module_ &m) {
    native.def(m, "expand_var_positional", {"binding", "sig"}, &expand_var_positional,
               "The binding with each var-positional tuple spread into \"name#i\" entries.");
    // The "/" makes func positional-only, so a forwarded keyword that is itself called func is
    // collected in kwargs and does not clash with the callee.
    native.def(m, "bind_args", {"func", "/", "*args", "**kwargs"}, &bind_args,
               "The arguments of a call of func under its parameter names.");
    native.def(m, "split_args_kwargs", {"argnames"}, &split_args_kwargs,
               "(plain names, var-positional name or None, var-keyword name or None) of an argnames list.");
    native.def(m, "update_argdic", {"argdic", "args_var", "kwargs_var"}, &update_argdic,
               "Adds \"var.i\" and \"kw.key\" entries for the named var-positional and var-keyword arguments.");
}

}  // namespace tape
