// wrap, wrap_op, wrap_call and monitor_call: recording wrappers whose hooks
// are the caller's Python callables (specs of zc::wrap's hook adapter).
#include "../tape.hpp"

#include "record/state.hpp"
#include "wrap/py_hooks.hpp"
#include "wrap/recorded_call.hpp"

namespace tape {

namespace {
namespace rec = zc::record;
namespace wr = zc::wrap;

using wr::hook;

// None means a guard depth of 1, the same as the declared default; depth=3 gives 3, and a value
// that does not convert to an integer throws.
long depth_of(py::handle depth) { return depth.is_none() ? 1 : depth.cast<long>(); }

// Gathers the hooks into one heap-allocated spec and gives it away to wr::install, so spec must
// not be touched after the move.
void wrap(py::handle mod, py::handle f, py::handle action, py::handle mkargdic, py::handle mkargs, py::handle mkret,
          py::handle ensure, py::handle onexception, py::handle argnames, py::handle depth) {
    auto spec = std::make_unique<wr::HookSpec>();
    spec->action = hook(action);
    spec->mkargdic = hook(mkargdic, true);
    spec->mkargs = hook(mkargs);
    spec->mkret = hook(mkret);
    spec->ensure_hook = hook(ensure);
    spec->onexception = hook(onexception);
    // The parameter is a handle without ownership; borrowing takes a reference so that the names
    // outlive this call. None is stored as None.
    spec->names = py::reinterpret_borrow<py::object>(argnames);
    spec->guard_depth = depth_of(depth);
    wr::install(mod, f, std::move(spec));
}

void wrap_op(py::handle mod, py::handle f, py::handle tapename, py::handle onexception, py::handle argnames,
             py::handle check_args, py::handle mkargdic, py::handle mkret) {
    wr::wrap_op(mod, f, tapename, onexception, argnames, check_args, mkargdic, mkret);
}

void wrap_call(py::handle mod, py::object func_name, py::object ics, py::object ios, py::handle mkics, py::handle mkios,
               py::handle mkocs, py::handle mkoos, py::handle mkargdic, py::handle mkerr, py::handle mkargs,
               py::handle mkret, py::handle argnames, py::handle default_value, py::handle use_name,
               py::handle tapename, py::handle depth) {
    auto spec = std::make_unique<wr::CallHookSpec>();
    spec->func_name = func_name;
    // Without a tapename the record name is func_name itself, so wrap_call(mod, "f") uses "f" for
    // both.
    spec->tapename = tapename.is_none() ? func_name : py::reinterpret_borrow<py::object>(tapename);
    // Any false value, such as None or an empty tuple, is replaced by a fresh list, so the spec
    // holds a container even when the caller named no inputs.
    spec->ics = zc::truth(ics) ? ics : py::list();
    spec->ios = zc::truth(ios) ? ios : py::list();
    spec->mkics = hook(mkics, true);
    spec->mkios = hook(mkios, true);
    spec->mkocs = hook(mkocs, true);
    spec->mkoos = hook(mkoos, true);
    spec->mkerr = hook(mkerr, true);
    spec->default_value = py::reinterpret_borrow<py::object>(default_value);
    // Kept as the Python object; its truth is not tested here.
    spec->use_name = py::reinterpret_borrow<py::object>(use_name);
    spec->mkargdic = hook(mkargdic, true);
    spec->mkargs = hook(mkargs);
    spec->mkret = hook(mkret);
    spec->names = py::reinterpret_borrow<py::object>(argnames);
    spec->guard_depth = depth_of(depth);
    wr::wrap_call(mod, std::move(spec));
}

// Names all the arguments in argdic order: {"a": 1, "b": 2} gives ["a", "b"]. The second
// parameter, ios, is part of the hook's signature but is not used.
py::object argument_names(py::handle argdic, py::handle) { return py::list(zc::attr_of(argdic, "keys")()); }

// A wrap_call with just the mkios hook set, so the other options keep their declared defaults.
void monitor_call(py::handle mod, py::handle func_name) {
    py::object mkios = native("monitor_call.<locals>.mkios", {"argdic", "ios"}, &argument_names);
    // Looked up among the module globals at call time, so a wrap_call rebound from Python is the
    // one used.
    rec::global_object(zc::interned("wrap_call"))(mod, func_name, py::arg("mkios") = mkios);
}
}  // namespace

// wrap and wrap_call accept `prop` for their callers; what is wrapped
// follows from the attribute itself.
void register_wrap(py::module_ &m) {
    m.attr("orig_func_attr_name") = "__orig__func__";
    // The names must stay in the order of the C++ parameters, since nearly all of those are
    // handles and a swap would still compile. The "~prop" entry is the exception: it has no C++
    // counterpart, here or in wrap_call.
    native.def(m, "wrap",
               {"mod", "f", "action=None", "mkargdic=None", "mkargs=None", "mkret=None", "ensure=None",
                "onexception=None", "argnames=None", "~prop=False", "depth=1"},
               &wrap);
}

void register_wrap_call(py::module_ &m) {
    native.def(m, "wrap_op",
               {"mod", "f", "tapename=None", "onexception=None", "argnames=None", "check_args=None", "mkargdic=None",
                "mkret=None"},
               &wrap_op);
    native.def(m, "wrap_call",
               {"mod", "func_name", "ics=None", "ios=None", "mkics=None", "mkios=None", "mkocs=None", "mkoos=None",
                "mkargdic=None", "mkerr=None", "mkargs=None", "mkret=None", "argnames=None", "default_value=None",
                "use_name=True", "~prop=False", "tapename=None", "depth=1"},
               &wrap_call);
    native.def(m, "monitor_call", {"mod", "func_name"}, &monitor_call);
}

}  // namespace tape
