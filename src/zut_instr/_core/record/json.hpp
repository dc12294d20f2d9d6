// JSON text of records: the ZUTJSONEncoder class and dumps.
//
// The text is written in C++, in one pass into one buffer, and is the same,
// byte for byte, as json.dumps(obj, cls=ZUTJSONEncoder) with the standard
// options (see json.cpp for the rules and the one deliberate difference).
#pragma once

#include "record/state.hpp"

namespace zc {
namespace record {

// dumps(obj) through tape's current `dumps` when other code rebound it.
ZC_API py::object dumps(py::handle obj);
// The package's own dumps: honours a replaced ZUTJSONEncoder (or its `default`).
ZC_API py::object dumps_own(py::handle obj);
// `value` itself when a record can hold it (its JSON text can be written),
// else the text "<unrepresentable: ExceptionType>" of the error that writing it
// raised: a value whose str() raises (the text of a value JSON has no form
// for), a structure nested too deep, a circular one.  Labels (column names,
// a series' name) pass here before they go into a record.
ZC_API py::object recordable(py::handle value);
// The same for each item of a list (a frame's column names); the list itself
// when every item is recordable, else a copy with the others replaced.
ZC_API py::object recordable_items(py::handle list);
// Makes the ZUTJSONEncoder class (a subclass of `base`, json.JSONEncoder).
ZC_API py::object make_encoder_class(py::handle base);

}  // namespace record
}  // namespace zc
