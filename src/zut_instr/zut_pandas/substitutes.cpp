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

py::object mkerr_series_for(py::object name) {
    return function("mkerr_series_for.<locals>.mkerr",
                    [name](const zc::CallArgs &) { return mkseries().attr(name)(); });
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
    m.def("mkret_series", &mkret_series, py::arg("argdic"), py::arg("res"));
    m.def("mkerr_series_for", &mkerr_series_for, py::arg("name"));
    m.def("mkret_df", &mkret_df, py::arg("argdic"), py::arg("res"));
    m.def("conv_for_dataframe", &conv_for_dataframe, py::arg("val"), py::arg("attr"));
    m.def("conv_for_numpy_array", &conv_for_numpy_array, py::arg("val"), py::arg("attr"));
}

}  // namespace zp
