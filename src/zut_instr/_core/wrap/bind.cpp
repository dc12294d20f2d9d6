// Argument binding (see bind.hpp): the arguments of one call under the callee's parameter
// names (bind_args), and the helpers the wrappers use with it.
//
// The parameter table of a callee's signature is taken from inspect.signature
// once and kept while what it was made from stays the same (a function's code,
// defaults, __signature__ and __wrapped__); binding then runs here, in the
// order Signature.bind gives.  Whenever the table does not fit the call, the
// real Signature.bind runs, so its TypeError texts are the interpreter's own.
#include "wrap/bind.hpp"

#include "record/state.hpp"
#include "weak_cache.hpp"

#include <cstring>
#include <utility>
#include <vector>

namespace zc {
namespace wrap {

namespace {

using record::global;

[[noreturn]] void rethrow() { throw py::error_already_set(); }
void set_item(PyObject *dict, PyObject *key, PyObject *value) {
    if (PyDict_SetItem(dict, key, value) < 0) rethrow();
}

PyObject *k_inspect() {
    static PyObject *k = interned("inspect");
    return k;
}

enum Kind { POSITIONAL_ONLY = 0, POSITIONAL_OR_KEYWORD = 1, VAR_POSITIONAL = 2, KEYWORD_ONLY = 3, VAR_KEYWORD = 4 };

// Caches, kept for the life of the process (never freed; each PyObject* below
// is a reference kept for the process):
//   g_func_cache:   function -> entry, for plain functions
//   g_method_cache: function -> entry, for methods bound to an instance
//   g_fixed_cache:  callable -> entry, for long-lived built-in callables
// An entry is a tuple (fingerprint, signature or None, table or None); a table
// is a tuple of (name, kind, has_default) and None means "no signature".
WeakCache *g_func_cache = nullptr;
WeakCache *g_method_cache = nullptr;
WeakCache *g_class_cache = nullptr;  // class -> ((tag, metaclass tag), fingerprint, entry)
PyObject *g_fixed_cache = nullptr;
PyObject *g_signature_cache = nullptr;  // id(Signature) -> entry, for callables carrying one
PyObject *g_bound_builtin_cache = nullptr;  // method table entry -> entry, for built-in methods of instances
PyObject *g_absent = nullptr;  // marks an attribute that was not there


// ------------------------------------------------------------ fingerprints

// What inspect.signature reads of a plain function, following __wrapped__
// (as it does) until __signature__ is found or there is no __wrapped__: each
// item is handed to `item` (borrowed).  False when the chain leaves plain
// functions (not cached then).
template <class F>
bool walk_fingerprint(PyObject *func, F &&item) {
    PyObject *f = func;
    for (int depth = 0; depth < 8; ++depth) {
        if (!PyFunction_Check(f)) return false;
        PyFunctionObject *fo = reinterpret_cast<PyFunctionObject *>(f);
        PyObject *sig = nullptr, *wrapped = nullptr;
        if (fo->func_dict) {
            static PyObject *k_sig = interned("__signature__"), *k_wrapped = interned("__wrapped__");
            sig = PyDict_GetItemWithError(fo->func_dict, k_sig);
            if (!sig && PyErr_Occurred()) rethrow();
            wrapped = PyDict_GetItemWithError(fo->func_dict, k_wrapped);
            if (!wrapped && PyErr_Occurred()) rethrow();
        }
        auto or_absent = [](PyObject *p) { return p ? p : g_absent; };
        // A wrapped function's own items follow in the next round, so the
        // fingerprint holds no function (a class cache must not keep one, and
        // with it its class, alive).
        for (PyObject *p : {or_absent(fo->func_code), or_absent(fo->func_defaults), or_absent(fo->func_kwdefaults),
                            or_absent(sig), wrapped ? Py_True : g_absent})
            item(p);
        // __kwdefaults__ is a dict that may be changed in place; its size
        // (a small int, compared by identity) tells a removed default.
        if (fo->func_kwdefaults && PyDict_Check(fo->func_kwdefaults)) {
            py::object size = steal(PyLong_FromSsize_t(PyDict_GET_SIZE(fo->func_kwdefaults)));
            item(size.ptr());
        }
        if (sig || !wrapped) return true;
        f = wrapped;
    }
    return false;
}

// The fingerprint as a tuple, or null.
py::object fingerprint(PyObject *func) {
    py::list parts;
    if (!walk_fingerprint(func, [&](PyObject *p) { parts.append(py::handle(p)); })) return py::object();
    return py::tuple(parts);
}

// Whether `func` still has the fingerprint `fp` (compared item by item, by
// identity), without building it.
bool has_fingerprint(PyObject *func, PyObject *fp) {
    Py_ssize_t i = 0, n = PyTuple_GET_SIZE(fp);
    bool same = true;
    bool cached = walk_fingerprint(func, [&](PyObject *p) {
        if (i >= n || PyTuple_GET_ITEM(fp, i) != p) same = false;
        ++i;
    });
    return cached && same && i == n;
}

// Compares two fingerprints item by item, by identity.
bool same(PyObject *a, PyObject *b) {
    if (PyTuple_GET_SIZE(a) != PyTuple_GET_SIZE(b)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(a); ++i)
        if (PyTuple_GET_ITEM(a, i) != PyTuple_GET_ITEM(b, i)) return false;
    return true;
}

// ------------------------------------------------------------ tables

// (fingerprint, signature, table) for a Signature object.
py::object entry_from_signature(PyObject *sig, PyObject *fp) {
    py::object params = steal(PyObject_GetAttrString(sig, "parameters"));
    py::object values = steal(PyObject_CallMethod(params.ptr(), "values", nullptr));
    py::object empty = steal(PyObject_GetAttrString(global(k_inspect()), "_empty"));
    py::list table;
    py::object it = steal(PyObject_GetIter(values.ptr()));
    while (PyObject *p = PyIter_Next(it.ptr())) {
        py::object param = steal(p);
        py::object name = steal(PyObject_GetAttrString(p, "name"));
        py::object kind = steal(PyObject_GetAttrString(p, "kind"));
        py::object dflt = steal(PyObject_GetAttrString(p, "default"));
        long k = PyLong_AsLong(kind.ptr());
        if (k == -1 && PyErr_Occurred()) rethrow();
        table.append(py::make_tuple(name, py::int_(k), py::bool_(dflt.ptr() != empty.ptr())));
    }
    if (PyErr_Occurred()) rethrow();
    return py::make_tuple(py::handle(fp), py::handle(sig), py::tuple(table));
}

// A signature lookup of a callable that fails with ValueError or TypeError
// (no signature, or a __signature__ that is not one or raises) means "no
// signature"; the TypeError of a callee that is not callable stays.
bool no_signature_error(PyObject *func) {
    if (PyErr_ExceptionMatches(PyExc_ValueError)) return true;
    return PyErr_ExceptionMatches(PyExc_TypeError) && PyCallable_Check(func);
}

// (fingerprint, signature or None, table or None) for a callable, from
// inspect.signature; None, None when it has no signature.
py::object make_entry(PyObject *func, PyObject *fp) {
    PyObject *sig = PyObject_CallMethod(global(k_inspect()), "signature", "O", func);
    if (!sig) {
        if (!no_signature_error(func)) rethrow();
        PyErr_Clear();
        return py::make_tuple(py::handle(fp), py::none(), py::none());
    }
    py::object s = steal(sig);
    return entry_from_signature(sig, fp);
}

// A callable that carries its own Signature in __signature__ (the package's
// wrappers, callables made by decorators) has exactly that signature, as
// inspect.signature returns it.  Tables are kept per Signature object; the
// entry holds the object, so its identity is not reused while it is kept.
py::object entry_for_own_signature(PyObject *func) {
    static PyObject *k_signature = interned("__signature__");
    PyObject *sig = PyObject_GetAttr(func, k_signature);
    if (!sig) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return py::object();
        }
        if (!no_signature_error(func)) rethrow();
        PyErr_Clear();
        return py::make_tuple(py::none(), py::none(), py::none());
    }
    py::object s = steal(sig);
    py::object cls = steal(PyObject_GetAttrString(global(k_inspect()), "Signature"));
    int is_sig = PyObject_IsInstance(sig, cls.ptr());
    if (is_sig < 0) rethrow();
    if (!is_sig) return py::object();
    py::object key = steal(PyLong_FromVoidPtr(sig));
    PyObject *entry = PyDict_GetItemWithError(g_signature_cache, key.ptr());
    if (!entry && PyErr_Occurred()) rethrow();
    if (entry) return borrow(entry);
    if (PyDict_GET_SIZE(g_signature_cache) >= 1024) PyDict_Clear(g_signature_cache);
    py::object fresh = entry_from_signature(sig, Py_None);
    set_item(g_signature_cache, key.ptr(), fresh.ptr());
    return fresh;
}

// A function-keyed cache lookup; fills it on a miss.
py::object cached_for_function(WeakCache *cache, PyObject *key_func, PyObject *callable) {
    PyObject *entry = cache->get(key_func);
    if (entry && has_fingerprint(key_func, PyTuple_GET_ITEM(entry, 0))) return borrow(entry);
    py::object fp = fingerprint(key_func);
    if (!fp) return make_entry(callable, Py_None);
    py::object fresh = make_entry(callable, fp.ptr());
    cache->set(key_func, fresh.ptr());
    return fresh;
}

// ------------------------------------------------------------ classes

// What inspect.signature reads of a class beyond its own attributes and its
// metaclass's (which their version tags cover): the functions that __init__,
// __new__ and the metaclass's __call__ resolve to, which can change in place.
// Null when one of them cannot be followed.
py::object class_fingerprint(PyTypeObject *t) {
    static PyObject *k_init = interned("__init__"), *k_new = interned("__new__"), *k_call = interned("__call__"),
                    *k_func = interned("__func__");
    py::list parts;
    for (PyObject *name : {k_init, k_new, k_call}) {
        // The metaclass is read when its __call__ is wanted: the attribute
        // reads before it run code, which may give the class another one.
        PyTypeObject *type = name == k_call ? Py_TYPE(t) : t;
        PyObject *v = _PyType_Lookup(type, name);  // borrowed; sets no error
        if (!v) {
            parts.append(py::handle(g_absent));
            continue;
        }
        py::object target = borrow(v);
        if (!PyFunction_Check(v) && has_attr(v, k_func)) target = steal(PyObject_GetAttr(v, k_func));
        PyObject *tp = target.ptr();
        if (PyFunction_Check(tp)) {
            py::object fp = fingerprint(tp);
            if (!fp) return py::object();
            for (auto item : fp) parts.append(item);  // compared item by item
        } else if (PyCFunction_Check(tp) || Py_TYPE(tp) == &PyWrapperDescr_Type || Py_TYPE(tp) == &PyMethodDescr_Type) {
            parts.append(py::handle(Py_None));  // built-in: fixed, and which one it is is the class's own state
        } else {
            return py::object();  // some other callable: it may change without the class
        }
    }
    return py::tuple(parts);
}

bool tagged(PyTypeObject *t) { return PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG); }

