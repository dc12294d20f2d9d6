// Trace outputs: output, add_output, setoutput and write.
#include "../tape.hpp"

#include "record/outputs.hpp"
#include "record/rebindable.hpp"

namespace tape {

namespace {
namespace rec = zc::record;

// Exposes the trace outputs to Python: the wrappers pass paths, keys and text to zc::record, and
// the two register functions attach them to the module along with the output dict.
void add_output(py::object path, py::object key) { rec::add_output_own(path, key); }
void setoutput(py::object path) { rec::set_main_output(path); }
void write(py::handle text, py::dict kwargs) { rec::write_own(text, kwargs); }
}  // namespace

void register_outputs(py::module_ &m) {
    // Sets a fresh, empty dict, so a second run would replace the one in place.
    m.attr("output") = py::dict();
    rec::rebindable::add_output.bind(
        m, "add_output",
        native("add_output", {"path=None", "key=None"}, &add_output,
               "Registers, replaces or removes the trace output under key (\"<main>\" by default)."));
    native.def(m, "setoutput", {"path=None"}, &setoutput, "Sets the \"<main>\" trace output.");
}

void register_write(py::module_ &m) {
    // Extra keywords are collected into the kwargs dict of the wrapper.
    rec::rebindable::write.bind(
        m, "write", native("write", {"text", "**kwargs"}, &write, "Writes text and a newline to every trace output."));
}

}  // namespace tape
