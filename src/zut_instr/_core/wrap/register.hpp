// Registration wrappers: the result of every call of a registered function
// is kept for unique ids (record/keep.hpp).
#pragma once

#include "zut_core.hpp"

namespace zc {
namespace wrap {

// Replaces the attribute `func` (a name) of `owner` by a registration wrapper
// that hands back f(*args, **kwargs), kept by keep_result when the call is
// the program's own (made while recording is not under way: a call made
// inside another one, by the library itself, hands its result to that
// caller, not to the program); marks it with __orig__registered__ (and
// carries __orig__func__ over).  A property
// gets a property whose getter is such a wrapper of its fget.
ZC_API void register_func(py::handle owner, py::handle func);
// Whether the attribute `funcname` of `owner` is a routine made by register_func.
ZC_API bool is_registered(py::handle owner, py::handle funcname);

}  // namespace wrap
}  // namespace zc