// A class's entry, kept while the class and its metaclass are unmodified
// (their version tags, which the interpreter renews on every change to them
// or their bases and never gives to another class) and the functions it
// resolves to are unchanged.  Entries go with their class.
py::object cached_for_class(PyTypeObject *t) {
    PyObject *cls = reinterpret_cast<PyObject *>(t);
    py::object fp = class_fingerprint(t);  // the lookups also give the classes their tags
    PyTypeObject *meta = Py_TYPE(t);
    if (!fp || !tagged(t) || !tagged(meta)) return make_entry(cls, Py_None);
    py::object tags = py::make_tuple(py::int_(t->tp_version_tag), py::int_(meta->tp_version_tag));
    PyObject *found = g_class_cache->get(cls);
    if (found) {
        int same_tags = PyObject_RichCompareBool(PyTuple_GET_ITEM(found, 0), tags.ptr(), Py_EQ);
        if (same_tags < 0) rethrow();
        if (same_tags && same(PyTuple_GET_ITEM(found, 1), fp.ptr())) return borrow(PyTuple_GET_ITEM(found, 2));
    }
    py::object fresh = make_entry(cls, Py_None);
    if (tagged(t) && tagged(meta)) g_class_cache->set(cls, py::make_tuple(tags, fp, fresh).ptr());
    return fresh;
}

