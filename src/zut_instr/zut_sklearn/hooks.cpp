// Fit method wrapping and the two roads that bring modules to it: the import
// action and the sweep of the loaded modules.
//
// Only learner classes are wrapped: a class met in a walk counts when its
// module name starts with one of the learner prefixes, or lies in the package
// of the module being walked (so a sweep with prefixes of the caller's choosing
// wraps that package's own classes).  Aliases of other libraries that a
// learner module holds (scipy.stats distributions, say) stay untouched.
//
// Neither road lets an odd module break an import: an entry that is not a
// module, or a module whose walk raises, is skipped with a debug line.
#include "sklearn.hpp"

namespace skl {

namespace {

using zc::is_exception;

void debug(const py::str &msg) {
    if (!zc::debug_enabled()) return;
    zc::attr_of(zc::import("zut_instr.zut_logging"), "debug")(msg);
}

void debug_skipped(py::handle name, py::handle why) {
    debug(py::str("zut_sklearn: skipped {!r}: {}").format(name, why));
}

py::object repr_of(py::handle o) { return zc::steal(PyObject_Repr(o.ptr())); }

// ---- learner classes

// The top-level package of a module ("sklearn" for "sklearn.linear_model"),
// or None when `module` is not a module with a text name.
py::object package_of(py::handle module) {
    if (!PyModule_Check(module.ptr())) return py::none();
    py::object name = zc::getattr_or_none(module, "__name__");
    if (!PyUnicode_Check(name.ptr())) return py::none();
    return zc::getitem(name.attr("partition")("."), 0);
}

// The learner prefixes, read at each use; one text is one prefix.
py::object learner_prefixes() { return zc::one_if_text(global("_prefix_list")); }

bool is_learner_class(py::handle klass, py::handle package) {
    py::object modname = zc::getattr_or_none(klass, "__module__");
    if (!PyUnicode_Check(modname.ptr())) return false;
    for (auto prefix : learner_prefixes())
        if (zc::truth(modname.attr("startswith")(prefix))) return true;
    if (package.is_none()) return false;
    return modname.equal(package) || zc::truth(modname.attr("startswith")(py::str(package) + py::str(".")));
}

// ---- conditional methods
//
// A method that a class offers only under a condition is held by a descriptor
// that answers on instances and raises AttributeError when the condition
// fails (scikit-learn's available_if).  Read through the class it is a plain
// function, so it is found and wrapped like any other; the class then holds a
// ConditionalMethod, which asks the original descriptor first and hands out
// the bound wrapper only when that answers.  hasattr() keeps its answer.

// The attribute as the class stores it, when that is a descriptor other than
// a plain function or static method; null otherwise.
py::object conditional_descriptor(py::handle klass, py::handle fname) {
    py::object raw;
    try {
        raw = global("inspect").attr("getattr_static")(klass, fname);
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        return py::object();
    }
    if (PyFunction_Check(raw.ptr()) || PyObject_TypeCheck(raw.ptr(), &PyStaticMethod_Type)) return py::object();
    if (!Py_TYPE(raw.ptr())->tp_descr_get) return py::object();
    return raw;
}

// Puts the wrapper that the class now holds under `fname` behind the
// original descriptor's condition.
void keep_condition(py::handle klass, py::handle fname, py::handle descriptor) {
    py::object ns = zc::attr_of(klass, "__dict__");
    py::object wrapper = zc::get_or_none(ns, fname);
    if (!zc::is_function(wrapper) || !zc::has_attr(wrapper, "__orig__registered__")) return;
    py::object guard = global("ConditionalMethod")(descriptor, wrapper);
    if (PyObject_SetAttr(klass.ptr(), fname.ptr(), guard.ptr()) < 0) throw py::error_already_set();
}

py::object descr_get(py::handle descr, py::handle obj, py::handle owner) {
    descrgetfunc get = Py_TYPE(descr.ptr())->tp_descr_get;
    if (!get) return py::reinterpret_borrow<py::object>(descr);
    return zc::steal(get(descr.ptr(), obj.ptr(), owner.ptr()));
}

py::object conditional_get(py::object self, py::object obj, py::object owner) {
    py::object method = zc::attr_of(self, "method");
    if (obj.is_none()) return descr_get(method, py::handle(), owner);
    descr_get(zc::attr_of(self, "descriptor"), obj, owner);  // raises when the condition fails
    return descr_get(method, obj, owner);
}

py::object conditional_init(py::object self, py::object descriptor, py::object method) {
    self.attr("descriptor") = descriptor;
    self.attr("method") = method;
    return py::none();
}

}  // namespace

void bind_hooks(py::module_ &m) {
    py::dict ns;
    native.def(ns, "ConditionalMethod.__init__", {"self", "descriptor", "method"}, &conditional_init);
    native.def(ns, "ConditionalMethod.__get__", {"self", "obj", "owner=None"}, &conditional_get);
    py::object cls = zc::make_class("ConditionalMethod", "zut_instr.zut_sklearn", py::make_tuple(), ns);
    m.attr("ConditionalMethod") = cls;
}

// ---- the three roads

void wrap_fit(py::object module) {
    py::list names;
    for (const char *n : {"fit", "transform", "fit_transform"}) names.append(py::str(n));
    py::object package = package_of(module);
    py::object pairs = global("find_func")(module, names, global("_hooked_modules"));
    for (auto pair : pairs) {
        py::object klass = pair[py::int_(0)], fname = pair[py::int_(1)];
        if (!is_learner_class(klass, package)) continue;
        py::object descriptor = conditional_descriptor(klass, fname);
        py::object wrap_pd_call = global("zut_pandas").attr("wrap_pd_call");
        if (fname.equal(py::str("fit")) || fname.equal(py::str("transform")))
            wrap_pd_call(klass, fname);
        else
            wrap_pd_call(klass, fname, py::arg("depth") = 0);
        if (descriptor) keep_condition(klass, fname, descriptor);
    }
}

// The import hook hands over whatever an import returned: anything that goes
// wrong here is logged, and the import goes on with `m` itself.
py::object import_action(py::object m) {
    try {
        py::object prefixes = zc::iter_of(learner_prefixes());
        while (py::object prefix = zc::next_of(prefixes)) {
            if (!PyModule_Check(m.ptr())) {
                debug_skipped(m, py::str("not a module"));
                break;
            }
            py::object name = zc::attr_of(m, "__name__");
            if (zc::truth(name.attr("startswith")(prefix))) global("wrap_fit")(m);
        }
    } catch (py::error_already_set &e) {
        if (!is_exception(e)) throw;
        debug_skipped(m, repr_of(e.value()));
    }
    return m;
}

void add_fit_targets(py::object prefix_list) {
    // One text is one prefix, not a collection of one-letter prefixes.
    prefix_list = zc::one_if_text(prefix_list);
    // A copy, which holds every name and module while they are wrapped:
    // wrapping runs code that may import modules or take them out.
    py::dict snapshot = zc::steal(PyDict_Copy(py::dict(global("sys").attr("modules")).ptr()));
    for (auto item : snapshot) {
        py::handle name = item.first, mod = item.second;
        if (!PyUnicode_Check(name.ptr())) {
            debug_skipped(name, py::str("not a module name"));
            continue;
        }
        for (auto prefix : prefix_list) {
            if (!zc::truth(name.attr("startswith")(prefix))) continue;
            if (!PyModule_Check(mod.ptr())) {
                debug_skipped(name, py::str("not a module"));
                break;
            }
            try {
                global("wrap_fit")(mod);
            } catch (py::error_already_set &e) {
                if (e.matches(PyExc_NameError)) continue;
                if (!is_exception(e)) throw;
                debug_skipped(name, repr_of(e.value()));
                break;
            }
        }
    }
}

}  // namespace skl
