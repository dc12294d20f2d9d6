// Constructor and item-access hooks of Series and DataFrame, and the
// plotting-method proxies of new frames.
#include "zut_pandas.hpp"

namespace zp {
namespace {

// Marks, in the argdic of one assignment, that the assignment failed.
constexpr const char *kFailedKey = "#failed";

py::object frame_class() { return global("pd").attr("core").attr("frame").attr("DataFrame"); }
py::object series_class() { return global("pd").attr("core").attr("series").attr("Series"); }

// tape.wrap(target, name, **callbacks), then optionally tape.register_func.
void install(py::object target, const char *name, py::kwargs callbacks, bool registered) {
    py::object tape = global("tape");
    tape.attr("wrap")(target, name, **callbacks);
    if (registered) tape.attr("register_func")(target, name);
}

// The failure handler of a constructor: initialises the object again, empty.
py::object reinit_empty(const char *qualname) {
    return function(qualname, [](const zc::CallArgs &ca) -> py::object {
        py::object argdic = arg(ca, 0, "argdic", "onexception");
        arg(ca, 3, "orig_func", "onexception")(argdic["self"]);
        return py::none();
    });
}

py::object returns_none(const char *qualname) {
    return function(qualname, [](const zc::CallArgs &) { return py::none(); });
}

py::object returns_res(const char *qualname) {
    return function(qualname, [](const zc::CallArgs &ca) { return arg(ca, 2, "res", "callback"); });
}

// A key naming columns: a non-empty collection whose first element is a text.
// A key that cannot be tested or listed is none.
bool is_index(py::handle l) {
    try {
        if (!py::bool_(py::reinterpret_borrow<py::object>(l))) return false;
        py::list items(py::reinterpret_borrow<py::object>(l));
        return is_exact_str(items[0]);
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        return false;
    }
}

// The "[]" call record of a subscript that reads no named column.
void write_subscript_call(py::object argdic, py::object res) {
    py::list oos;
    oos.append(res);
    global("tape").attr("write_call")("[]", py::arg("ics") = py::dict(),
                                      py::arg("ios") = make_default_ios(argdic, py::str("__getitem__")),
                                      py::arg("oos") = oos);
}

py::object ignore_plotting_methods(py::object obj) {
    if (!setting("ZUT_RECOVER_EXCEPTION")) return py::none();
    // The labels of a frame's columns appear in dir() too; setting a proxy
    // under such a name would replace the column, so they are never selected.
    py::object columns = py::none();
    if (is_frame(obj)) columns = obj.attr("columns");
    py::object selector =
        function("ignore_plotting_methods.<locals>.selector", [columns](const zc::CallArgs &ca) -> py::object {
            py::object s = arg(ca, 0, "s", "selector");
            std::string name = py::str(s);
            static const std::string suffix = "plot";
            bool hit = name == "hist" ||
                       (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
            if (hit && !columns.is_none()) {
                int in = PySequence_Contains(columns.ptr(), s.ptr());
                if (in < 0) PyErr_Clear();
                if (in == 1) hit = false;
            }
            return py::bool_(hit);
        });
    global("tape").attr("redefine_by_proxy")(obj, py::arg("selector") = selector);
    return py::none();
}

void wrap_df_init() {
    py::kwargs cb;
    cb["action"] = function("wrap_df_init.<locals>.action", [](const zc::CallArgs &ca) -> py::object {
        py::object argdic = arg(ca, 0, "argdic", "action");
        py::object dfobj = argdic["self"];
        py::object columns = argdic.attr("get")("columns");
        if (columns.is_none()) columns = dfobj.attr("columns");
        py::list labels(columns);
        py::dict ios;
        ios["self"] = global("pd").attr("DataFrame");
        ios["#self"] = dfobj;
        if (labels.size() > 0) ios["columns"] = py::repr(labels);
        py::list oos;
        oos.append(dfobj);
        global("tape").attr("write_call")("__init__", py::arg("ics") = py::dict(), py::arg("ocs") = py::list(),
                                          py::arg("ios") = ios, py::arg("oos") = oos);
        return arg(ca, 2, "res", "action");
    });
    cb["onexception"] = reinit_empty("wrap_df_init.<locals>.onexception");
    cb["ensure"] = function("wrap_df_init.<locals>.ensure", [](const zc::CallArgs &ca) -> py::object {
        global("ignore_plotting_methods")(arg(ca, 0, "argdic", "ensure")["self"]);
        return arg(ca, 2, "res", "ensure");
    });
    install(frame_class(), "__init__", cb, true);
}

void wrap_series_init() {
    py::kwargs cb;
    cb["action"] = returns_res("wrap_series_init.<locals>.action");
    cb["onexception"] = reinit_empty("wrap_series_init.<locals>.onexception");
    cb["ensure"] = returns_res("wrap_series_init.<locals>.ensure");
    install(series_class(), "__init__", cb, true);
}

void wrap_series_setitem() {
    py::kwargs cb;
    cb["onexception"] = returns_none("wrap_series_setitem.<locals>.onexception");
    install(series_class(), "__setitem__", cb, false);
}

void wrap_series_getitem() {
    py::kwargs cb;
    cb["action"] = function("wrap_series_getitem.<locals>.action", [](const zc::CallArgs &ca) -> py::object {
        py::object res = arg(ca, 2, "res", "action");
        write_subscript_call(arg(ca, 0, "argdic", "action"), res);
        return res;
    });
    cb["onexception"] = function("wrap_series_getitem.<locals>.onexception",
                                 [](const zc::CallArgs &) { return global("tape").attr("dummy")(); });
    install(series_class(), "__getitem__", cb, true);
}

void wrap_df_getitem() {
    py::kwargs cb;
    cb["action"] = function("wrap_df_getitem.<locals>.action", [](const zc::CallArgs &ca) -> py::object {
        py::object argdic = arg(ca, 0, "argdic", "action");
        py::object res = arg(ca, 2, "res", "action");
        py::object cname = argdic["key"];
        py::object tblobj = argdic["self"];
        py::object tape = global("tape");
        if (is_exact_str(cname)) {
            tape.attr("write_get")(cname, res, tblobj);
        } else if (PyList_CheckExact(cname.ptr())) {
            py::list names = py::reinterpret_borrow<py::list>(cname);
            for (size_t i = 0; i < names.size(); ++i) tape.attr("write_get")(names[i], res, tblobj);
        } else {
            write_subscript_call(argdic, res);
        }
        return res;
    });
    cb["onexception"] = function("wrap_df_getitem.<locals>.onexception", [](const zc::CallArgs &ca) -> py::object {
        py::object argdic = arg(ca, 0, "argdic", "onexception");
        if (!setting("ZUT_RECOVER_EXCEPTION")) {
            py::object exc = arg(ca, 2, "exc", "onexception");
            PyObject *e = exc.release().ptr();
            PyObject *type = reinterpret_cast<PyObject *>(Py_TYPE(e));
            Py_INCREF(type);
            PyErr_Restore(type, e, PyException_GetTraceback(e));
            throw py::error_already_set();
        }
        py::object key = argdic["key"];
        py::object frame = argdic["self"];
        if (is_exact_str(key)) {
            py::object s = mkseries(key);
            frame[key] = s;
            return s;
        }
        if (is_index(key)) {
            py::list names(key);
            py::object df = frame_class()();
            for (auto cn : names) {
                py::object s = mkseries(py::reinterpret_borrow<py::object>(cn));
                frame[cn] = s;
                df[cn] = s;
            }
            return df;
        }
        return global("tape").attr("dummy")();
    });
    install(frame_class(), "__getitem__", cb, true);
}

void wrap_df_setitem() {
    py::kwargs cb;
    cb["action"] = function("wrap_df_setitem.<locals>.action", [](const zc::CallArgs &ca) -> py::object {
        py::object argdic = arg(ca, 0, "argdic", "action");
        py::object cname = argdic["key"];
        // An assignment whose failure was absorbed did not take place.
        if (argdic.contains(kFailedKey)) {
            PyObject_DelItem(argdic.ptr(), py::str(kFailedKey).ptr());
            return arg(ca, 2, "res", "action");
        }
        if (is_exact_str(cname)) global("tape").attr("write_set")(cname, argdic["value"], argdic["self"]);
        return arg(ca, 2, "res", "action");
    });
    cb["onexception"] = function("wrap_df_setitem.<locals>.onexception", [](const zc::CallArgs &ca) -> py::object {
        arg(ca, 0, "argdic", "onexception")[kFailedKey] = true;
        return py::none();
    });
    install(frame_class(), "__setitem__", cb, true);
}

}  // namespace

void init_hooks(py::module_ &m) {
    m.def("ignore_plotting_methods", &ignore_plotting_methods, py::arg("obj"));
    m.def("wrap_series_init", &wrap_series_init);
    m.def("wrap_series_setitem", &wrap_series_setitem);
    m.def("wrap_series_getitem", &wrap_series_getitem);
    m.def("wrap_df_init", &wrap_df_init);
    m.def("wrap_df_getitem", &wrap_df_getitem);
    m.def("wrap_df_setitem", &wrap_df_setitem);
}

}  // namespace zp
