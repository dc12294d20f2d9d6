// The call hook: one call of the script, served by a registered replacement,
// answered by a substitute for mock arguments, or made and written around.
#include "hooks.hpp"

namespace tape {
namespace hk {
namespace {

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

bool any_mock(const py::tuple &args, const py::dict &kwargs) {
    for (py::handle a : args)
        if (check_mock(a)) return true;
    for (auto item : kwargs)
        if (check_mock(item.second)) return true;
    return false;
}

py::object registry(const char *name) { return g("tape_func").attr(name); }

// The callee and the script's own arguments: f is the first positional
// argument, or the keyword f when no positional argument is given; a keyword
// f beside a positional callee belongs to the script's call.
void split_callee(py::tuple args, py::dict kwargs, py::object &f, py::tuple &rest, py::dict &kw) {
    kw = py::dict();
    for (auto item : kwargs) kw[item.first] = item.second;
    if (args.size() > 0) {
        f = args[0];
        rest = py::tuple(args[py::slice(1, args.size(), 1)]);
    } else if (kw.contains("f")) {
        f = kw["f"];
        PyDict_DelItemString(kw.ptr(), "f");
        rest = py::tuple();
    } else {
        raise(PyExc_TypeError, "zut_call() missing 1 required positional argument: 'f'");
    }
}

}  // namespace

py::object inner_call(py::object f, py::tuple args, py::dict kwargs) {
    std::string fname = g("default_name")(f).cast<std::string>();
    std::string name = g("shortname")(py::str(fname)).cast<std::string>();
    if (has_output())
        write_line("_zut_call: " + name + ":" + text(f) + " " + text(args) + " " + text(kwargs));

    py::object functions = registry("functions");
    if (truth(functions.attr("is_target")(py::str(name))))
        return functions.attr("call")(py::str(name), *args, **kwargs);

    if (any_mock(args, kwargs) && !starts_with(fname, "__main__.") && !starts_with(fname, "zut_instr")) {
        py::object val = g("dummy")(py::str(fname))(*args, **kwargs);
        if (has_output()) write_line("made a mock call: " + text(val));
        return val;
    }
    if (check_mock(f)) return f(*args, **kwargs);

    py::object argdic = g("bind_args")(f, *args, **kwargs);
    if (has_output()) write_line("  argdic: " + text(argdic));
    try {
        return f(*args, **kwargs);
    } catch (py::error_already_set &e) {
        if (!is_exception(e) || !setting_true("ZUT_RECOVER_EXCEPTION")) throw;
        dump_exception(e, "_zut_call");
        py::object exc_functions = registry("functions_exc");
        if (truth(exc_functions.attr("is_target")(py::str(name))))
            return exc_functions.attr("call")(py::str(name), *args, **kwargs);
        throw;
    }
}

py::object outer_call(py::object f, py::tuple args, py::dict kwargs) {
    std::string head;
    if (has_output()) {
        head = "zut_call: " + text(f) + ":" + text(py::type::handle_of(f)) + " " + text(args) + " " + text(kwargs);
        write_line(head);
    }
    py::object res;
    try {
        res = inner_call(f, args, kwargs);
    } catch (py::error_already_set &e) {
        if (!is_exception(e) || !setting_true("ZUT_RECOVER_EXCEPTION")) throw;
        dump_exception(e, "zut_call");
        py::object exc = py::reinterpret_borrow<py::object>(e.value());
        res = substitute(f)(*args, **kwargs);
        if (debug_enabled()) debug("exception in zut_call: " + text(exc));
    }
    if (has_output()) write_line(head + " -> " + text(res) + ":" + text(py::type::handle_of(res)));
    return res;
}

}  // namespace hk

namespace {
// The hooks take the callee first, then the script call's own arguments.
template <py::object (*Body)(py::object, py::tuple, py::dict)>
py::object hook(py::tuple args, py::dict kwargs) {
    py::object f;
    py::tuple rest;
    py::dict kw;
    hk::split_callee(args, kwargs, f, rest, kw);
    return Body(f, rest, kw);
}
}  // namespace

void register_call_hook(py::module_ &m) {
    m.attr("tape_func") = zc::import_sibling("tape_func");
    native.def(m, "_zut_call", {"*args", "**kwargs"}, &hook<&hk::inner_call>);
    native.def(m, "zut_call", {"*args", "**kwargs"}, &hook<&hk::outer_call>);
}

}  // namespace tape
