// zut_logging: the package logger and its forwarding functions.
#include "native.hpp"
#include "zut_core.hpp"

namespace py = pybind11;

namespace {

PyObject *g_dict = nullptr;  // this module's dict (kept for the process)

py::object logger() { return zc::global(g_dict, "logger"); }

constexpr zc::Natives native{"zut_instr.zut_logging"};

// logger.<method>(*leading, msg, *args), returning None.
void forward(py::handle method, py::tuple leading, py::handle msg, py::tuple args) {
    py::list call_args;
    for (auto a : leading) call_args.append(a);
    call_args.append(msg);
    for (auto a : args) call_args.append(a);
    zc::steal(PyObject_Call(zc::attr_of(logger(), method.ptr()).ptr(), py::tuple(call_args).ptr(), nullptr));
}
void forward(const char *method, py::tuple leading, py::handle msg, py::tuple args) {
    forward(py::str(method), leading, msg, args);
}

// A module function forwarding to the logger method named by its state.
void forward_named(py::handle method, py::object msg, py::tuple args) { forward(method, py::tuple(), msg, args); }
void def_forwarder(py::module_ &m, const char *name) {
    m.attr(name) = native.closure(name, {"msg", "*args"}, py::str(name), &forward_named);
}

void log_at(py::object level, py::object msg, py::tuple args) { forward("log", py::make_tuple(level), msg, args); }

void warn(py::object msg, py::tuple args) {
    py::object lg = logger();
    py::object logging = zc::import("logging");
    // The standard logger's `warn` emits its deprecation warning attributed to
    // the caller's frame; here that caller is this module, so issue the same
    // warning on its behalf and log through `warning`.
    if (py::type::of(lg).attr("warn").is(logging.attr("Logger").attr("warn"))) {
        zc::import("warnings").attr("warn_explicit")(
            "The 'warn' method is deprecated, use 'warning' instead", zc::import("builtins").attr("DeprecationWarning"),
            "zut_logging", 0, py::arg("module") = "zut_instr.zut_logging");
        forward("warning", py::tuple(), msg, args);
    } else {
        forward("warn", py::tuple(), msg, args);
    }
}

// setLevel(ZUT_LOGGING_LEVEL).  A name the logging library does not know is
// refused with a ValueError naming the variable, its value and the names the
// library accepts.
void set_level_from_setting(py::module_ &m, py::handle logging, py::handle level) {
    try {
        m.attr("setLevel")(level);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        py::object known = zc::getattr_or_none(logging, "_nameToLevel");  // the names setLevel takes
        py::object names = known.is_none() ? py::str("CRITICAL, FATAL, ERROR, WARN, WARNING, INFO, DEBUG, NOTSET")
                                           : py::str(", ").attr("join")(known);
        PyErr_Format(PyExc_ValueError, "ZUT_LOGGING_LEVEL=%R: expected a level name of the logging library: %S",
                     level.ptr(), names.ptr());
        throw py::error_already_set();
    }
}

}  // namespace

ZUT_MODULE(zut_logging, m) {
    g_dict = zc::kept_module_dict(m);

    py::object logging = zc::import("logging");
    m.attr("logging") = logging;
    py::object zut_config = zc::import_sibling("zut_config");
    m.attr("zut_config") = zut_config;
    m.attr("logger") = logging.attr("getLogger")(m.attr("__name__"));

    m.def("setLevel", [](py::object level) { logger().attr("setLevel")(level); }, py::arg("level"));
    m.attr("log") = native("log", {"level", "msg", "*args"}, &log_at);
    def_forwarder(m, "debug");
    def_forwarder(m, "info");
    m.attr("warn") = native("warn", {"msg", "*args"}, &warn);
    for (const char *name : {"warning", "error", "fatal", "critical"}) def_forwarder(m, name);

    if (zc::truth(zut_config.attr("ZUT_DEBUG"))) {
        m.attr("setLevel")(logging.attr("DEBUG"));
    } else {
        py::object level = zut_config.attr("ZUT_LOGGING_LEVEL");
        if (zc::truth(level)) set_level_from_setting(m, logging, level);
    }

    py::object info = m.attr("info");
    info("!zut_instr configuration:");
    for (auto name : zut_config.attr("ZUT_INSTR_CONFIG_VARS")) {
        py::str text = py::str(zut_config.attr(name));
        info(py::str("  ") + py::str(name) + py::str("=") + text);
    }
}
