// Object encoding: COLUMN_TYPES, TABLE_TYPES, ARRAY_TYPES, enccol, encobj.
#include "../tape.hpp"

#include "record/encode.hpp"
#include "record/rebindable.hpp"

namespace tape {

namespace {
namespace rec = zc::record;

// Puts object encoding within reach of Python. The small wrappers adapt arguments for zc::record,
// and register_encoding binds them through rebindable entries, while the type tables are
// registered by a step of their own.
py::object enccol(py::handle col) { return rec::enccol_own(col); }
py::object encobj(py::handle obj, py::handle obj_repr, py::handle use_name) {
    // use_name can be any Python object; only its truth value is passed on.
    return rec::encobj_own(obj, obj_repr, zc::truth(use_name), true);
}
}  // namespace

void register_type_tables(py::module_ &m) { rec::make_type_tables(m); }

void register_encoding(py::module_ &m) {
    rec::remember_lambda_src();
    rec::rebindable::enccol.bind(m, "enccol", native("enccol", {"col"}, &enccol, "The text of a column label."));
    rec::rebindable::encobj.bind(
        m, "encobj",
        native("encobj", {"obj", "obj_repr=None", "use_name=True"}, &encobj,
               "The encoded form of an object: type text, text form, id and, for the listed types,\n"
               "column name, columns and shape."));
}

}  // namespace tape
