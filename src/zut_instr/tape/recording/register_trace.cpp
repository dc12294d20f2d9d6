// In-memory traces: Trace, _traces, _trace, add_trace, remove_trace, dump,
// trace, clear_trace.
#include "../tape.hpp"

#include "record/rebindable.hpp"
#include "record/trace.hpp"

namespace tape {

namespace {
namespace rec = zc::record;

// Offers in-memory traces to Python: a registry maps keys to Trace objects, dump pushes records
// into them, and the other functions add, look up, empty or remove one by key. The wrappers only
// forward to zc::record; register_traces creates the class, the first trace and the registry
// before it attaches the functions.
py::object add_trace(py::handle key) { return rec::add_trace(key); }
py::object remove_trace(py::handle key) { return rec::remove_trace(key); }
void dump(py::handle jobj) { rec::dump_own(jobj); }
py::object trace(py::handle key) { return rec::trace(key); }
void clear_trace(py::handle key) { rec::clear_trace(key); }
}  // namespace

void register_traces(py::module_ &m) {
    py::object cls = rec::make_trace_class();
    m.attr("Trace") = cls;
    // One object is stored both under "<main>" in _traces and as _trace, so a record pushed
    // through either is seen through both.
    py::object main = cls();
    py::dict traces;
    traces["<main>"] = main;
    m.attr("_traces") = traces;
    m.attr("_trace") = main;

    native.def(m, "add_trace", {"key"}, &add_trace,
               "Registers a new Trace under key (\"<main>\" when key is falsy) and returns it.");
    native.def(m, "remove_trace", {"key"}, &remove_trace,
               "Takes the Trace under key out of the registry and returns it (None when absent).");
    rec::rebindable::dump.bind(
        m, "dump",
        native("dump", {"jobj"}, &dump, "Pushes a record into every registered trace and writes it to the outputs."));
    native.def(m, "trace", {"key=None"}, &trace, "The Trace registered under key (\"<main>\" when key is falsy).");
    native.def(m, "clear_trace", {"key=None"}, &clear_trace,
               "Empties the Trace registered under key (\"<main>\" when key is falsy). Without a key it also\n"
               "releases the results kept for unique ids, unless a trace output is open.");
}

}  // namespace tape
