// zut_tracking: start-up.  Imports the package's recording, hook,
// interpretation and export modules (installing their hooks), assembles the
// Tracking class with its members in their fixed order, and binds the module
// functions start, end and print_result.  The bodies live in the concern files
// listed in zut_tracking.hpp and api.hpp.
#include "api.hpp"

namespace ztrack {
// Null until module start-up stores the module's dict here. own() hands it to the functions it
// makes and make_tracking_class() looks dep up in it, so start-up has to set it before either of
// them runs.
PyObject *g_dict = nullptr;
}

namespace py = pybind11;
namespace {

using ztrack::native;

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

// The call itself returns a lazy iterator, not one mapping. Each advance gives the dict of the
// next call record whose name equals fname or is matched by pattern, and a pattern without a match
// method is compiled first. With both arguments None no record is selected and the iterator ends
// without a value.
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

// A function of this module: its __globals__ is the module's namespace, as
// for a function defined in the module's source.
template <class R, class... A>
py::object own(const char *qualname, const std::vector<const char *> &params, R (*fn)(A...),
               const char *doc = nullptr) {
    // The function is built first and then has its __globals__ replaced, so own() may run only
    // once g_dict is set. reinterpret_borrow takes a reference of its own, which leaves the one
    // behind g_dict untouched.
    py::object f = native(qualname, params, fn, doc);
    f.attr("__globals__") = py::reinterpret_borrow<py::object>(ztrack::g_dict);
    return f;
}

// A member of Tracking, stored in the class namespace under `name`; a static
// one wrapped by staticmethod.
template <class R, class... A>
void member(py::dict ns, const char *name, const std::vector<const char *> &params, R (*fn)(A...),
            const char *doc = nullptr) {
    // The function carries the dotted name while the namespace key stays bare: for name "end" the
    // qualname is "Tracking.end" and the key is "end", as for a method written in a class body.
    std::string qualname = std::string("Tracking.") + name;
    ns[name] = own(qualname.c_str(), params, fn, doc);
}

// The staticmethod wrapper keeps the instance out of the arguments, so Tracking.f(x) and tr.f(x)
// both pass just x. A function that takes self must go through member() instead, or its first
// parameter would receive the caller's first argument.
template <class R, class... A>
void static_member(py::dict ns, const char *name, const std::vector<const char *> &params, R (*fn)(A...),
                   const char *doc = nullptr) {
    std::string qualname = std::string("Tracking.") + name;
    ns[name] = zc::static_method(own(qualname.c_str(), params, fn, doc));
}

// Steps 1-10 of the start-up: the package's modules (relative imports that do
// not pass through the replaceable import function) and three standard ones.
void import_neighbours(py::module_ &m) {
    // These five are bound under their own names. tape is the one the lifecycle code depends on:
    // init() registers a trace through it and end_tracking() removes the trace again.
    for (const char *name : {"zut_config", "tape", "zut_pandas", "zut_sklearn", "zut_numpy"})
        m.attr(name) = zc::import_sibling(name);
    // The module is bound under a shorter name than it is imported by. Later start-up steps read
    // dep, both for the label functions and for the class's yield symbol, so this must come before
    // them.
    m.attr("dep") = zc::import_sibling("dependency");
    m.attr("env2kg") = zc::import_sibling("env2kg");
    m.attr("misc") = zc::import_sibling("misc");
    // Within this module the name logging means the package's own zut_logging, not the standard
    // library module.
    m.attr("logging") = zc::import_sibling("zut_logging");
    py::object misc = m.attr("misc");
    // Checked by hand so that a missing name raises ImportError, as a from-import statement would.
    // Plain attribute access on the next step would raise AttributeError instead, which callers
    // guarding an import do not catch.
    if (!zc::has_attr(misc, "remove_prefix")) {
        PyErr_SetString(PyExc_ImportError, "cannot import name 'remove_prefix' from 'zut_instr.misc'");
        throw py::error_already_set();
    }
    // Bound as a module global because the simple column renderer of format_summary looks
    // remove_prefix up by that name.
    m.attr("remove_prefix") = misc.attr("remove_prefix");
    // The native code reaches these through the module's names when it runs: get_params compiles
    // text patterns with re, and format_summary folds statements with functools.reduce. Dropping a
    // name here would break those calls later, not at import.
    for (const char *name : {"itertools", "functools", "re"}) m.attr(name) = zc::import(name);
}

// Does by hand what a class statement does: fills a namespace dict and passes it to type(). A dict
// keeps insertion order, so the order of the calls below is the order in which the class's
// __dict__ lists its members. It needs dep to be bound in the module already.
py::object make_tracking_class() {
    namespace api = ztrack::api;
    py::dict ns;
    // Set explicitly because type() otherwise takes the module name from the calling Python frame,
    // which during this start-up belongs to whoever imports the module.
    ns["__module__"] = py::str("zut_instr.zut_tracking");
    ns["__qualname__"] = py::str("Tracking");
    // A parameter text such as "trace=None" holds both the name and the default. init() tests the
    // truth of trace rather than comparing it with None, so any false value leads to a newly
    // registered trace.
    member(ns, "__init__", {"self", "trace=None"}, &api::init);
    member(ns, "__enter__", {"self"}, &api::enter);
    // exit() ignores the three exception arguments and returns nothing, so an exception raised in
    // the with-block goes on to the caller. With two nested blocks on one tracker, the first exit
    // lowers the count from 2 to 1 and returns; the second removes the entry and calls end().
    member(ns, "__exit__", {"self", "exc_type", "exc_value", "traceback"}, &api::exit);
    // exit() and the module function end both look this up as an attribute of the tracker, so a
    // subclass that overrides end() is honoured by both. The trace is removed under the key made
    // from the tracker's id, the same key init() registers it with.
    member(ns, "end", {"self"}, &api::end_tracking);
    member(ns, "_encode_object", {"self", "objs"}, &api::encode_object_gen);
    member(ns, "encode_object", {"self", "objs"}, &api::encode_object, ENCODE_OBJECT_DOC);
    static_member(ns, "add_fit_targets", {"prefix"}, &api::add_fit_targets, ADD_FIT_TARGETS_DOC);
    member(ns, "make_env", {"self", "transitive=False", "resolve_object=True", "only_column_expr=False"},
           &api::make_env, MAKE_ENV_DOC);
    member(ns, "get_env", {"self"}, &api::get_env, GET_ENV_DOC);
    member(ns, "get_columns", {"self"}, &api::get_columns);
    member(ns, "get_params", {"self", "fname=None", "pattern=None"}, &api::get_params, GET_PARAMS_DOC);
    member(ns, "get_fit_targets", {"self", "params=None", "estimator=None", "module_name=None", "max_index=None"},
           &api::get_fit_targets, GET_FIT_TARGETS_DOC);
    static_member(ns, "_get_last_pc", {"e"}, &api::get_last_pc);
    // ignore_get is true by default, but print_result passes false so that its report keeps the
    // __getitem__ statements.
    member(ns, "make_triples", {"self", "targets", "ignore_set=True", "ignore_get=True", "reorder=True"},
           &ztrack::make_triples, MAKE_TRIPLES_DOC);
    static_member(ns, "make_reachability_graph", {"triples", "reverse=False"},
                  &ztrack::make_reachability_graph);
    static_member(ns, "reachable_from", {"dependency", "node=None", "nodes=None"}, &ztrack::reachable_from);
    static_member(ns, "merge_summaries", {"*summaries"}, &ztrack::merge_summaries);
    static_member(ns, "make_pc_map", {"stmts", "get_pc"}, &ztrack::make_pc_map);
    // The star gathers any number of positional summaries. print_result passes two in one call and
    // unpacks exactly two results, so an override has to return as many summaries as it was given.
    static_member(ns, "reorder_summary", {"*summaries"}, &ztrack::reorder_summary);
    static_member(ns, "collect_ids_from_expr", {"expr", "ids=None"}, &ztrack::collect_ids_from_expr);
    static_member(ns, "collect_ids_from_stmt", {"stmt", "ids=None"}, &ztrack::collect_ids_from_stmt);
    static_member(ns, "make_object_map", {"*ids_list"}, &ztrack::make_object_map);
    static_member(ns, "reassign_object_ids", {"*summaries"}, &ztrack::reassign_object_ids);

    // Read once, when the class is made. Rebinding dep.symbol_yield later leaves this attribute as
    // it was, whereas format_summary reads the symbol from dep at each call that uses the default
    // reducer.
    ns["default_yield_symbol"] = zc::global(ztrack::g_dict, "dep").attr("symbol_yield");
    ns["default_or_symbol"] = py::str("||");

    static_member(ns, "merge_exprs", {"expr1", "expr2", "pc=None", "yield_symbol=None", "or_symbol=None"},
                  &ztrack::merge_exprs);
    // The (acc, stmt) order is the one functools.reduce calls with. format_summary fetches this
    // function from the Tracking class when no reducer is given, starting from an empty list as
    // acc.
    static_member(ns, "reduce_duplicate_stmts", {"acc", "stmt"}, &ztrack::reduce_duplicate_stmts);
    static_member(ns, "format_summary",
                  {"summary", "simple=False", "single_line=False", "ellipsis=None", "repr_stmt=None", "reducer=None",
                   "yield_symbol=None"},
                  &ztrack::format_summary, FORMAT_SUMMARY_DOC);
    member(ns, "make_exprs", {"self", "targets=None", "all_columns=False", "simple=False"}, &api::make_exprs);
    static_member(ns, "format_expr", {"expr", "n=0", "numbered=False", "simple=False"}, &api::format_expr);
    member(ns, "format_exprs",
           {"self", "targets", "exprs", "tree_format=True", "compact=False", "simple=False", "numbered=False",
            "formatter=None"},
           &api::format_exprs);

    // type itself is a static object of the interpreter, so it is borrowed here and not owned.
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
    // The empty tuple of bases makes object the sole base class.
    return type(py::str("Tracking"), py::tuple(), ns);
}

void bind_module_functions(py::module_ &m) {
    namespace api = ztrack::api;
    // start() looks Tracking up when it is called, not now, so the order of this binding and the
    // class's does not matter to it.
    m.attr("start") = own("start", {}, &api::start, START_DOC);
    // This calls the end() of whatever object it is given and drops the result, unlike the method,
    // which returns what remove_trace gives.
    m.attr("end") = own("end", {"tr"}, &api::end_function);
    // The parameter named print takes any callable of one argument; None selects pprint.pprint.
    m.attr("print_result") = own("print_result", {"tr", "targets=None", "raw_targets=None", "print=None", "repr_stmt=None"},
                                 &ztrack::print_result);
}

}  // namespace

// The order of the steps matters: the dict comes first because functions and lookups use it, then
// the imports that bind dep, then the label functions and the class that read dep. An exception in
// any step ends the start-up, so the import fails.
ZUT_MODULE(zut_tracking, m) {
    ztrack::g_dict = zc::kept_module_dict(m);
    m.doc() = MODULE_DOC;
    import_neighbours(m);
    ztrack::api::RecordCheck::keep_label_functions(m.attr("dep"));
    m.attr("Tracking") = make_tracking_class();
    bind_module_functions(m);
    // doctest reads extra examples from __test__; an empty dict adds none.
    m.attr("__test__") = py::dict();
}
