// Object encoding: the encoded form of an object in a record (type text,
// text form, id and, for the types of the type tables, a series' column
// name, a table's columns and an array's shape), the text of a column label,
// and the type tables themselves.
//
// Encoding never fails the recorded call: a value whose text form raises an
// Exception is written with the text "<unrepresentable: ExceptionType>", and a
// getter of the type tables that raises leaves its entry out.  Encoding runs
// with the guard raised, so nothing it calls (repr(), the getters) is recorded.
#pragma once

#include "record/state.hpp"

namespace zc {
namespace record {

// encobj(obj, obj_repr=None, use_name=True) through tape's current `encobj`
// when other code rebound it; obj_repr may be a null handle for None.  The
// caller raises the guard around encoding (NoInstr), once per record.
ZC_API py::object encobj(py::handle obj, py::handle obj_repr = py::handle(), bool use_name = true);
// The package's own encobj; raises the guard itself when `raise_guard`.
ZC_API py::object encobj_own(py::handle obj, py::handle obj_repr, bool use_name, bool raise_guard);
// enccol(col) through tape's current `enccol`; the text of a column label.
ZC_API py::object enccol(py::handle col);
ZC_API py::object enccol_own(py::handle col);
// The text "<unrepresentable: ExceptionType>" written for a value whose text
// form raised `e`.
ZC_API py::object unrepresentable(const py::error_already_set &e);
// repr(obj): the native text form for a frame or series it covers (the same
// text), else repr() itself.  The caller raises the guard.
ZC_API py::object text_form(py::handle obj);
// format(obj, "") for a frame or series whose text form is native (see
// text_form) and whose str() and format() are object's own; null otherwise
// (no error set, unless one outside the Exception family).
ZC_API PyObject *native_format(PyObject *obj);
// text_form(obj) made with the guard raised; the text above when it raises an
// Exception.
ZC_API py::object repr_for_record(py::handle obj);
// Makes the type tables COLUMN_TYPES, TABLE_TYPES and ARRAY_TYPES (type text
// -> getter) in `module` (tape), and remembers pandas' own getters.
ZC_API void make_type_tables(py::handle module);
// Remembers the lambda_src bound now in tape (its texts are kept per code
// object while that one renders them).
ZC_API void remember_lambda_src();

}  // namespace record
}  // namespace zc
