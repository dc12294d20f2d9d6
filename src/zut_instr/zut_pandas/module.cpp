// zut_pandas: records pandas calls.  The module body runs once, at the first
// import: library and package imports, the module state, the definitions of
// every concern, then the installation on pandas.
#include "zut_pandas.hpp"
#include "slice_parents.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace py = pybind11;

namespace zp {
PyObject *g_dict = nullptr;  // the module's dict (kept for the process)
}  // namespace zp

namespace {

void bind(py::module_ &m, const char *name, py::handle value) { m.attr(name) = value; }

void bind_from(py::module_ &m, py::handle mod, std::initializer_list<const char *> names) {
    for (const char *n : names) m.attr(n) = mod.attr(n);
}

// ---- the made-up Series behind the accessor fallbacks ----
//
// For n = CONFIG["n_samples"]: __strs holds the texts of 0 to n-1, __dates the
// instants 0 to n-1 nanoseconds after 1970-01-01 (pandas' own to_datetime of
// each number), and __categories the texts again as categories.  Each is
// built in bulk, in time linear in n: the series are those that a Series of
// the list of each element (then astype("category") for the categories) would
// give, with the same values, dtypes and default index.  With no rows they
// are empty float series, the dtype pandas gives an empty list.

// The texts "0", "1", ..., of 0 to n-1, new str objects in a list.
py::list decimal_texts(Py_ssize_t n) {
    py::list out = py::reinterpret_steal<py::list>(zc::steal(PyList_New(n)).release());
    char buf[32];
    for (Py_ssize_t i = 0; i < n; ++i) {
        int len = std::snprintf(buf, sizeof buf, "%zd", i);
        PyList_SET_ITEM(out.ptr(), i, zc::steal(PyUnicode_FromStringAndSize(buf, len)).release().ptr());
        if ((i & 0xffff) == 0xffff && PyErr_CheckSignals() < 0) throw py::error_already_set();
    }
    return out;
}

// The numbers 0 to n-1 in the order in which their decimal texts sort
// ("0" < "1" < "10" < "100" < "11" < ... < "2" < ...): a walk of the tree of
// decimal prefixes, each number followed by the numbers it is a prefix of.
std::vector<Py_ssize_t> text_order(Py_ssize_t n) {
    std::vector<Py_ssize_t> order;
    order.reserve(static_cast<size_t>(n));
    if (n > 0) order.push_back(0);  // "0" is the least, and no other text starts with it
    Py_ssize_t last = n - 1, cur = 1;
    for (Py_ssize_t i = 1; i < n; ++i) {
        order.push_back(cur);
        if (cur <= last / 10) {
            cur *= 10;  // its first extension
        } else {
            // the next sibling, or the next sibling of the nearest prefix that has one
            if (cur >= last) cur /= 10;
            cur += 1;
            while (cur % 10 == 0) cur /= 10;
        }
    }
    return order;
}

struct MadeUp {
    py::object strs, dates, categories;
};

MadeUp made_up_series(py::object pd, py::object np, py::object config) {
    py::object series = pd.attr("Series");
    // range() refuses what is no count, as a loop over the count would
    py::object rows = zc::steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyRange_Type),
                                                    config["n_samples"].ptr()));
    Py_ssize_t n = PyObject_Length(rows.ptr());
    if (n < 0) throw py::error_already_set();
    MadeUp made;
    if (n == 0) {
        made.strs = series(py::list(), py::arg("dtype") = "float64");
        made.dates = series(py::list(), py::arg("dtype") = "float64");
        made.categories = series(py::list(), py::arg("dtype") = "float64").attr("astype")("category");
        return made;
    }
    py::list texts = decimal_texts(n);
    made.strs = series(texts);
    made.dates = series(pd.attr("__zut_orig_to_datetime")(np.attr("arange")(n, py::arg("dtype") = "int64")));
    // The categories are the texts in sorted order, each row's code the
    // position of its text among them.
    std::vector<Py_ssize_t> order = text_order(n);
    py::list sorted = py::reinterpret_steal<py::list>(zc::steal(PyList_New(n)).release());
    py::object codes = np.attr("empty")(n, py::arg("dtype") = "int64");
    Py_buffer view;
    if (PyObject_GetBuffer(codes.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) < 0)
        throw py::error_already_set();
    auto *code = static_cast<int64_t *>(view.buf);
    for (Py_ssize_t j = 0; j < n; ++j) {
        PyObject *text = PyList_GET_ITEM(texts.ptr(), order[static_cast<size_t>(j)]);
        Py_INCREF(text);
        PyList_SET_ITEM(sorted.ptr(), j, text);
        code[order[static_cast<size_t>(j)]] = j;
    }
    PyBuffer_Release(&view);
    made.categories = series(pd.attr("Categorical").attr("from_codes")(codes, py::arg("categories") = sorted));
    return made;
}

}  // namespace

ZUT_MODULE(zut_pandas, m) {
    zp::g_dict = zc::kept_module_dict(m);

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
    {
        MadeUp made = made_up_series(pd, m.attr("np"), config);
        bind(m, "__strs", made.strs);
        bind(m, "__dates", made.dates);
        bind(m, "__categories", made.categories);
    }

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
    // The frames that slices and columns come from, as the program sees them.
    zp::install_slice_parents(m);
}
