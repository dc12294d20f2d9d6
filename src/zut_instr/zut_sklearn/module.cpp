// zut_sklearn: records model training -- train_test_split and the fit,
// transform and fit_transform methods of learner classes, found by module-name
// prefix in the modules loaded now and in those imported later.  The start-up.
#include "sklearn.hpp"

namespace py = pybind11;

namespace skl {
PyObject *g_dict = nullptr;  // the module's dict (kept for the process)
}  // namespace skl

namespace {

// `from <package> import <member>`: the attribute, else the submodule of that
// name; a member that is neither raises ImportError as the statement does.
py::object from_import(py::object package, const std::string &package_name, const char *member) {
    if (zc::has_attr(package, member)) return package.attr(member);
    std::string full = package_name + "." + member;
    try {
        return zc::import(full.c_str());
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        py::object missing = zc::getattr_or_none(e.value(), "name");
        if (missing.is_none() || !missing.equal(py::str(full))) throw;
    }
    if (zc::has_attr(package, member)) return package.attr(member);
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", member, package_name.c_str());
    throw py::error_already_set();
}

}  // namespace

ZUT_MODULE(zut_sklearn, m) {
    skl::g_dict = zc::kept_module_dict(m);
    m.attr("tape") = zc::import_sibling("tape");
    m.attr("zut_config") = zc::import_sibling("zut_config");
    m.attr("zut_pandas") = zc::import_sibling("zut_pandas");
    m.attr("zut_import") = zc::import_sibling("zut_import");
    for (const char *name : {"inspect", "types", "sys"}) m.attr(name) = zc::import(name);

    try {
        m.attr("sklearn") = zc::import("sklearn");
        m.attr("model_selection") = from_import(m.attr("sklearn"), "sklearn", "model_selection");
        m.attr("zut_pandas").attr("wrap_pd_call")(m.attr("model_selection"), "train_test_split",
                                                  py::arg("multi_retvals") = true);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
    }

    skl::bind_hooks(m);
    m.def("find_func", &skl::find_func, py::arg("obj"), py::arg("fnames"), py::arg("history") = py::none());
    m.attr("_hooked_modules") = py::set();
    m.def("wrap_fit", &skl::wrap_fit, py::arg("module"), py::pos_only());
    py::list prefixes;
    for (const char *p : {"sklearn", "pyspark", "tensorflow", "keras", "xgboost", "lightgbm", "pytorch"})
        prefixes.append(py::str(p));
    m.attr("_prefix_list") = prefixes;
    m.def("zut_sklearn_import_action", &skl::import_action, py::arg("m"), py::pos_only());
    m.attr("zut_import").attr("add_action")(m.attr("zut_sklearn_import_action"));
    m.def("add_fit_targets", &skl::add_fit_targets, py::arg("prefix_list"), py::pos_only());
    m.attr("add_fit_targets")(prefixes);
}
