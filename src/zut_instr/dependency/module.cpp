// dependency: start-up.  Binds every module-level name in its fixed order;
// the definitions live in the concern files listed in dep.hpp.
#include "graph.hpp"

namespace py = pybind11;
namespace {

void start_up(py::module_ &m) {
    using namespace dep;
    g_dict = zc::kept_module_dict(m);
    g_orig = Originals();  // a retried start-up begins afresh

    m.attr("itertools") = zc::import("itertools");
    m.attr("json") = zc::import("json");
    m.attr("re") = zc::import("re");
    m.attr("pformat") = zc::import("pprint").attr("pformat");
    m.attr("zut_config") = zc::import_sibling("zut_config");
    m.attr("logging") = zc::import_sibling("zut_logging");

    m.attr("symbol_yield") = py::str("<-");
    m.attr("symbol_set") = py::str("<<-");
    py::dict special;
    special["yield"] = m.attr("symbol_yield");
    special["set"] = m.attr("symbol_set");
    m.attr("special_symbols") = special;

    bind_graph_class(m);  // wrap_dot_text, to_collection, Dependency

    bind_type_tables(m);
    bind_label_functions(m);

    bind_graph_builders(m);  // add_edges ... DependencyAnalyzer (with node_num)

    bind_expression_functions(m);
    bind_env_class(m);
    bind_interpreter_class(m);
}

}  // namespace

ZUT_MODULE(dependency, m) { start_up(m); }
