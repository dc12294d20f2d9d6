// Made-up values, series and frames: the stand-ins for data a run does not have.
#include "zut_pandas.hpp"

namespace zp {

py::object mkseries(py::object name) { return global("mkseries")(name); }

namespace {

py::object mkval() { return global("zut_config").attr("random")(); }

py::object mkseries_fn(py::object name) { return global("pd").attr("Series")(global("mkvals")(), py::arg("name") = name); }

// Kept for the process: the module's own mkval, as made at import.
PyObject *g_own_mkval = nullptr;

// n made-up values, n calls of mkval() in a row.  While mkval is the module's
// own, they are drawn in bulk by zut_config (the same values from the same
// draws of the generator); a replaced mkval is called n times.
py::list mkvals(py::object n) {
    int le = PyObject_RichCompareBool(n.ptr(), py::int_(0).ptr(), Py_LE);
    if (le < 0) throw py::error_already_set();
    if (le) n = global("CONFIG")["n_samples"];
    // A count of 0 or less gives no value, however far below 0 it is.
    py::object index = zc::steal(PyNumber_Index(n.ptr()));
    if (!compare(index, py::int_(0), Py_GT)) return py::list();
    Py_ssize_t count = PyLong_AsSsize_t(index.ptr());
    if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
    py::object mkval = global("mkval");
    if (mkval.ptr() == g_own_mkval) {
        py::object bulk = zc::getattr_or_none(global("zut_config"), "_random_values");
        if (!bulk.is_none()) return bulk(index);
    }
    py::list out;
    for (Py_ssize_t i = 0; i < count; ++i) out.append(mkval());
    return out;
}

// Whether a collected text looks like a column name: not longer than the
// maximum and holding at least the minimum of ASCII letters.
bool is_column_name(py::handle s) {
    py::object config = global("zut_config");
    py::object len = py::int_(py::len(s));
    if (compare(config.attr("ZUT_COLUMN_NAME_MAX_LEN"), len, Py_LT)) return false;
    py::object letters = global("NONWORDS").attr("sub")("", s);
    return !compare(py::int_(py::len(letters)), config.attr("ZUT_COLUMN_NAME_MIN_LEN"), Py_LT);
}

py::object mkdf(py::object columns) {
    if (columns.is_none()) {
        py::list names;
        if (setting("ZUT_USE_STRINGS_AS_COLUMN_NAMES")) {
            py::object strings = global("CONFIG")["strings"];  // held: the loop outlives the CONFIG temporary
            for (auto s : strings)
                if (is_column_name(s)) names.append(s);
        }
        columns = names;
    }
    py::dict data;
    for (auto label : columns) data[label] = global("mkvals")();
    return global("pd").attr("DataFrame")(data);
}

}  // namespace

void init_madeup(py::module_ &m) {
    g_own_mkval = native.def(m, "mkval", {}, &mkval).release().ptr();
    native.def(m, "mkvals", {"n=0"}, &mkvals);
    native.def(m, "mkseries", {"name=None"}, &mkseries_fn);
    m.attr("NONWORDS") = global("re").attr("compile")("[^a-zA-Z]+");
    native.def(m, "mkdf", {"columns=None"}, &mkdf);
}

}  // namespace zp
