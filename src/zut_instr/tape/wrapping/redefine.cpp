// redefine, try_one and ignore_onexception: thin redefinition wrappers that
// hand the unpatched callable to a replacement function; and the
// redefinition of process start and fork.
#include <memory>

#include "wrap_common.hpp"

#include "record/exceptions.hpp"
#include "record/guard.hpp"
#include "record/outputs.hpp"
#include "record/state.hpp"
#include "wrap/util.hpp"

namespace tape {

namespace {

using zc::CallArgs;
namespace rec = zc::record;

// The payload of a redefinition: calls func(orig, *args, **kwargs) as one
// recorded step, or orig itself while recording is under way (unless
// ignore_depth).
struct Redefined {
    enum class Mode { call, getter, setter };
    py::object orig_func;  // for a getter or setter, the property
    py::object func;
    bool ignore_depth = false;
    Mode mode = Mode::call;

    PyObject *call(PyObject *, const CallArgs &ca) {
        py::object orig = orig_func;
        if (mode != Mode::call) {
            PyObject *accessor = PyObject_GetAttrString(orig_func.ptr(), mode == Mode::getter ? "fget" : "fset");
            if (!accessor) return nullptr;
            orig = py::reinterpret_steal<py::object>(accessor);
        }
        return run(orig.ptr(), ca);
    }

    PyObject *run(PyObject *orig, const CallArgs &ca) {
        if (ignore_depth) return ca.forward_with_first(func.ptr(), orig);
        long d;
        try {
            if (rec::displaying()) return ca.forward(orig);
            d = rec::depth();
            if (d > 0) return ca.forward(orig);
            rec::set_depth(d + 1);
        } catch (abi::__forced_unwind &) {
            zc::thread_exit_caught();
        } catch (...) {
            zc::set_error_from_current_exception();
            return nullptr;
        }
        PyObject *res = ca.forward_with_first(func.ptr(), orig);
        // The counter steps and the guard drops whether the replacement returned or raised.
        PyObject *t, *v, *tb;
        PyErr_Fetch(&t, &v, &tb);
        bool ok = true;
        try {
            rec::incr_counter();
        } catch (abi::__forced_unwind &) {
            zc::thread_exit_caught();
        } catch (...) {
            ok = false;
            Py_XDECREF(res);
            Py_XDECREF(t);
            Py_XDECREF(v);
            Py_XDECREF(tb);
            res = nullptr;
            zc::set_error_from_current_exception();
        }
        rec::lower_depth(1);
        if (ok) PyErr_Restore(t, v, tb);
        return res;
    }

    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, orig_func, func); }
};

py::object redefined(const Redefined &r, Redefined::Mode mode, const char *qualname) {
    auto p = std::make_unique<Redefined>(r);
    p->mode = mode;
    return zc::make_function(std::move(p), qualname, tw::kModule);
}

// The composite of try_one: the alternatives in turn, each failure dumped,
// the last one raised again when none succeeds.
struct Alternatives {
    py::object alternatives;  // a tuple

    PyObject *call(PyObject *, const CallArgs &ca) {
        return zc::boundary([&]() -> py::object {
            if (ca.nargs() < 1)
                throw py::type_error("composite_func() missing 1 required positional argument: 'orig_func'");
            PyObject *orig = ca.arg(0);
            CallArgs rest = ca.tail();
            std::unique_ptr<py::error_already_set> last;
            for (auto f : alternatives) {
                PyObject *r = rest.forward_with_first(f.ptr(), orig);
                if (r) return py::reinterpret_steal<py::object>(r);
                py::error_already_set e;
                if (!e.matches(PyExc_Exception)) throw e;
                rec::dump_exception(e, "composite_func");
                last.reset(new py::error_already_set(std::move(e)));
            }
            if (!last) throw py::type_error("exceptions must derive from BaseException");
            throw *last;
        });
    }
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, alternatives); }
};

