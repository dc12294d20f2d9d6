// In-memory traces: the Trace class, the registry `_traces` (key -> Trace)
// and dump, the one way a finished record leaves a writer: pushed into every
// registered trace, then written as a JSON line to every output.
#pragma once

#include "record/state.hpp"

namespace zc {
namespace record {

// Makes the Trace class.
ZC_API py::object make_trace_class();
// dump(record) through tape's current `dump` when other code rebound it.
ZC_API void dump(py::handle record);
ZC_API void dump_own(py::handle record);
// A new Trace (made by tape's current `Trace`) registered under key ("<main>"
// when falsy), returned.
ZC_API py::object add_trace(py::handle key);
// Takes the Trace under key out of the registry and returns it (None when absent).
ZC_API py::object remove_trace(py::handle key);
// The Trace registered under key ("<main>" when falsy).
ZC_API py::object trace(py::handle key);
// Empties the Trace registered under key ("<main>" when falsy).  With key
// None it also releases the results kept for unique ids, unless a trace
// output is open.
ZC_API void clear_trace(py::handle key);

}  // namespace record
}  // namespace zc
