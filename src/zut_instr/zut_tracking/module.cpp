// zut_tracking: start-up.  Imports the package's recording, hook,
// interpretation and export modules (installing their hooks), assembles the
// Tracking class with its members in their fixed order, and binds the module
// functions start, end and print_result.  The bodies live in the concern files
// listed in zut_tracking.hpp and api.hpp.
#include "api.hpp"

namespace ztrack {
PyObject *g_dict = nullptr;
}

namespace py = pybind11;
namespace {

using ztrack::api::Args;
using ztrack::api::Body;
using ztrack::api::make_member;

const char *const MODULE_DOC =
    "\nTracking method calls and extracting expressions\n\n"
    "Note: the zut_instr package must be installed to use this file.\n";

const char *const START_DOC =
    "\n"
    "  This method starts tracking an execution.\n"
    "\n"
    "  Returns\n"
    "  --------\n"
    "  tr: Tracking object\n"
    "\n"
    "  Example\n"
    "  --------\n"
    "    You can start tracking just by calling this method and stop tracking by calling `end()`.\n"
    "    ```\n"
    "    tr = tracking.start()\n"
    "    ...\n"
    "    tr.end()\n"
    "    ```\n"
    "    This method can be called with the with-statement and the `end()` method is automatically called\n"
    "    when exiting from the with-statement.\n"
    "    ```\n"
    "    with tracking.start() as tr:\n"
    "      ...\n"
    "    ```\n"
    "  ";

const char *const ENCODE_OBJECT_DOC =
    "\n"
    "    convert given objects into internal representations that can be understood by `make_triples()`.\n"
    "\n"
    "    Parameters\n"
    "    -----------\n"
    "    objs: list[Any]\n"
    "\n"
    "    Returns\n"
    "    --------\n"
    "    objs: set[str]\n"
    "      a set of internal representations.\n"
    "      Note that there may be more than one representation corresponding to each object.\n"
    "    ";

const char *const ADD_FIT_TARGETS_DOC =
    "\n"
    "    add support of the other modules of which name starts with `prefix`.\n"
    "    The supported modules are kept by `zut_sklearn._prefix_list`.\n"
    "    ";

const char *const MAKE_ENV_DOC =
    "\n"
    "    create/recreate an env object that represets mapping from object labels\n"
    "    (internal representations of objects) to expressions.\n"
    "\n"
    "    Parameters\n"
    "    -----------\n"
    "    transitive: bool (default=False)\n"
    "    resolve_object: bool (default=True)\n"
    "    only_column_expr: bool (default=False)\n"
    "\n"
    "    Returns\n"
    "    --------\n"
    "    env: depedency.Env\n"
    "\n"
    "    ";

const char *const GET_ENV_DOC =
    "\n"
    "    Return an env object already created.\n"
    "    If there is no env object created, a new env object is created and returned.\n"
    "    ";

const char *const GET_PARAMS_DOC =
    "\n"
    "    Returns parameters taken by the function `fname`.\n"
    "    The parameters are in the form of `{ param_name: (obj, label_of_obj), ... }`.\n"
    "    ";

const char *const GET_FIT_TARGETS_DOC =
    "\n"
    "    Return the internal representations of the values taken by `fit()`.\n"
    "\n"
    "    Parameters\n"
    "    -----------\n"
    "    params: list[str] (default=None)\n"
    "      only the values of these parameters of `fit()` (all of them when None).\n"
    "    estimator: type or str (default=None)\n"
    "      only the `fit()` of this estimator, given as its class or its class name.\n"
    "    module_name: str (default=None)\n"
    "      only the `fit()` of the estimators of this module.\n"
    "    max_index: int (default=None)\n"
    "      only the first `max_index` recorded `fit()` calls (all of them when None or 0).\n"
    "\n"
    "    Returns\n"
    "    --------\n"
    "    targets: dict[str, list[dict]]\n"
    "      each internal representation with the `fit()` calls that took it:\n"
    "      {\"estimator\": class path, \"param\": parameter name, \"index\": number of the call (from 1)}.\n"
    "\n"
    "    Examples\n"
    "    --------\n"
    "    tr.get_fit_targets(params=[\"y\"], estimator=LinearRegression)\n"
    "    tr.get_fit_targets(module_name=\"sklearn\")\n"
    "    ";

const char *const MAKE_TRIPLES_DOC =
    "\n"
    "    Create a dependency graph while making summaries.\n"
    "\n"
    "    Parameters\n"
    "    -----------\n"
    "    targets: list[str]\n"
    "      internal representations of the values to explain (see `encode_object()`).\n"
    "    ignore_set: bool (default=True)\n"
    "      leave the calls of `DataFrame.__setitem__` out of the summaries' statements.\n"
    "    ignore_get: bool (default=True)\n"
    "      leave the calls of `DataFrame.__getitem__` out of the summaries' statements.\n"
    "    reorder: bool (default=True)\n"
    "      sort every statement list in execution order.\n"
    "\n"
    "    Returns\n"
    "    --------\n"
    "    triples: set[tuple]\n"
    "      the dependencies, each (sources, relation, destinations).\n"
    "    summaries: dict\n"
    "      the statements under 'def', 'use' and 'tbldef'.\n"
    "    ";

const char *const FORMAT_SUMMARY_DOC =
    "\n"
    "    convert a given summary into a JSON-serializable format\n"
    "\n"
    "    Parameters\n"
    "    -----------\n"
    "    summary: dict\n"
    "    simple: bool (default=False)\n"
    "      show labels without their kind prefixes.\n"
    "    single_line: bool (default=False)\n"
    "      join the statements of each key into one text.\n"
    "    ellipsis: str (default=None)\n"
    "      the text shown in place of objects.\n"
    "    repr_stmt: callable (default=None)\n"
    "      renders one statement.\n"
    "    reducer: callable (default=None)\n"
    "      folds the sorted statements (duplicates merged by default).\n"
    "\n"
    "    Returns\n"
    "    --------\n"
    "    summary: dict[str, str] or dict[str, list[str]]\n"
    "    ";

// One entry of the class namespace.
struct Member {
    const char *name;
    bool is_static;
    std::vector<const char *> params;
    py::tuple defaults;
    const char *doc;
    Body body;
};

void store(py::dict ns, const Member &m) {
    std::string qualname = std::string("Tracking.") + m.name;
    py::object f = make_member(qualname.c_str(), m.params, m.defaults, m.doc, m.body);
    if (m.is_static) f = zc::steal(PyStaticMethod_New(f.ptr()));
    ns[m.name] = f;
}

py::tuple nones(size_t n) {
    py::tuple t(n);
    for (size_t i = 0; i < n; ++i) t[i] = py::none();
    return t;
}

py::tuple star(const Args &a) { return py::reinterpret_borrow<py::tuple>(a[0]); }

// Steps 1-10 of the start-up: the package's modules (relative imports that do
// not pass through the replaceable import function) and three standard ones.
void import_neighbours(py::module_ &m) {
    for (const char *name : {"zut_config", "tape", "zut_pandas", "zut_sklearn", "zut_numpy"})
        m.attr(name) = zc::import_sibling(name);
    m.attr("dep") = zc::import_sibling("dependency");
    m.attr("env2kg") = zc::import_sibling("env2kg");
    m.attr("misc") = zc::import_sibling("misc");
    m.attr("logging") = zc::import_sibling("zut_logging");
    py::object misc = m.attr("misc");
    if (!py::hasattr(misc, "remove_prefix")) {
        PyErr_SetString(PyExc_ImportError, "cannot import name 'remove_prefix' from 'zut_instr.misc'");
        throw py::error_already_set();
    }
    m.attr("remove_prefix") = misc.attr("remove_prefix");
    for (const char *name : {"itertools", "functools", "re"}) m.attr(name) = zc::import(name);
}

py::object make_tracking_class() {
    namespace api = ztrack::api;
    py::object none = py::none();
    py::bool_ no(false), yes(true);
    py::dict ns;
    ns["__module__"] = py::str("zut_instr.zut_tracking");
    ns["__qualname__"] = py::str("Tracking");
    const Member head[] = {
        {"__init__", false, {"self", "trace"}, nones(1), nullptr, api::init},
        {"__enter__", false, {"self"}, py::tuple(), nullptr, api::enter},
        {"__exit__", false, {"self", "exc_type", "exc_value", "traceback"}, py::tuple(), nullptr, api::exit},
        {"end", false, {"self"}, py::tuple(), nullptr, api::end_tracking},
        {"_encode_object", false, {"self", "objs"}, py::tuple(), nullptr, api::encode_object_gen},
        {"encode_object", false, {"self", "objs"}, py::tuple(), ENCODE_OBJECT_DOC, api::encode_object},
        {"add_fit_targets", true, {"prefix"}, py::tuple(), ADD_FIT_TARGETS_DOC, api::add_fit_targets},
        {"make_env", false, {"self", "transitive", "resolve_object", "only_column_expr"}, py::make_tuple(no, yes, no),
         MAKE_ENV_DOC, api::make_env},
        {"get_env", false, {"self"}, py::tuple(), GET_ENV_DOC, api::get_env},
        {"get_columns", false, {"self"}, py::tuple(), nullptr, api::get_columns},
        {"get_params", false, {"self", "fname", "pattern"}, nones(2), GET_PARAMS_DOC, api::get_params},
        {"get_fit_targets", false, {"self", "params", "estimator", "module_name", "max_index"}, nones(4),
         GET_FIT_TARGETS_DOC, api::get_fit_targets},
        {"_get_last_pc", true, {"e"}, py::tuple(), nullptr, api::get_last_pc},
        {"make_triples", false, {"self", "targets", "ignore_set", "ignore_get", "reorder"},
         py::make_tuple(yes, yes, yes), MAKE_TRIPLES_DOC,
         [](const Args &a) { return ztrack::make_triples(a[0], a[1], a[2], a[3], a[4]); }},
        {"make_reachability_graph", true, {"triples", "reverse"}, py::make_tuple(no), nullptr,
         [](const Args &a) { return ztrack::make_reachability_graph(a[0], a[1]); }},
        {"reachable_from", true, {"dependency", "node", "nodes"}, nones(2), nullptr,
         [](const Args &a) { return ztrack::reachable_from(a[0], a[1], a[2]); }},
        {"merge_summaries", true, {"*summaries"}, py::tuple(), nullptr,
         [](const Args &a) { return ztrack::merge_summaries(star(a)); }},
        {"make_pc_map", true, {"stmts", "get_pc"}, py::tuple(), nullptr,
         [](const Args &a) { return ztrack::make_pc_map(a[0], a[1]); }},
        {"reorder_summary", true, {"*summaries"}, py::tuple(), nullptr,
         [](const Args &a) { return ztrack::reorder_summary(star(a)); }},
        {"collect_ids_from_expr", true, {"expr", "ids"}, nones(1), nullptr,
         [](const Args &a) { return ztrack::collect_ids_from_expr(a[0], a[1]); }},
        {"collect_ids_from_stmt", true, {"stmt", "ids"}, nones(1), nullptr,
         [](const Args &a) { return ztrack::collect_ids_from_stmt(a[0], a[1]); }},
        {"make_object_map", true, {"*ids_list"}, py::tuple(), nullptr,
         [](const Args &a) { return ztrack::make_object_map(star(a)); }},
        {"reassign_object_ids", true, {"*summaries"}, py::tuple(), nullptr,
         [](const Args &a) { return ztrack::reassign_object_ids(star(a)); }},
    };
    for (const Member &m : head) store(ns, m);

    ns["default_yield_symbol"] = zc::global(ztrack::g_dict, "dep").attr("symbol_yield");
    ns["default_or_symbol"] = py::str("||");

    const Member tail[] = {
        {"merge_exprs", true, {"expr1", "expr2", "pc", "yield_symbol", "or_symbol"}, nones(3), nullptr,
         [](const Args &a) { return ztrack::merge_exprs(a[0], a[1], a[2], a[3], a[4]); }},
        {"reduce_duplicate_stmts", true, {"acc", "stmt"}, py::tuple(), nullptr,
         [](const Args &a) { return ztrack::reduce_duplicate_stmts(a[0], a[1]); }},
        {"format_summary", true,
         {"summary", "simple", "single_line", "ellipsis", "repr_stmt", "reducer", "yield_symbol"},
         py::make_tuple(no, no, none, none, none, none), FORMAT_SUMMARY_DOC,
         [](const Args &a) { return ztrack::format_summary(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); }},
        {"make_exprs", false, {"self", "targets", "all_columns", "simple"}, py::make_tuple(none, no, no), nullptr,
         api::make_exprs},
        {"format_expr", true, {"expr", "n", "numbered", "simple"}, py::make_tuple(py::int_(0), no, no), nullptr,
         api::format_expr},
        {"format_exprs", false,
         {"self", "targets", "exprs", "tree_format", "compact", "simple", "numbered", "formatter"},
         py::make_tuple(yes, no, no, no, none), nullptr, api::format_exprs},
    };
    for (const Member &m : tail) store(ns, m);

    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
    return type(py::str("Tracking"), py::tuple(), ns);
}

void bind_module_functions(py::module_ &m) {
    namespace api = ztrack::api;
    m.attr("start") = make_member("start", {}, py::tuple(), START_DOC, api::start);
    m.attr("end") = make_member("end", {"tr"}, py::tuple(), nullptr, api::end_function);
    m.attr("print_result") =
        make_member("print_result", {"tr", "targets", "raw_targets", "print", "repr_stmt"}, nones(4), nullptr,
                    [](const Args &a) { return ztrack::print_result(a[0], a[1], a[2], a[3], a[4]); });
}

}  // namespace

ZUT_MODULE(zut_tracking, m) {
    ztrack::g_dict = m.attr("__dict__").ptr();
    m.doc() = MODULE_DOC;
    import_neighbours(m);
    m.attr("Tracking") = make_tracking_class();
    bind_module_functions(m);
    m.attr("__test__") = py::dict();
}
