// Unrecorded calls: wrappers that run a library callable as a display, with
// the display guard of the calling thread up, so that nothing the callable
// does inside is recorded.  Display of data (repr, str, to_string, the
// notebook's _repr_html_, ...) is installed this way: showing an object is not
// an operation of the program, however many wrapped calls the library makes
// to build the text.
#pragma once

#include "zut_core.hpp"

namespace zc {
namespace wrap {

// A callable that calls `func` with the same arguments and gives back exactly
// what it returns or raises.  For the call it marks a display running on the
// calling thread (record::DisplayGuard), so nothing that thread calls inside
// is recorded, and other threads record as they would without it.  It binds as a method, and carries the __name__,
// __qualname__, __module__, __doc__ and __wrapped__ of `func` (where `func`
// has no __qualname__ or __module__, those of `owner` and `name`), and `func`
// as its __orig__func__.
ZC_API py::object unrecorded(py::object func, py::handle owner = py::handle(), py::handle name = py::handle());
// The callable that an unrecorded() wrapper calls (borrowed); null for
// anything else, null included.
ZC_API PyObject *unrecorded_target(PyObject *f);
// Replaces the attribute `name` of `owner` by unrecorded(owner.<name>),
// keeping the unpatched callable under "__zut__orig__" + name.
ZC_API void install_unrecorded(py::handle owner, py::handle name);

// For an attribute lookup `func(self, attr, ...)` (a __getattr__): a callable
// that runs the lookup as unrecorded(func) does when `attr` is a text that
// begins with "_" (what a display probes for: _repr_html_, _ipython_display_,
// ...), and calls `func` as it is for any other name, so that the program's
// own lookups (a column reached as an attribute) record what they record.
// It carries the same attributes as unrecorded(func, owner, name).
ZC_API py::object unrecorded_private(py::object func, py::handle owner = py::handle(),
                                     py::handle name = py::handle());
// install_unrecorded() with unrecorded_private().
ZC_API void install_unrecorded_private(py::handle owner, py::handle name);

}  // namespace wrap
}  // namespace zc
