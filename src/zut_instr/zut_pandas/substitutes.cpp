// Substitute results: made-up frames and series in place of None or of a
// failed call, the Series error handlers, the operator result builder and the
// attribute conversions.
#include "zut_pandas.hpp"

namespace zp {

// The result keeps the name pandas gave it.  The operator records encode their
// outputs without column names, so the record reads as for an unnamed result.
py::object op_mkret(py::object, py::object res) { return res; }

namespace {

[[noreturn]] void decline() {
    PyErr_SetNone(PyExc_AttributeError);
    throw py::error_already_set();
}

py::object mkret_df(py::object argdic, py::object res) {
    if (!setting("ZUT_RECOVER_EXCEPTION") || !res.is_none()) return res;
    if (argdic.contains("self")) {
        py::object self = argdic["self"];
        if (is_frame(self)) return global("mkdf")(self.attr("columns"));
    }
    return global("mkdf")();
}

py::object mkret_series(py::object, py::object res) {
    if (!setting("ZUT_RECOVER_EXCEPTION") || !res.is_none()) return res;
    return mkseries();
}

py::object series_result(py::handle name, const zc::CallArgs &) { return mkseries().attr(name)(); }

py::object mkerr_series_for(py::object name) {
    return native.closure("mkerr_series_for.<locals>.mkerr", {"*args", "**kwargs"}, name, &series_result);
}

py::object conv_for_dataframe(py::object val, py::object attr) {
    if (!is_frame(val)) decline();
    val[attr] = mkseries();
    return val;
}

py::object conv_for_numpy_array(py::object val, py::object) {
    if (!is_frame_or_series(val)) decline();
    return val.attr("values");
}

}  // namespace

void init_substitutes(py::module_ &m) {
    native.def(m, "mkret_series", {"argdic", "res"}, &mkret_series);
    native.def(m, "mkerr_series_for", {"name"}, &mkerr_series_for);
    native.def(m, "mkret_df", {"argdic", "res"}, &mkret_df);
    native.def(m, "conv_for_dataframe", {"val", "attr"}, &conv_for_dataframe);
    native.def(m, "conv_for_numpy_array", {"val", "attr"}, &conv_for_numpy_array);
}

}  // namespace zp
