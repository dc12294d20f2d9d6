// zut_pandas: records pandas calls.  The module body runs once, at the first
// import: library and package imports, the module state, the definitions of
// every concern, then the installation on pandas.
#include "zut_pandas.hpp"

#include <functional>

namespace py = pybind11;

namespace zp {
PyObject *g_dict = nullptr;  // the module's dict (borrowed: the module lives for the process)
}  // namespace zp

namespace {

void bind(py::module_ &m, const char *name, py::handle value) { m.attr(name) = value; }

void bind_from(py::module_ &m, py::handle mod, std::initializer_list<const char *> names) {
    for (const char *n : names) m.attr(n) = mod.attr(n);
}

// A Series built from the list of f(i) for i in range(CONFIG["n_samples"]).
py::object made_up_series(py::object pd, py::object config, const std::function<py::object(py::int_)> &f) {
    py::list items;
    py::object range = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyRange_Type));
    for (auto i : range(config["n_samples"]))
        items.append(f(py::reinterpret_borrow<py::int_>(i)));
    return pd.attr("Series")(items);
}

}  // namespace

ZUT_MODULE(zut_pandas, m) {
    zp::g_dict = m.attr("__dict__").ptr();

    py::object pd = zc::import("pandas");
    bind(m, "pd", pd);
    bind(m, "np", zc::import("numpy"));
    bind(m, "datetime", zc::import("datetime"));
    bind_from(m, zc::import("pandas.core.dtypes.common"),
              {"is_dict_like", "is_integer", "is_iterator", "is_list_like", "is_object_dtype", "is_scalar"});
    bind_from(m, zc::import("pandas.core.common"), {"is_bool_indexer"});
    for (const char *name : {"pathlib", "re", "glob", "functools", "types", "inspect"})
        bind(m, name, zc::import(name));
    bind(m, "tape", zc::import_sibling("tape"));
    py::object zut_config = zc::import_sibling("zut_config");
    bind(m, "zut_config", zut_config);
    bind(m, "zut_numpy", zc::import_sibling("zut_numpy"));
    bind(m, "lambda_src", zc::import_sibling("lambda_src").attr("lambda_src"));
    bind(m, "logging", zc::import_sibling("zut_logging"));

    // The shared settings dictionary (the same object).
    py::object config = zut_config.attr("CONFIG");
    bind(m, "CONFIG", config);

    // pandas' own callables, kept before anything of pandas is patched.
    {
        py::object v = pd.attr("DataFrame").attr("astype");
        pd.attr("DataFrame").attr("__zut_orig_astype") = v;
        v = pd.attr("Series").attr("astype");
        pd.attr("Series").attr("__zut_orig_astype") = v;
        v = pd.attr("to_datetime");
        pd.attr("__zut_orig_to_datetime") = v;
    }

    // The made-up Series behind the accessor fallbacks.
    bind(m, "__strs", made_up_series(pd, config, [](py::int_ i) { return py::str(i); }));
    bind(m, "__dates", made_up_series(pd, config, [pd](py::int_ i) { return pd.attr("__zut_orig_to_datetime")(i); }));
    bind(m, "__categories",
         made_up_series(pd, config, [](py::int_ i) { return py::str(i); }).attr("astype")("category"));

    zp::init_madeup(m);
    zp::init_supported(m);
    zp::init_args(m);
    zp::init_wrap_pd_call(m);
    zp::init_readers(m);
    zp::init_hooks(m);
    zp::init_accessors(m);
    zp::init_substitutes(m);

    // Readers, Series/DataFrame hooks, accessors, error handlers, the attribute
    // conversion, the operators, the registration table and the unrecorded
    // display methods, in the module's installation order, with the functions
    // bound above.
    zp::install(m);
}