// Built-in callables that live as long as their module: plain built-in
// functions and numpy's universal functions.
bool long_lived(PyObject *func) {
    if (PyCFunction_Check(func)) {
        PyObject *self = PyCFunction_GET_SELF(func);
        return !self || PyModule_Check(self);
    }
    return strcmp(Py_TYPE(func)->tp_name, "numpy.ufunc") == 0;
}

py::object entry_for(PyObject *func) {
    if (PyFunction_Check(func)) return cached_for_function(g_func_cache, func, func);
    if (PyMethod_Check(func) && PyFunction_Check(PyMethod_GET_FUNCTION(func)))
        return cached_for_function(g_method_cache, PyMethod_GET_FUNCTION(func), func);
    if (PyType_Check(func)) return cached_for_class(reinterpret_cast<PyTypeObject *>(func));
    if (long_lived(func)) {
        PyObject *entry = PyDict_GetItemWithError(g_fixed_cache, func);
        if (!entry && PyErr_Occurred()) rethrow();
        if (entry) return borrow(entry);
        py::object fresh = make_entry(func, Py_None);
        set_item(g_fixed_cache, func, fresh.ptr());
        return fresh;
    }
    if (PyCFunction_Check(func) && PyCFunction_GET_SELF(func) != Py_None) {
        // A built-in method bound to an instance ([].append, arr.sum): its
        // signature comes from its method table entry's text signature, less
        // the bound argument, the same for every instance.  Entries live as
        // long as their extension module, which is never unloaded.
        py::object key = steal(PyLong_FromVoidPtr(reinterpret_cast<PyCFunctionObject *>(func)->m_ml));
        PyObject *entry = PyDict_GetItemWithError(g_bound_builtin_cache, key.ptr());
        if (!entry && PyErr_Occurred()) rethrow();
        if (entry) return borrow(entry);
        py::object fresh = make_entry(func, Py_None);
        set_item(g_bound_builtin_cache, key.ptr(), fresh.ptr());
        return fresh;
    }
    // A bound method's signature is its function's, less the first parameter;
    // a callable that is not callable must meet inspect's TypeError.
    if (!PyMethod_Check(func) && PyCallable_Check(func)) {
        py::object own = entry_for_own_signature(func);
        if (own) return own;
    }
    return make_entry(func, Py_None);
}

