// zut_tracking: fit targets: which values the recorded fit() calls of
// learners were given, and the hooking of further learner modules by prefix.
#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

// The dotted class path of a class, or of its type text ("<class 'a.B'>");
// any other value's text unchanged; None for None.
py::object class_name(py::handle sig_or_class) {
    if (sig_or_class.is_none()) return py::none();
    py::object sig = steal(PyObject_Str(sig_or_class.ptr()));
    static const char head[] = "<class '", tail[] = "'>";
    py::str h(head), t(tail);
    auto match = [&](py::handle part, int direction) {
        Py_ssize_t r = PyUnicode_Tailmatch(sig.ptr(), part.ptr(), 0, PY_SSIZE_T_MAX, direction);
        if (r < 0) throw py::error_already_set();
        return r != 0;
    };
    if (!match(h, -1) || !match(t, +1)) return sig;
    Py_ssize_t n = PyUnicode_GET_LENGTH(sig.ptr()), from = sizeof(head) - 1, to = n - (Py_ssize_t)(sizeof(tail) - 1);
    return steal(PyUnicode_Substring(sig.ptr(), from, to < from ? from : to));
}

// The base record of one recorded fit call: {"estimator": class path of its
// self}, or None for a call recorded without self.
py::object param_info(py::handle d) {
    py::str self_key("self");
    if (!contains(d, self_key)) return py::none();
    py::dict info;
    info["estimator"] = class_name(getitem(getitem(getitem(d, self_key), 0), py::str("type")));
    return std::move(info);
}

// The estimator and module filters of one query.
struct Filter {
    py::object estimator;    // a class path text, or None
    py::object module_name;  // None or a dotted name
    py::list module_path;    // its components (when module_name is given)

    bool active() const { return !estimator.is_none() || !module_name.is_none(); }

    bool accepts(py::handle info) const {
        py::object path_text = getitem(info, py::str("estimator"));
        if (!estimator.is_none() && equal(path_text, estimator)) return true;
        py::list path(attr_of(getitem(info, py::str("estimator")), "split")(py::str(".")));
        if (!module_name.is_none() && path.size() > module_path.size()) {
            bool all = true;
            for (size_t i = 0; i < module_path.size() && all; ++i) all = equal(path[i], module_path[i]);
            if (all) return true;
        }
        if (estimator.is_none()) return false;
        return equal(path[path.size() - 1], estimator);
    }
};

bool at_least(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GE);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

}  // namespace

// The sweep itself takes one text as one prefix.
void add_fit_targets(py::handle prefix) { attr_of(global("zut_sklearn"), "add_fit_targets")(prefix); }

py::object get_fit_targets(py::handle self, py::handle params_arg, py::handle estimator, py::handle module_name,
                           py::handle max_index) {
    // One text names one parameter (not the names it holds as a substring).
    py::object params = zc::one_if_text(params_arg);
    Filter filter;
    filter.module_name = py::reinterpret_borrow<py::object>(module_name);
    if (!filter.module_name.is_none()) filter.module_path = attr_of(filter.module_name, "split")(py::str("."));
    filter.estimator = estimator.is_none() ? py::object(py::none()) : class_name(estimator);

    py::dict targets;
    py::str self_key("self"), param_key("param"), index_key("index");
    py::int_ zero(0);
    Py_ssize_t idx = 0;
    py::object calls = iter_of(attr_of(self, "get_params")(py::str("fit")));
    for (py::object d = next_of(calls); d; d = next_of(calls), ++idx) {
        if (!max_index.is_none() && greater(max_index, zero) && at_least(py::int_(idx), max_index)) break;
        py::object info = param_info(d);
        if (filter.active() && (info.is_none() || !filter.accepts(info))) continue;
        py::object items = iter_of(attr_of(d, "items")());
        for (py::object kv = next_of(items); kv; kv = next_of(items)) {
            py::object k = getitem(kv, 0), v = getitem(kv, 1);
            if (equal(k, self_key)) continue;
            if (!params.is_none() && !contains(params, k)) continue;
            py::object label = getitem(v, 1);
            if (!contains(targets, label)) setitem(targets, label, py::list());
            // A call recorded without self gives records without "estimator".
            py::dict info_k = info.is_none() ? py::dict() : py::dict(steal(PyDict_Copy(info.ptr())));
            setitem(info_k, param_key, k);
            setitem(info_k, index_key, py::int_(idx + 1));
            if (PyList_Append(getitem(targets, label).ptr(), info_k.ptr()) < 0) throw py::error_already_set();
        }
    }
    return std::move(targets);
}

}  // namespace api
}  // namespace ztrack
