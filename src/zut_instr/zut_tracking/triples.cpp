// Triples and summaries: not written yet; every body raises NotImplementedError.
#include "zut_tracking.hpp"

namespace ztrack {
namespace {
[[noreturn]] void todo(const char *name) {
    PyErr_Format(PyExc_NotImplementedError, "%s", name);
    throw py::error_already_set();
}
}  // namespace

py::object make_triples(py::handle, py::handle, py::handle, py::handle, py::handle) { todo("make_triples"); }
py::object make_reachability_graph(py::handle, py::handle) { todo("make_reachability_graph"); }
py::object reachable_from(py::handle, py::handle, py::handle) { todo("reachable_from"); }
py::object merge_summaries(py::tuple) { todo("merge_summaries"); }
py::object make_pc_map(py::handle, py::handle) { todo("make_pc_map"); }
py::object reorder_summary(py::tuple) { todo("reorder_summary"); }
py::object collect_ids_from_expr(py::handle, py::handle) { todo("collect_ids_from_expr"); }
py::object collect_ids_from_stmt(py::handle, py::handle) { todo("collect_ids_from_stmt"); }
py::object make_object_map(py::tuple) { todo("make_object_map"); }
py::object reassign_object_ids(py::tuple) { todo("reassign_object_ids"); }
py::object merge_exprs(py::handle, py::handle, py::handle, py::handle, py::handle) { todo("merge_exprs"); }
py::object reduce_duplicate_stmts(py::handle, py::handle) { todo("reduce_duplicate_stmts"); }
py::object format_summary(py::handle, py::handle, py::handle, py::handle, py::handle, py::handle, py::handle) {
    todo("format_summary");
}
py::object print_result(py::handle, py::handle, py::handle, py::handle, py::handle) { todo("print_result"); }

}  // namespace ztrack