// ------------------------------------------------------------ binding

struct Call {
    PyObject *const *args;
    Py_ssize_t nargs;
    PyObject *kwnames;  // may be null
    Py_ssize_t nkw() const { return kwnames ? PyTuple_GET_SIZE(kwnames) : 0; }
    PyObject *kwname(Py_ssize_t j) const { return PyTuple_GET_ITEM(kwnames, j); }
    PyObject *kwvalue(Py_ssize_t j) const { return args[nargs + j]; }
    Py_ssize_t find(PyObject *name) const {
        for (Py_ssize_t j = 0; j < nkw(); ++j) {
            PyObject *k = kwname(j);
            if (k == name) return j;
            int eq = PyUnicode_Compare(k, name);
            if (eq == -1 && PyErr_Occurred()) rethrow();
            if (eq == 0) return j;
        }
        return -1;
    }
};

// Binds the call to a parameter table, with the var-positional values
// spread as "name#i".  Returns null when the call does not fit.
py::object bind_table(PyObject *table, const Call &c) {
    py::object out = steal(PyDict_New());
    const Py_ssize_t n = PyTuple_GET_SIZE(table);
    std::vector<char> used(static_cast<size_t>(c.nkw()), 0);
    auto name = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(PyTuple_GET_ITEM(table, i), 0); };
    auto kind = [&](Py_ssize_t i) { return PyLong_AsLong(PyTuple_GET_ITEM(PyTuple_GET_ITEM(table, i), 1)); };
    auto has_default = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(PyTuple_GET_ITEM(table, i), 2) == Py_True; };

    Py_ssize_t ip = 0, ia = 0;
    while (true) {
        if (ia == c.nargs) {
            if (ip == n) break;
            long k = kind(ip);
            if (k == VAR_POSITIONAL) {
                ++ip;
                break;
            }
            if (c.find(name(ip)) >= 0) {
                if (k == POSITIONAL_ONLY) return py::object();
                break;
            }
            if (k == VAR_KEYWORD || has_default(ip)) break;
            return py::object();
        }
        if (ip == n) return py::object();
        long k = kind(ip);
        PyObject *nm = name(ip++);
        if (k == VAR_KEYWORD || k == KEYWORD_ONLY) return py::object();
        if (k == VAR_POSITIONAL) {
            for (Py_ssize_t j = 0; ia < c.nargs; ++ia, ++j) {
                py::object key = steal(PyUnicode_FromFormat("%U#%zd", nm, j));
                set_item(out.ptr(), key.ptr(), c.args[ia]);
            }
            break;
        }
        if (k != POSITIONAL_ONLY && c.find(nm) >= 0) return py::object();
        set_item(out.ptr(), nm, c.args[ia++]);
    }
    PyObject *kwargs_name = nullptr;
    for (; ip < n; ++ip) {
        long k = kind(ip);
        if (k == VAR_KEYWORD) {
            kwargs_name = name(ip);
            continue;
        }
        if (k == VAR_POSITIONAL) continue;
        Py_ssize_t j = c.find(name(ip));
        if (j < 0) {
            if (!has_default(ip)) return py::object();
            continue;
        }
        if (k == POSITIONAL_ONLY) return py::object();
        used[static_cast<size_t>(j)] = 1;
        set_item(out.ptr(), name(ip), c.kwvalue(j));
    }
    py::object rest;
    for (Py_ssize_t j = 0; j < c.nkw(); ++j) {
        if (used[static_cast<size_t>(j)]) continue;
        if (!kwargs_name) return py::object();
        if (!rest) rest = steal(PyDict_New());
        set_item(rest.ptr(), c.kwname(j), c.kwvalue(j));
    }
    if (rest) set_item(out.ptr(), kwargs_name, rest.ptr());
    return out;
}

