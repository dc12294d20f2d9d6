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

#include "native.hpp"
#include "zut_core.hpp"

namespace e2k {
namespace py = pybind11;

extern PyObject *g_dict;  // the module's dict (kept for the process)

// A module-level name, read at each use (NameError when it is gone).
inline py::object global(const char *name) { return zc::global(g_dict, name); }

using zc::attr_of;
using zc::contains;
using zc::getitem;
using zc::iter_of;
using zc::next_of;
using zc::setitem;
using zc::steal;
using zc::truth;
using zc::unpack;  // with the interpreter's texts
// text.startswith(prefix) through the object's own method (any object that has one).
bool starts_with(py::handle text, py::handle prefix);

using zc::RecursionGuard;  // deep input raises RecursionError

// The native functions of this module.
constexpr zc::Natives native{"zut_instr.env2kg"};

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
