// zut_builtins: process guards for an instrumented run -- the run timeout and
// harness namespace, a socket that never serves or connects, and a directory
// walk that also sees the data directory.
#include "native.hpp"
#include "zut_core.hpp"

namespace py = pybind11;

namespace {

PyObject *g_dict = nullptr;  // the module's dict (kept for the process)
constexpr zc::Natives native{"zut_instr.zut_builtins"};

py::object global(const char *name) { return zc::global(g_dict, name); }

void print_to(const char *stream, py::object text) {
    zc::import("builtins").attr("print")(text, py::arg("file") = global("sys").attr(stream));
}

// ---- run timeout and harness namespace ----

py::object get_ipython(py::tuple, py::dict) { return global("tape").attr("dummy")("get_ipython()"); }

// The alarm's handler: exits with `exitcode`.
void exit_on_timeout(py::handle exitcode, py::handle, py::handle) {
    print_to("stderr", py::str("exit due to timeout!"));
    py::object builtins = zc::import("builtins");
    py::object exit = zc::getattr_or_none(builtins, "exit");
    if (exit.is_none()) exit = global("sys").attr("exit");
    exit(exitcode);
}

void ignore(py::handle) {}

void set_timeout(py::object timeout, py::object exitcode) {
    py::object handler = native.closure("signalHandler", {"signum", "frame"}, exitcode, &exit_on_timeout);
    py::object signal = global("signal");
    signal.attr("signal")(signal.attr("SIGALRM"), handler);
    signal.attr("alarm")(timeout);
}

void define_globals(py::object ctx) {
    py::object config = global("zut_config");
    py::object timeout = config.attr("ZUT_INSTR_TIMEOUT");
    if (zc::truth(timeout)) {
        print_to("stdout", py::str("set timeout: ") + py::str(timeout));
        global("set_timeout")(config.attr("ZUT_INSTR_TIMEOUT"), config.attr("ZUT_INSTR_TIMEOUT_EXITCODE"));
    }
    ctx["get_ipython"] = global("get_ipython");
    ctx["display"] = native("display", {"x", "/"}, &ignore);
}

// ---- socket and directory-walk patches ----

// Prints `msg` and raises Exception("<msg>: <args>, <kwargs>").
py::object exit_with(py::handle msg, const zc::CallArgs &call) {
    print_to("stderr", py::reinterpret_borrow<py::object>(msg));
    py::str text = py::str(msg) + py::str(": ") + py::str(call.pos()) + py::str(", ") + py::str(call.kwargs());
    PyErr_SetObject(PyExc_Exception, text.ptr());
    throw py::error_already_set();
}

py::object mk_exit(py::object msg) {
    // Set as a class attribute it binds like a method: args then start with the instance.
    return native.closure("mk_exit.<locals>.__exit__", {"*args", "**kwargs"}, msg, &exit_with);
}

// The walk of `dir`, then, for an absolute path, of that path under the data
// directory.  Each pass is started only when the previous one is exhausted.
struct Walk {
    py::object orig_func, dir;
    py::tuple rest;
    py::dict kw;
    int pass = 0;  // 0: not started, 1: first pass, 2: data-directory pass, 3: done
    py::object current;

    py::object next() {
        for (;;) {
            if (pass == 0) {
                py::object logging = global("logging");
                if (zc::debug_enabled(logging))
                    logging.attr("debug")(py::str("os_walk: ") + py::str(dir) + py::str(", ") +
                                          global("os").attr("getcwd")());
                current = zc::iter_of(orig_func(dir, *rest, **kw));
                pass = 1;
            }
            if (pass == 3) return py::object();
            if (py::object item = zc::next_of(current)) return item;
            if (pass == 1) {
                // Tested on the text itself: a name the file system gave as
                // surrogate escapes is no valid UTF-8.
                py::str text(dir);
                Py_ssize_t absolute = PyUnicode_Tailmatch(text.ptr(), py::str("/").ptr(), 0, PY_SSIZE_T_MAX, -1);
                if (absolute < 0) throw py::error_already_set();
                if (absolute) {
                    py::object csvdir = global("zut_config").attr("CONFIG")["csvdir"];
                    py::object prefixed = csvdir + text;
                    current = zc::iter_of(orig_func(prefixed, *rest, **kw));
                    pass = 2;
                    continue;
                }
            }
            // The walk ends after the data-directory pass (or after the first
            // pass for a relative path); repeating the first pass would hand
            // every entry of the given directory out twice.
            pass = 3;
            current = py::object();
        }
    }
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, orig_func, dir, rest, kw, current); }
};

py::object os_walk(py::tuple all, py::dict kwargs) {
    py::object dir;
    py::tuple rest;
    py::dict kw;
    for (auto item : kwargs) kw[item.first] = item.second;
    py::object orig_func = zc::leading_argument(all, kw, "orig_func", "os_walk");
    if (all.size() >= 2) {
        if (kw.contains("dir")) throw py::type_error("os_walk() got multiple values for argument 'dir'");
        dir = all[1];
        rest = all[py::slice(2, all.size(), 1)];
    } else {
        // the top directory by keyword: our own name for it, or the walk's own
        for (const char *key : {"dir", "top"}) {
            if (kw.contains(key)) {
                dir = kw[key];
                PyDict_DelItemString(kw.ptr(), key);
                break;
            }
        }
        if (!dir) throw py::type_error("os_walk() missing 1 required positional argument: 'dir'");
        rest = py::tuple();
    }
    return zc::lazy_iter(std::make_unique<Walk>(Walk{orig_func, dir, rest, kw, 0, py::object()}));
}

}  // namespace

ZUT_MODULE(zut_builtins, m) {
    g_dict = zc::kept_module_dict(m);
    for (const char *name : {"os", "sys", "socket", "signal"}) m.attr(name) = zc::import(name);
    m.attr("tape") = zc::import_sibling("tape");
    m.attr("zut_config") = zc::import_sibling("zut_config");
    m.attr("logging") = zc::import_sibling("zut_logging");

    native.def(m, "get_ipython", {"*args", "**kwargs"}, &get_ipython);
    m.def("set_timeout", &set_timeout, py::arg("timeout"), py::arg("exitcode") = 0);
    m.def("define_globals", &define_globals, py::arg("ctx"));
    m.def("mk_exit", &mk_exit, py::arg("msg"));

    py::object socket_cls = m.attr("socket").attr("socket");
    socket_cls.attr("listen") = m.attr("mk_exit")("exit due to socket.listen()");
    socket_cls.attr("connect") = m.attr("tape").attr("dummy")("socket.connect");

    native.def(m, "os_walk", {"*args", "**kwargs"}, &os_walk);
    m.attr("tape").attr("redefine")(m.attr("os"), "walk", m.attr("os_walk"));
}