// The form for a callee without a signature: keywords first, in the order of
// the call, then the positional arguments under 0, 1, ...
py::object fallback(const Call &c) {
    py::object out = steal(PyDict_New());
    for (Py_ssize_t j = 0; j < c.nkw(); ++j) set_item(out.ptr(), c.kwname(j), c.kwvalue(j));
    for (Py_ssize_t i = 0; i < c.nargs; ++i) {
        py::object key = steal(PyLong_FromSsize_t(i));
        set_item(out.ptr(), key.ptr(), c.args[i]);
    }
    return out;
}


// Signature.bind itself: raises its TypeError when the call does not fit.
py::object bind_with_signature(PyObject *sig, const Call &c) {
    py::object args = steal(PyTuple_New(c.nargs));
    for (Py_ssize_t i = 0; i < c.nargs; ++i) PyTuple_SET_ITEM(args.ptr(), i, borrow(c.args[i]).release().ptr());
    py::object kwargs = steal(PyDict_New());
    for (Py_ssize_t j = 0; j < c.nkw(); ++j) set_item(kwargs.ptr(), c.kwname(j), c.kwvalue(j));
    py::object bind = steal(PyObject_GetAttrString(sig, "bind"));
    PyObject *ba = PyObject_Call(bind.ptr(), args.ptr(), kwargs.ptr());
    if (!ba) {
        if (PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyErr_Clear();
            return fallback(c);
        }
        rethrow();
    }
    py::object bound = steal(ba);
    py::object arguments = steal(PyObject_GetAttrString(ba, "arguments"));
    py::object plain = steal(PyDict_New());
    if (PyDict_Update(plain.ptr(), arguments.ptr()) < 0) rethrow();
    return expand_var_positional(plain, sig);
}

