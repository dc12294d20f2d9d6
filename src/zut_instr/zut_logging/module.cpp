// zut_logging: the package logger and its forwarding functions.
#include "zut_core.hpp"

namespace py = pybind11;

namespace {

PyObject *g_dict = nullptr;  // this module's dict (borrowed; modules live for the process)

py::object logger() { return zc::global(g_dict, "logger"); }

// logger.<method>(*leading, msg, *args), returning None.
void forward(const char *method, py::tuple leading, py::handle msg, py::args args) {
    py::list call_args;
    for (auto a : leading) call_args.append(a);
    call_args.append(msg);
    for (auto a : args) call_args.append(a);
    logger().attr(method)(*py::tuple(call_args));
}

void def_forwarder(py::module_ &m, const char *name) {
    m.def(
        name, [name](py::object msg, py::args args) { forward(name, py::tuple(), msg, args); }, py::arg("msg"));
}

void warn(py::object msg, py::args args) {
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

}  // namespace

ZUT_MODULE(zut_logging, m) {
    g_dict = m.attr("__dict__").ptr();

    py::object logging = zc::import("logging");
    m.attr("logging") = logging;
    py::object zut_config = zc::import_sibling("zut_config");
    m.attr("zut_config") = zut_config;
    m.attr("logger") = logging.attr("getLogger")(m.attr("__name__"));

    m.def("setLevel", [](py::object level) { logger().attr("setLevel")(level); }, py::arg("level"));
    m.def(
        "log", [](py::object level, py::object msg, py::args args) { forward("log", py::make_tuple(level), msg, args); },
        py::arg("level"), py::arg("msg"));
    def_forwarder(m, "debug");
    def_forwarder(m, "info");
    m.def("warn", &warn, py::arg("msg"));
    for (const char *name : {"warning", "error", "fatal", "critical"}) def_forwarder(m, name);

    if (PyObject_IsTrue(zut_config.attr("ZUT_DEBUG").ptr())) {
        m.attr("setLevel")(logging.attr("DEBUG"));
    } else {
        py::object level = zut_config.attr("ZUT_LOGGING_LEVEL");
        if (PyObject_IsTrue(level.ptr())) m.attr("setLevel")(level);
    }

    py::object info = m.attr("info");
    info("!zut_instr configuration:");
    for (auto name : zut_config.attr("ZUT_INSTR_CONFIG_VARS")) {
        py::str text = py::str(zut_config.attr(name));
        info(py::str("  ") + py::str(name) + py::str("=") + text);
    }
}
