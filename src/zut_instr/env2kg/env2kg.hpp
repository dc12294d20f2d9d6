// env2kg: expression export of an interpreted Env.
//
// Concern files:
//   module.cpp    start-up, binding every name in its fixed order
//   render.cpp    default renderers, update_pc_info, split_input
//   exporter.cpp  the Env2Kg class (construction, make_val/func/expr)
//   metadata.cpp  Env2Kg.make_exprs and the source metadata of its entries
//   concepts.cpp  concept maps: complement_ccmap, add_concepts, make_knowledge,
//                 convert_to_new_format
//   params.cpp    expand_param, split_pcmap, extract_columns
#pragma once

#include "zut_core.hpp"

namespace e2k {
namespace py = pybind11;

extern PyObject *g_dict;  // the module's dict (borrowed; modules are never unloaded)

// A module-level name, read at each use (NameError when it is gone).
inline py::object global(const char *name) { return zc::global(g_dict, name); }

using zc::next_of;
using zc::steal;
using zc::truth;
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
inline py::object getitem(py::handle o, py::handle key) { return steal(PyObject_GetItem(o.ptr(), key.ptr())); }
inline py::object getitem(py::handle o, long i) { return getitem(o, py::int_(i)); }
inline void setitem(py::handle o, py::handle key, py::handle v) {
    if (PyObject_SetItem(o.ptr(), key.ptr(), v.ptr()) < 0) throw py::error_already_set();
}
inline py::object attr_of(py::handle o, const char *name) { return steal(PyObject_GetAttrString(o.ptr(), name)); }
inline py::object iter_of(py::handle o) { return steal(PyObject_GetIter(o.ptr())); }
// text.startswith(prefix) through the object's own method (any object that has one).
bool starts_with(py::handle text, py::handle prefix);
// Unpacks any iterable into exactly n items, with the interpreter's errors.
void unpack(py::handle seq, py::object *out, Py_ssize_t n);

using zc::RecursionGuard;  // deep input raises RecursionError

// A plain function of the module: bound under `name` with __module__ set.
void def(py::module_ &m, const char *name, py::cpp_function f);

void bind_params_head(py::module_ &m);    // expand_param, split_pcmap
void bind_renderers(py::module_ &m);      // default_* ... update_pc_info
void bind_exporter_class(py::module_ &m);  // Env2Kg
void bind_params_tail(py::module_ &m);    // extract_columns
void bind_concepts(py::module_ &m);       // complement_ccmap ... make_knowledge

// Env2Kg.make_exprs (metadata.cpp).
py::object make_exprs(py::object self, py::object env, py::object targets);

// An exported entry without its metadata: "expr", then the binding split by
// split_input into "param" and "input", then "output".  The split's third part
// (what the metadata is made from) is handed back in `rest`; the caller adds
// "metadata" last.
py::dict make_entry(py::handle expr, py::handle binding, py::handle output, py::object &rest);

}  // namespace e2k