// Makes the caches at the first binding.
void init_caches() {
    if (g_func_cache) return;
    g_func_cache = new WeakCache();
    g_method_cache = new WeakCache();
    g_class_cache = new WeakCache();
    g_fixed_cache = PyDict_New();
    g_signature_cache = PyDict_New();
    g_bound_builtin_cache = PyDict_New();
    if (!g_fixed_cache || !g_signature_cache || !g_bound_builtin_cache) rethrow();
    g_absent = steal(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))).release().ptr();
}

py::object bind(PyObject *func, const Call &c) {
    init_caches();
    py::object entry = entry_for(func);
    PyObject *sig = PyTuple_GET_ITEM(entry.ptr(), 1);
    if (sig == Py_None) return fallback(c);
    py::object out = bind_table(PyTuple_GET_ITEM(entry.ptr(), 2), c);
    if (PyErr_Occurred()) rethrow();
    if (out) return out;
    return bind_with_signature(sig, c);
}

}  // namespace

py::object expand_var_positional(py::handle binding, py::handle sig) {
    py::object params = sig.attr("parameters");
    py::object var_positional = steal(PyObject_GetAttrString(global(k_inspect()), "Parameter")).attr("VAR_POSITIONAL");
    py::object out = steal(PyDict_New());
    for (auto item : binding.attr("items")()) {
        py::object name = item[py::int_(0)], value = item[py::int_(1)];
        py::object param = steal(PyObject_GetItem(params.ptr(), name.ptr()));
        py::object kind = param.attr("kind");
        int is_var = PyObject_RichCompareBool(kind.ptr(), var_positional.ptr(), Py_EQ);
        if (is_var < 0) rethrow();
        if (is_var && PyTuple_Check(value.ptr())) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(value.ptr()); ++i) {
                py::object key = steal(PyUnicode_FromFormat("%S#%zd", name.ptr(), i));
                set_item(out.ptr(), key.ptr(), PyTuple_GET_ITEM(value.ptr(), i));
            }
        } else {
            set_item(out.ptr(), name.ptr(), value.ptr());
        }
    }
    return out;
}

py::object split_args_kwargs(py::object argnames) {
    if (!truth(argnames)) return py::make_tuple(argnames, py::none(), py::none());
    py::list names;
    py::object var_positional = py::none(), var_keyword = py::none();
    for (auto entry : argnames) {
        py::object e = py::reinterpret_borrow<py::object>(entry);
        if (truth(e.attr("startswith")("**")))
            var_keyword = e[py::slice(2, {}, {})];
        else if (truth(e.attr("startswith")("*")))
            var_positional = e[py::slice(1, {}, {})];
        else
            names.append(e);
    }
    return py::make_tuple(names, var_positional, var_keyword);
}

namespace {
// Merges the entries of `add` into `argdic`: new keys at the end, existing
// keys keep their place.
void merge(py::handle argdic, py::dict add) {
    for (auto item : add) argdic[item.first] = item.second;
}
}  // namespace

