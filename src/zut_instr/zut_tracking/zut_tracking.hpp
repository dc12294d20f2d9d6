// zut_tracking: the tracking API (the Tracking class, its queries, triples,
// summaries and reports, and the module functions start, end, print_result).
//
// Concern files:
//   module.cpp       start-up: imports, the Tracking class, the module functions
//   helpers.cpp      the comparison and text helpers the member bodies share
//   lifecycle.cpp    construction, context manager, end; start and end(tr)
//   check.cpp        the check of a trace's records before any is read
//   interpret.cpp    make_env, get_env (incremental interpretation)
//   encode.cpp       _encode_object, encode_object
//   queries.cpp      get_columns, get_params
//   fit_targets.cpp  add_fit_targets, get_fit_targets
//   exprs.cpp        make_exprs, _get_last_pc, format_expr
//   expr_tree.cpp    format_exprs
//   triples*.cpp     make_triples and the summary helpers, format_summary,
//                    print_result (the bodies declared below)
// The files of the tracking API share api.hpp.
#pragma once

#include "native.hpp"
#include "zut_core.hpp"

namespace ztrack {
namespace py = pybind11;

// The module's functions and Tracking's members: function objects of the
// module, with the calling forms of compiled functions.
constexpr zc::Natives native{"zut_instr.zut_tracking", zc::NativeStyle::compiled};

// The module's namespace (kept for the process).  Set by the start-up before
// anything below can run.
extern PyObject *g_dict;

// A module-level name, read at each use, so rebinding it takes effect
// (NameError when it is gone).  Members reach each other's static members
// through global("Tracking").
inline py::object global(const char *name) { return zc::global(g_dict, name); }

// Debug lines through the module's `logging` (the package logger), built
// only when it would show them.
inline bool debug_on() { return zc::debug_enabled(global("logging")); }
inline void log_debug(py::handle text) { zc::attr_of(global("logging"), "debug")(text); }

// ---- triples and summaries: the bodies of these Tracking members ----
// Each takes the member's parameters in order (a star parameter as a tuple)
// and returns a new object or throws py::error_already_set.
py::object make_triples(py::handle self, py::handle targets, py::handle ignore_set, py::handle ignore_get,
                        py::handle reorder);
py::object make_reachability_graph(py::handle triples, py::handle reverse);
py::object reachable_from(py::handle dependency, py::handle node, py::handle nodes);  // a generator
py::object merge_summaries(py::tuple summaries);
py::object make_pc_map(py::handle stmts, py::handle get_pc);
py::object reorder_summary(py::tuple summaries);
py::object collect_ids_from_expr(py::handle expr, py::handle ids);
py::object collect_ids_from_stmt(py::handle stmt, py::handle ids);
py::object make_object_map(py::tuple ids_list);
py::object reassign_object_ids(py::tuple summaries);
py::object merge_exprs(py::handle expr1, py::handle expr2, py::handle pc, py::handle yield_symbol,
                       py::handle or_symbol);
py::object reduce_duplicate_stmts(py::handle acc, py::handle stmt);
py::object format_summary(py::handle summary, py::handle simple, py::handle single_line, py::handle ellipsis,
                          py::handle repr_stmt, py::handle reducer, py::handle yield_symbol);
// The module function print_result.
py::object print_result(py::handle tr, py::handle targets, py::handle raw_targets, py::handle print,
                        py::handle repr_stmt);

}  // namespace ztrack
