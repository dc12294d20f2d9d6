// Record writers: write_metadata, write_lineno, write_ini, write_get,
// write_set, write_call, write_call_with_argdic.
#include "../tape.hpp"

#include "record/rebindable.hpp"
#include "record/writers.hpp"

namespace tape {

namespace {
namespace rec = zc::record;

// Lets Python code write each kind of trace record. The wrappers turn Python arguments into the
// form that zc::record takes and return nothing. Get, set and call writers are bound through
// rebindable entries, the others as plain functions.
void write_metadata(py::handle metadata) { rec::write_meta(metadata); }
void write_lineno(py::handle lineno) { rec::write_line(lineno); }
void write_ini(py::handle names, py::handle obj) { rec::write_ini(names, obj); }
// Reads and writes share one native routine; the first argument is false for a get and true for a
// set.
void write_get(py::handle name, py::handle obj, py::handle tblobj) { rec::write_access_own(false, name, obj, tblobj); }
void write_set(py::handle name, py::handle obj, py::handle tblobj) { rec::write_access_own(true, name, obj, tblobj); }

void write_call(py::handle fname, py::handle ics, py::handle ocs, py::handle ios, py::handle oos, py::handle ios_repr,
                py::handle use_name) {
    // The values fill the call description by position, so their order must match its fields.
    // use_name is reduced to its truth value here.
    rec::write_call_own({fname, ics, ocs, ios, oos, ios_repr, zc::truth(use_name)});
}

void write_call_with_argdic(py::handle fname, py::handle argdic, py::handle ics, py::handle ocs, py::handle ios,
                            py::handle oos, py::handle ios_repr, py::handle use_name) {
    // The description is filled in the same order as in write_call, and argdic travels beside it
    // as the source of the input values.
    rec::write_call_with_argdic({fname, ics, ocs, ios, oos, ios_repr, zc::truth(use_name)}, argdic);
}
}  // namespace

void register_writers(py::module_ &m) {
    native.def(m, "write_metadata", {"metadata"}, &write_metadata, "Writes a \"meta\" record.");
    native.def(m, "write_lineno", {"lineno"}, &write_lineno, "Writes a \"line\" record.");
    native.def(m, "write_ini", {"names", "obj"}, &write_ini, "Writes an \"ini\" record.");
    rec::rebindable::write_get.bind(
        m, "write_get", native("write_get", {"name", "obj", "tblobj"}, &write_get, "Writes a \"get\" record."));
    rec::rebindable::write_set.bind(
        m, "write_set", native("write_set", {"name", "obj", "tblobj"}, &write_set, "Writes a \"set\" record."));
    rec::rebindable::write_call.bind(
        m, "write_call",
        native("write_call", {"fname", "ics=None", "ocs=None", "ios=None", "oos=None", "ios_repr=None", "use_name=True"},
               &write_call, "Writes a \"call\" record."));
    // Unlike write_call, the column, object and repr arguments have no defaults here, so a caller
    // must pass each one, and only use_name may be left out.
    native.def(m, "write_call_with_argdic",
               {"fname", "argdic", "ics", "ocs", "ios", "oos", "ios_repr", "use_name=True"}, &write_call_with_argdic,
               "Writes a \"call\" record whose inputs are the arguments of argdic named in ics and ios.");
}

}  // namespace tape
