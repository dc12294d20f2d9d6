// Recording wrappers: native callables whose payload holds the wrapped target
// and its CallSpec, and whose call is run by one runner in the order of
// callspec.hpp.
#pragma once

#include "wrap/callspec.hpp"

namespace zc {
namespace wrap {

// Replaces the attribute `f` of `owner` (a module or class; `f` is the
// attribute's name, or the callable itself, whose __name__ names it) by a
// recording wrapper run against `spec`:
//   - a function or any other callable: one wrapper carrying __orig__func__
//     and looking like the callable (its __name__ and __wrapped__);
//   - a property: a property whose getter and setter are wrappers of the
//     original's fget and fset (read at each call);
//   - an attribute descriptor of a built-in class: the same over readers and
//     writers of the original descriptor, kept on the class under
//     "__zut__orig__<name>".
// The original stays on `owner` under "__zut__orig__<name>".
ZC_API void install(py::handle owner, py::handle f, std::unique_ptr<CallSpec> spec);

// The spec of a recording wrapper made by install (borrowed, owned by the
// wrapper), or null for anything else.
ZC_API CallSpec *spec_of(py::handle wrapper);

}  // namespace wrap
}  // namespace zc