py::object try_one_of(py::tuple funcs) {
    return zc::make_function(std::make_unique<Alternatives>(Alternatives{funcs}), "try_one.<locals>.composite_func",
                             tw::kModule);
}

py::object try_one(py::tuple funcs) { return try_one_of(funcs); }

// The replacement of ignore_onexception: orig(*args, **kwargs), or retval when it raises an Exception.
py::object or_retval(py::handle retval, const CallArgs &ca) {
    if (ca.nargs() < 1) throw py::type_error("func() missing 1 required positional argument: 'orig_func'");
    PyObject *r = ca.tail().forward(ca.arg(0));
    if (r) return py::reinterpret_steal<py::object>(r);
    zc::absorb_exception();
    return py::reinterpret_borrow<py::object>(retval);
}

void redefine(py::handle mod, py::handle name, py::object func, py::handle prop, py::handle ignore_depth) {
    redefine_impl(mod, name, func, zc::truth(prop), zc::truth(ignore_depth));
}

void ignore_onexception(py::handle mod, py::object names, py::handle retval) {
    py::object func = native.closure("ignore_onexception.<locals>.func", {"orig_func", "*args", "**kwargs"}, retval,
                                     &or_retval);
    if (PyUnicode_Check(names.ptr())) names = py::make_tuple(names);
    for (auto name : names) redefine_impl(mod, name, func, false, false);
}

// The stand-in until the column registry is built: it only starts the
// process.  The registry's own mp_process_start, which writes the registry
// file first, replaces it.
py::object start_only(const CallArgs &ca) {
    if (ca.nargs() < 1) throw py::type_error("mp_process_start() missing 1 required positional argument: 'orig_func'");
    return zc::steal(ca.tail().forward(ca.arg(0)));
}

}  // namespace

void redefine_impl(py::handle mod, py::handle name, py::object func, bool prop, bool ignore_depth) {
    Redefined r;
    r.orig_func = py::getattr(mod, name);
    PyTypeObject *ft = Py_TYPE(func.ptr());
    if (ft == &PyList_Type || ft == &PySet_Type || ft == &PyTuple_Type) func = try_one_of(py::tuple(func));
    r.func = func;
    r.ignore_depth = ignore_depth;

    using Mode = Redefined::Mode;
    py::object chosen;
    if (prop) {
        chosen = zc::wrap::property(redefined(r, Mode::call, "redefine.<locals>.new_func"));
    } else if (Py_TYPE(r.orig_func.ptr()) == &PyProperty_Type) {
        chosen = zc::wrap::property(redefined(r, Mode::getter, "redefine.<locals>.new_func_getter"),
                                    redefined(r, Mode::setter, "redefine.<locals>.new_func_setter"));
    } else {
        // It stands for the callable it replaces: help() shows that one's
        // documentation, inspect.signature() its signature.  (A property
        // made here keeps none of its own.)
        chosen = redefined(r, Mode::call, "redefine.<locals>.new_func");
        zc::wrap::stand_for(chosen, r.orig_func);
    }
    zc::wrap::install(mod, name, chosen);
}

void register_redefine(py::module_ &m) {
    native.def(m, "try_one", {"*funcs"}, &try_one);
    native.def(m, "redefine", {"mod", "name", "func", "prop=False", "ignore_depth=False"}, &redefine);
    native.def(m, "ignore_onexception", {"mod", "names", "retval=None"}, &ignore_onexception);
}

// Process start and fork write the column registry for the child first.
void register_process_start(py::module_ &m) {
    py::object mp = zc::import("multiprocessing");
    if (!zc::has_attr(m, "mp")) m.attr("mp") = mp;
    if (!zc::has_attr(m, "mp_process_start"))
        m.attr("mp_process_start") = native("mp_process_start", {"orig_func", "*args", "**kwargs"}, &start_only);
    py::object start = m.attr("mp_process_start");
    redefine_impl(mp.attr("Process"), py::str("start"), start, false, false);
    redefine_impl(zc::import("os"), py::str("fork"), start, false, false);
}

}  // namespace tape
