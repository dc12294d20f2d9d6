// Native text form of pandas frames and series.
//
// frame_text(obj) gives the same text as repr(obj) for the common frames and
// series (numeric, bool, str-object and datetime64[ns] columns; range, numeric,
// str and datetime indexes; row and column truncation, wrapping and the
// dimensions footer at the current display options) without running pandas'
// own formatting code: it reads the block manager, the numpy buffers and the
// index objects directly, and its cost follows the cells that are displayed,
// not the size of the object.
#pragma once

#include "zut_core.hpp"

namespace zc {
// A new reference to a str equal to repr(obj); or NULL when the object or the
// current display options are outside what the native form covers (the caller
// then uses repr()).  An Exception raised while reading the object is cleared,
// so NULL normally comes with no error set; only an error outside the
// Exception family (KeyboardInterrupt, SystemExit) is left set for the caller.
// It returns NULL at once while pandas is not imported, and always when the
// imported pandas is another release than the one whose formatter it follows
// (pandas.__version__ other than "1.5.3").
ZC_API PyObject *frame_text(PyObject *obj);
}  // namespace zc
