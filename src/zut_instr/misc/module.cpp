// misc: small helpers of the reporting side: prefix removal and the text
// renderers that the expression report and the summaries hand to the
// exporter.  The renderers of function applications write template text: the
// rendered parameters they are given are inserted as they are (they are
// template text already), and every brace they add from the function label
// or from a parameter key is doubled, so the result stays a format template
// whose only fields are the input placeholders.
#include "native.hpp"
#include "zut_core.hpp"

#include <string>

namespace py = pybind11;
namespace {

using zc::steal;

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

// The operator of an operation name ("add", "__add__"; "__radd__" is
// reflected), or nullptr.
const char *operator_of(std::string name, bool &reflected) {
    static const char *const table[][2] = {
        {"add", "+"},   {"sub", "-"},    {"mul", "*"},    {"truediv", "/"}, {"floordiv", "//"}, {"matmul", "@"},
        {"mod", "%"},   {"lshift", "<<"}, {"rshift", ">>"}, {"and", "&"},    {"or", "|"},         {"xor", "^"},
        {"pow", "**"},  {"eq", "=="},    {"ne", "!="},    {"lt", "<"},      {"le", "<="},        {"gt", ">"},
        {"ge", ">="}};
    reflected = false;
    bool dunder = name.size() > 4 && name.compare(0, 2, "__") == 0 && name.compare(name.size() - 2, 2, "__") == 0;
    if (dunder) name = name.substr(2, name.size() - 4);
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &row : table)
            if (name == row[0]) return row[1];
        if (!dunder || name.empty() || name[0] != 'r') break;
        name = name.substr(1);
        reflected = true;
    }
    reflected = false;
    return nullptr;
}

// An operand of an infix rendering: parenthesised when it is one itself.
std::string operand(const std::string &s) { return s.find(' ') == std::string::npos ? s : "(" + s + ")"; }

// Renders one application.  `simple` drops keyword names and module paths,
// and a callee named in `skip` stands for its receiver alone.
py::object render(py::handle f, py::handle param, bool simple, py::handle skip) {
    const std::string callee = callee_of(f);
    py::dict params = py::reinterpret_steal<py::dict>(
        steal(PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyDict_Type), param.ptr())).release());
    auto text = [&](const char *key) { return text_of(params[py::str(key)]); };
    auto has = [&](const char *key) { return params.contains(py::str(key)); };
    auto only = [&](const char *a, const char *b) { return params.size() == (b ? 2u : 1u) && has(a) && (!b || has(b)); };

    if (callee == "<-" && only("left", "right")) return py::str(text("left") + "<-" + text("right"));
    if (callee == "<<-" && only("column", nullptr)) return py::str(text("column"));
    if (callee.size() >= 2 && callee.front() == '[' && callee.back() == ']' && only("self", nullptr))
        return py::str(text("self") + escape(callee));

    std::string name = class_name(callee);
    bool has_self = has("self");
    if (name.empty()) name = (simple || has_self) ? last_component(callee) : callee;
    bool reflected = false;
    if (const char *op = operator_of(last_component(callee), reflected); op && only("self", "other")) {
        std::string a = operand(text("self")), b = operand(text("other"));
        return py::str(reflected ? b + " " + op + " " + a : a + " " + op + " " + b);
    }
    std::string self = has_self ? text("self") : "";
    if (has_self) PyDict_DelItemString(params.ptr(), "self");
    if (simple && has_self && PyDict_Check(skip.ptr()) && py::reinterpret_borrow<py::dict>(skip).contains(py::str(name)))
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
py::object repr_func_simple(py::object f, py::object param, py::object, py::object skip) {
    return render(f, param, true, skip);
}
py::object repr_func(py::object f, py::object param, py::object) { return render(f, param, false, py::none()); }
py::object repr_const(py::object c) { return remove_prefix(c, py::str("const:")); }
py::object repr_param(py::object k) { return py::str("{input[" + text_of(k) + "]}"); }
py::object skip_dict_of(py::object names) {
    if (!PyUnicode_Check(names.ptr())) throw py::type_error("_skip_dict(): names must be a text");
    return skip_dict(py::reinterpret_borrow<py::str>(names));
}

constexpr zc::Natives native{"zut_instr.misc"};

}  // namespace

ZUT_MODULE(misc, m) {
    native.def(m, "remove_prefix", {"text", "prefix"}, &remove_prefix);
    native.def(m, "_skip_dict", {"names"}, &skip_dict_of);
    native.def(m, "default_repr_func_simple", {"f", "param", "pc", "skip_dict=None"}, &repr_func_simple);
    native.def(m, "default_repr_func", {"f", "param", "pc"}, &repr_func);
    native.def(m, "default_repr_col", {"c"}, &identity);
    native.def(m, "default_repr_obj", {"obj"}, &identity);
    native.def(m, "default_repr_const", {"c"}, &repr_const);
    native.def(m, "default_repr_param", {"k"}, &repr_param);
    native.def(m, "default_repr_file", {"file"}, &identity);
    native.def(m, "default_repr_table", {"tbl"}, &identity);
}