py::object update_argdic(py::object argdic, py::object args_var, py::object kwargs_var) {
    if (truth(args_var)) {
        py::object seq = argdic[args_var];
        py::dict add;
        Py_ssize_t n = py::len(seq);
        for (Py_ssize_t i = 0; i < n; ++i)
            add[steal(PyUnicode_FromFormat("%S.%zd", args_var.ptr(), i))] = seq[py::int_(i)];
        merge(argdic, add);
    }
    if (truth(kwargs_var)) {
        py::object mapping = argdic[kwargs_var];
        py::dict add;
        for (auto item : mapping.attr("items")())
            add[steal(PyUnicode_FromFormat("%S.%S", kwargs_var.ptr(), py::object(item[py::int_(0)]).ptr()))] =
                item[py::int_(1)];
        merge(argdic, add);
    }
    return argdic;
}

py::object bind_args(py::handle func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return bind(func.ptr(), Call{args, nargs, kwnames});
}

py::object bind_refused(py::handle func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        bool &positional) {
    positional = false;
    Call c{args, nargs, kwnames};
    // Bound methods hand their instance on as the first argument.
    py::object target = borrow(func.ptr());
    std::vector<PyObject *> with_self;
    if (PyMethod_Check(func.ptr())) {
        target = borrow(PyMethod_GET_FUNCTION(func.ptr()));
        with_self.push_back(PyMethod_GET_SELF(func.ptr()));
        with_self.insert(with_self.end(), args, args + nargs + c.nkw());
        c = Call{with_self.data(), nargs + 1, kwnames};
    }
    PyObject *inner = PyObject_CallMethod(global(k_inspect()), "unwrap", "O", target.ptr());
    if (!inner) {
        absorb_exception();
    } else {
        py::object undecorated = steal(inner);
        if (undecorated.ptr() != target.ptr()) {
            try {
                return bind(undecorated.ptr(), c);
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_TypeError)) throw;
            }
        }
    }
    positional = true;
    return fallback(Call{args, nargs, kwnames});
}

namespace {
// Calls bind_fn(func, args, nargs, kwnames) with a tuple and a dict (either may
// be null) laid out in vectorcall form.
template <class F>
py::object with_flat_call(py::handle func, py::handle args, py::handle kwargs, F &&bind_fn) {
    std::vector<PyObject *> flat;
    Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args.ptr()) : 0;
    for (Py_ssize_t i = 0; i < nargs; ++i) flat.push_back(PyTuple_GET_ITEM(args.ptr(), i));
    // The keywords' names and values are held here: binding runs code (a
    // signature's lookup, Signature.bind) that could change the dict.
    py::object names, values;
    if (kwargs && PyDict_GET_SIZE(kwargs.ptr()) > 0) {
        names = steal(PyTuple_New(PyDict_GET_SIZE(kwargs.ptr())));
        values = steal(PyTuple_New(PyDict_GET_SIZE(kwargs.ptr())));
        Py_ssize_t pos = 0, j = 0;
        PyObject *k, *v;
        while (PyDict_Next(kwargs.ptr(), &pos, &k, &v)) {
            PyTuple_SET_ITEM(names.ptr(), j, borrow(k).release().ptr());
            PyTuple_SET_ITEM(values.ptr(), j++, borrow(v).release().ptr());
            flat.push_back(v);
        }
    }
    return bind_fn(func, flat.data(), nargs, names.ptr());
}
}  // namespace

py::object bind_args(py::handle func, py::handle args, py::handle kwargs) {
    return with_flat_call(func, args, kwargs, [](py::handle f, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
        return bind(f.ptr(), Call{a, n, kw});
    });
}

py::object bind_refused(py::handle func, py::handle args, py::handle kwargs, bool &positional) {
    return with_flat_call(func, args, kwargs, [&](py::handle f, PyObject *const *a, Py_ssize_t n, PyObject *kw) {
        return bind_refused(f, a, n, kw, positional);
    });
}

}  // namespace wrap
}  // namespace zc
