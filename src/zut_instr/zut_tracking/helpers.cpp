// zut_tracking: the function objects of the module (Tracking's members and the
// module functions): argument binding with the interpreter's rules and
// messages, the attributes introspection reads, and the small comparison and
// logging helpers the member bodies share.
#include <cstring>
#include <memory>
#include <string>

#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

// How a function takes its arguments.
enum class Form { None, One, Star, General };

struct FnInfo {
    std::string qualname, name;
    std::vector<std::string> params;  // names without the star
    py::tuple defaults;               // of the trailing parameters
    Form form;
    Body body;
};

[[noreturn]] void type_error(const std::string &msg) { throw py::type_error(msg); }

// Binds `ca` to the parameters of `s`; `out` holds borrowed values.
void bind(const FnInfo &s, const zc::CallArgs &ca, Args &out) {
    const char *fname = s.name.c_str();  // the special forms name the function bare
    Py_ssize_t nargs = ca.nargs(), nkw = ca.nkw();
    switch (s.form) {
        case Form::None:
            if (nkw) PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", fname);
            else if (nargs) PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", fname, nargs);
            else return;
            throw py::error_already_set();
        case Form::One:
            if (nkw) PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", fname);
            else if (nargs != 1)
                PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", fname, nargs);
            else {
                out.push_back(ca.arg(0));
                return;
            }
            throw py::error_already_set();
        case Form::Star:
            if (nkw) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname,
                             ca.kwname(nkw - 1));
                throw py::error_already_set();
            }
            return;  // the caller adds the tuple
        case Form::General:
            break;
    }
    Py_ssize_t n = (Py_ssize_t)s.params.size(), ndef = (Py_ssize_t)s.defaults.size();
    if (nargs > n) {
        std::string expected = ndef ? "from " + std::to_string(n - ndef) + " to " + std::to_string(n)
                                    : std::to_string(n);
        type_error(s.qualname + "() takes " + expected + " positional argument" + (n == 1 ? "" : "s") + " but " +
                   std::to_string(nargs) + (nargs == 1 ? " was" : " were") + " given");
    }
    out.assign(n, py::handle());
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = ca.arg(i);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *name = ca.kwname(k);
        Py_ssize_t at = -1;
        for (Py_ssize_t i = 0; i < n && at < 0; ++i)
            if (PyUnicode_CompareWithASCIIString(name, s.params[i].c_str()) == 0) at = i;
        if (at < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", s.qualname.c_str(), name);
            throw py::error_already_set();
        }
        if (out[at]) type_error(s.qualname + "() got multiple values for argument '" + s.params[at] + "'");
        out[at] = ca.kwvalue(k);
    }
    std::vector<std::string> missing;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (out[i]) continue;
        Py_ssize_t d = i - (n - ndef);
        if (d >= 0)
            out[i] = s.defaults[d];
        else
            missing.push_back("'" + s.params[i] + "'");
    }
    if (missing.empty()) return;
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i)
        names += (i == 0 ? "" : i + 1 == missing.size() ? (missing.size() > 2 ? ", and " : " and ") : ", ") + missing[i];
    type_error(s.qualname + "() missing " + std::to_string(missing.size()) + " required positional argument" +
               (missing.size() == 1 ? "" : "s") + ": " + names);
}

py::object call(const FnInfo &s, const zc::CallArgs &ca) {
    Args a;
    bind(s, ca, a);
    if (s.form == Form::Star) {
        py::tuple rest = ca.pos();
        a.push_back(rest);
        return s.body(a);
    }
    return s.body(a);
}

// inspect.Signature of the parameter list.
py::object signature_of(const FnInfo &s, bool star) {
    py::object inspect = zc::import("inspect");
    py::object param_cls = inspect.attr("Parameter");
    py::list params;
    Py_ssize_t n = (Py_ssize_t)s.params.size(), ndef = (Py_ssize_t)s.defaults.size();
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::str name(s.params[i]);
        if (star) {
            params.append(param_cls(name, param_cls.attr("VAR_POSITIONAL")));
        } else if (i >= n - ndef) {
            params.append(param_cls(name, param_cls.attr("POSITIONAL_OR_KEYWORD"),
                                    py::arg("default") = s.defaults[i - (n - ndef)]));
        } else {
            params.append(param_cls(name, param_cls.attr("POSITIONAL_OR_KEYWORD")));
        }
    }
    return inspect.attr("Signature")(params);
}

}  // namespace

py::object make_member(const char *qualname, std::vector<const char *> params, py::tuple defaults, const char *doc,
                       Body body) {
    auto s = std::make_shared<FnInfo>();
    s->qualname = qualname;
    const char *dot = std::strrchr(qualname, '.');
    s->name = dot ? dot + 1 : qualname;
    bool star = params.size() == 1 && params[0][0] == '*';
    for (const char *p : params) s->params.push_back(p[0] == '*' ? p + 1 : p);
    s->defaults = defaults;
    s->body = body;
    if (star)
        s->form = Form::Star;
    else if (params.empty())
        s->form = Form::None;
    else if (params.size() == 1 && defaults.size() == 0)
        s->form = Form::One;
    else
        s->form = Form::General;
    py::object f = zc::make_function([s](const zc::CallArgs &ca) { return call(*s, ca); }, qualname,
                                     "zut_instr.zut_tracking");
    f.attr("__signature__") = signature_of(*s, star);
    f.attr("__defaults__") = defaults.size() ? py::object(defaults) : py::object(py::none());
    f.attr("__doc__") = doc ? py::object(py::str(doc)) : py::object(py::none());
    f.attr("__globals__") = py::reinterpret_borrow<py::object>(g_dict);
    return f;
}

bool equal(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

bool greater(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

py::str text_of(py::handle x) {
    if (PyUnicode_CheckExact(x.ptr())) return py::reinterpret_borrow<py::str>(x);
    static PyObject *empty = PyUnicode_InternFromString("");
    return py::reinterpret_steal<py::str>(steal(PyObject_Format(x.ptr(), empty)).release());
}

bool ends_with(py::handle text, py::handle suffix) {
    if (PyUnicode_Check(text.ptr())) {
        Py_ssize_t r = PyUnicode_Tailmatch(text.ptr(), suffix.ptr(), 0, PY_SSIZE_T_MAX, +1);
        if (r < 0) throw py::error_already_set();
        return r != 0;
    }
    return truth(attr_of(text, "endswith")(suffix));
}

bool debug_on() {
    // A stand-in without a logger (or one that cannot tell) gets every message.
    py::object logger = zc::getattr_or_none(global("logging"), "logger");
    py::object enabled = logger.is_none() ? logger : zc::getattr_or_none(logger, "isEnabledFor");
    return enabled.is_none() || truth(enabled(10));
}

void log_debug(py::handle text) { global("logging").attr("debug")(text); }

}  // namespace api
}  // namespace ztrack
