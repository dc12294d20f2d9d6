// lambda_src: renders the source text of a lambda for trace records.
#include "native.hpp"
#include "zut_core.hpp"

namespace py = pybind11;

namespace {

PyObject *g_dict = nullptr;  // the module's dict (kept for the process)

py::object global(const char *name) { return zc::global(g_dict, name); }

// These are the errors expected when source cannot be had: getsource raises OSError when it finds
// no source and TypeError for objects such as builtins, and parse raises SyntaxError for a
// fragment that does not stand alone.
bool is_source_failure(const py::error_already_set &e) {
    return e.matches(PyExc_SyntaxError) || e.matches(PyExc_TypeError) || e.matches(PyExc_OSError);
}

py::object lambda_src(py::object x, py::object default_value) {
    py::object ast = global("ast");
    py::object tree;
    try {
        py::object src = global("inspect").attr("getsource")(x);
        // getsource keeps the indentation of the line, which parse would reject at the start of
        // the text, so it is stripped first.
        tree = ast.attr("parse")(src.attr("strip")());
    } catch (py::error_already_set &e) {
        if (is_source_failure(e)) return default_value;
        throw;
    }
    py::object lambda_type = ast.attr("Lambda");
    // walk yields a parent before its children, so an outer lambda is rendered rather than one
    // nested in its body.
    for (auto node : ast.attr("walk")(tree)) {
        if (py::isinstance(node, lambda_type)) return global("astunparse").attr("unparse")(node).attr("strip")();
    }
    // Reached when the source parses but holds no lambda, as for a plain def.
    return default_value;
}

}  // namespace

ZUT_MODULE(lambda_src, m) {
    g_dict = zc::kept_module_dict(m);
    m.attr("inspect") = zc::import("inspect");
    m.attr("ast") = zc::import("ast");
    m.attr("astunparse") = zc::import("astunparse");
    m.attr("lambda_src") = zc::Natives("zut_instr.lambda_src")("lambda_src", {"x", "default_value=None"}, &lambda_src);
}
