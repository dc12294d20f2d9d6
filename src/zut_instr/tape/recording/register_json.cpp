// ZUTJSONEncoder and dumps.
#include "../tape.hpp"

#include "record/json.hpp"
#include "record/rebindable.hpp"

namespace tape {

namespace {
// Gives Python the JSON encoder class and the dumps function, both built on zc::record.
py::object dumps(py::handle jobj) { return zc::record::dumps_own(jobj); }
}  // namespace

void register_encoder_class(py::module_ &m) {
    // The base class is read from m.json, so register_imports has to run before this.
    m.attr("ZUTJSONEncoder") = zc::record::make_encoder_class(m.attr("json").attr("JSONEncoder"));
}

void register_dumps(py::module_ &m) {
    zc::record::rebindable::dumps.bind(
        m, "dumps",
        native("dumps", {"jobj"}, &dumps, "The JSON text of a record, as json.dumps with ZUTJSONEncoder writes it."));
}

}  // namespace tape
