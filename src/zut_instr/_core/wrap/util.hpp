// Small helpers shared by the wrapping parts of the runtime and the modules.
#pragma once

#include "zut_core.hpp"

#include <initializer_list>

namespace zc {
namespace wrap {

// f(*args, **kwargs) with a sequence and a mapping (kwargs may be None or null).
ZC_API py::object call_star(py::handle f, py::handle args, py::handle kwargs);
// The concatenation of str() of every piece.
ZC_API py::str strcat(std::initializer_list<py::handle> pieces);
// Makes the wrapper `fn` stand for the callable it wraps, without taking its
// names: its documentation (__doc__, so help() and a notebook's "?" show the
// callable's own), its annotations (what a notebook's completion reads of a
// property's getter) and __wrapped__, so inspect.signature() follows to the
// real signature and the wrapper hashes and compares as `wrapped`.
ZC_API void stand_for(py::handle fn, py::handle wrapped);
// stand_for(fn, wrapped), and the __name__ of `wrapped` (when that is a text).
// __qualname__ and __module__ stay the wrapper's own.
ZC_API void look_like(py::handle fn, py::handle wrapped);
// Gives the wrapper `fn` the documentation of `wrapped` (its __doc__, as it
// is); a callable whose __doc__ cannot be read leaves `fn`'s as it was.
ZC_API void same_doc(py::handle fn, py::handle wrapped);
// Makes `fn`, which stands in for the method `name` of `owner`, answer
// introspection as `func` does: look_like(fn, func), and the __qualname__ and
// __module__ of `func`.  A callable without them (a slot wrapper) takes the
// owner's module, and "<owner's qualified name>.<name>".
ZC_API void stand_in_for(py::handle fn, py::handle func, py::handle owner = py::handle(),
                         py::handle name = py::handle());
// Sets `fn` as the attribute `name` of `owner` and records that place on it
// (remember_place).
ZC_API void install(py::handle owner, py::handle name, py::handle fn);
// Installs `made` as the attribute `name` of `owner`, and sets the unpatched `orig`
// as "__zut__orig__" + name.
ZC_API void replace_keeping_original(py::handle owner, py::handle name, py::handle orig, py::handle made);
// builtins.property(fget, fset) without deleter or doc text.
ZC_API py::object property(py::handle fget, py::handle fset = py::none());

}  // namespace wrap
}  // namespace zc
