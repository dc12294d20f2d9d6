// What the encoder records of pandas frames and series (column names, shape,
// a series' name), read from their storage instead of through pandas'
// Python getters where the answer is the same: for frames and series of
// pandas' own classes, whose getters are pandas' own, with a block manager
// and plain indexes (object, integer and float labels, or a range).  Anything
// else answers "not read" and the caller uses the getter.
#pragma once

#include "zut_core.hpp"

namespace zc {
namespace record {

// Remembers pandas' classes and their own getters; run once pandas is
// imported (tape's start-up).  Until then nothing is read here.
void capture_pandas_getters();
// df.columns.to_list() (new reference), or null when not read here.
PyObject *frame_columns(PyObject *obj);
// df.shape (new reference), or null when not read here.
PyObject *frame_shape(PyObject *obj);
// series.name (new reference), or null when not read here.
PyObject *series_name(PyObject *obj);
// Whether repr(obj) is pandas' own repr of a frame or series (the class's
// __repr__ is the one pandas defined), so that the native text form may stand
// for it.
bool has_pandas_repr(PyObject *obj);

}  // namespace record
}  // namespace zc
