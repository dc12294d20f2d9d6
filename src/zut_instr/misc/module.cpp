// misc: small helpers of the reporting side: prefix removal and the text
// renderers that the expression report and the summaries hand to the
// exporter.  The renderers of function applications write template text: the
// rendered parameters they are given are inserted as they are (they are
// template text already), and every brace they add from the function label
// or from a parameter key is doubled, so the result stays a format template
// whose only fields are the input placeholders.
#include "zut_core.hpp"

#include <string>

namespace py = pybind11;
namespace {

py::object steal(PyObject *p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

bool has_prefix(py::handle text, py::handle prefix) {
    if (!PyUnicode_Check(prefix.ptr())) return false;
    Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

py::object strip_one(py::handle text, py::handle prefix) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(prefix.ptr());
    return steal(PyUnicode_Substring(text.ptr(), n, PyUnicode_GET_LENGTH(text.ptr())));
}

// text without its leading prefix; `prefix` is one text or a list/tuple of
// texts, of which the first that matches is removed, once.  Anything else, and
// a text that begins with none of them, comes back unchanged.
py::object remove_prefix(py::object text, py::object prefix) {
    if (!PyUnicode_Check(text.ptr())) return text;
    if (PyUnicode_Check(prefix.ptr())) return has_prefix(text, prefix) ? strip_one(text, prefix) : text;
    if (PyList_Check(prefix.ptr()) || PyTuple_Check(prefix.ptr())) {
        py::object items = steal(PySequence_Tuple(prefix.ptr()));
        for (auto p : py::reinterpret_borrow<py::tuple>(items))
            if (has_prefix(text, p)) return strip_one(text, p);
    }
    return text;
}

// {name: True} for each comma-separated name, blanks stripped, empty ones dropped.
py::dict skip_dict(py::str names) {
    py::dict out;
    for (auto part : names.attr("split")(py::str(",")))
        if (py::str name = part.attr("strip")(); PyUnicode_GET_LENGTH(name.ptr()) > 0) out[name] = py::bool_(true);
    return out;
}

std::string text_of(py::handle x) { return py::str(steal(PyObject_Format(x.ptr(), py::str("").ptr()))); }

std::string escape(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        out += ch;
        if (ch == '{' || ch == '}') out += ch;
    }
    return out;
}

// The callee text of a function label, without "function:".
std::string callee_of(py::handle f) {
    std::string s = text_of(f);
    const std::string head = "function:";
    return s.compare(0, head.size(), head) == 0 ? s.substr(head.size()) : s;
}

std::string last_component(const std::string &name) {
    auto pos = name.rfind('.');
    return pos == std::string::npos ? name : name.substr(pos + 1);
}

// "<class 'pandas.core.frame.DataFrame'>" -> "DataFrame"; empty when not a class text.
std::string class_name(const std::string &callee) {
    const std::string head = "<class '", tail = "'>";
    if (callee.size() <= head.size() + tail.size() || callee.compare(0, head.size(), head) != 0 ||
        callee.compare(callee.size() - tail.size(), tail.size(), tail) != 0)
        return "";
    return last_component(callee.substr(head.size(), callee.size() - head.size() - tail.size()));
}

// Renders one application.  `simple` drops keyword names and module paths,
// and a callee named in `skip` stands for its receiver alone.
py::object render(py::handle f, py::handle param, bool simple, py::handle skip) {
    const std::string callee = callee_of(f);
    py::dict params = py::reinterpret_borrow<py::dict>(steal(PyDict_Copy(steal(
        PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyDict_Type), param.ptr())).ptr())));
    auto take = [&](const char *key, std::string &out) {
        py::str k(key);
        if (!params.contains(k)) return false;
        out = text_of(params[k]);
        PyDict_DelItem(params.ptr(), k.ptr());
        return true;
    };
    std::string self, left, right, column;
    if (callee == "<-" && params.size() == 2 && take("left", left) && take("right", right)) return py::str(left + "<-" + right);
    if (callee == "<<-" && params.size() == 1 && take("column", column)) return py::str(column);
    bool has_self = take("self", self);
    if (callee.size() >= 2 && callee.front() == '[' && callee.back() == ']' && has_self && params.size() == 0)
        return py::str(self + escape(callee));

    std::string name = class_name(callee);
    if (name.empty()) name = (simple || has_self) ? last_component(callee) : callee;
    if (simple && has_self && skip && PyDict_Check(skip.ptr()) && skip.cast<py::dict>().contains(py::str(name)))
        return py::str(self);

    std::string args;
    for (auto kv : params) {
        if (!args.empty()) args += ", ";
        if (!simple && !PyLong_Check(kv.first.ptr())) args += escape(text_of(kv.first)) + "=";
        args += text_of(kv.second);
    }
    std::string out = has_self ? self + "." : "";
    out += escape(name) + "(" + args + ")";
    return py::str(out);
}

py::object identity(py::object x) { return x; }

}  // namespace

ZUT_MODULE(misc, m) {
    py::options options;
    options.disable_function_signatures();
    m.def("remove_prefix", &remove_prefix, py::arg("text"), py::arg("prefix"));
    m.def("_skip_dict", &skip_dict, py::arg("names"));
    m.def("default_repr_func_simple", [](py::object f, py::object param, py::object, py::object skip) {
        return render(f, param, true, skip);
    }, py::arg("f"), py::arg("param"), py::arg("pc"), py::arg("skip_dict") = py::none());
    m.def("default_repr_func", [](py::object f, py::object param, py::object) {
        return render(f, param, false, py::none());
    }, py::arg("f"), py::arg("param"), py::arg("pc"));
    m.def("default_repr_col", &identity, py::arg("c"));
    m.def("default_repr_obj", &identity, py::arg("obj"));
    m.def("default_repr_const", [](py::object c) { return remove_prefix(c, py::str("const:")); }, py::arg("c"));
    m.def("default_repr_param", [](py::object k) {
        return py::str("{input[" + text_of(k) + "]}");
    }, py::arg("k"));
    m.def("default_repr_file", &identity, py::arg("file"));
    m.def("default_repr_table", &identity, py::arg("tbl"));
}
