// The native function-like callable type shared by every module.
#include "zut_core.hpp"

#include <structmember.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace zc {

namespace {

struct FnObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const PayloadOps *ops;  // with `payload`: what the callable runs and holds
    void *payload;          // owned; destroyed by fn_clear
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;
    PyObject *text_signature;
    PyObject *dict;
    PyObject *weakrefs;
    // Where it was first installed: a module or class and the attribute name
    // (null until remember_place); pickling refers to it by that place.
    PyObject *place_owner;
    PyObject *place_name;
};

PyTypeObject FnType;  // zero-initialised; filled in by ensure_ready()

PyObject *fn_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    FnObject *f = reinterpret_cast<FnObject *>(self);
    CallArgs ca{args, nargsf, kwnames};
    watch_thread_exit();
    if (Py_EnterRecursiveCall(" while calling a zut_instr function")) return nullptr;
    // Held for the call: a caller may call it through a borrowed reference
    // (a module attribute), and what it runs may rebind that attribute.
    Py_INCREF(self);
    PyObject *res;
    if (f->payload)
        res = f->ops->call(f->payload, self, ca);
    else  // the cycle collector destroyed its payload
        res = (PyErr_SetString(PyExc_SystemError, "zut function without a body"), nullptr);
    Py_LeaveRecursiveCall();
    Py_DECREF(self);
    return res;
}

int fn_traverse(PyObject *self, visitproc visit, void *arg) {
    FnObject *f = reinterpret_cast<FnObject *>(self);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->text_signature);
    Py_VISIT(f->dict);
    Py_VISIT(f->place_owner);
    Py_VISIT(f->place_name);
    if (f->payload) return f->ops->traverse(f->payload, visit, arg);
    return 0;
}

int fn_clear(PyObject *self) {
    FnObject *f = reinterpret_cast<FnObject *>(self);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->text_signature);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->place_owner);
    Py_CLEAR(f->place_name);
    if (void *payload = f->payload) {
        f->payload = nullptr;  // destroying it may run code that reaches this callable
        f->ops->destroy(payload);
    }
    return 0;
}

void fn_dealloc(PyObject *self) {
    FnObject *f = reinterpret_cast<FnObject *>(self);
    PyObject_GC_UnTrack(self);
    // Long chains (a wrapper of a wrapper of ...) are freed without deep C recursion.
    Py_TRASHCAN_BEGIN(self, fn_dealloc)
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    fn_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    PyObject_GC_Del(self);
    Py_TRASHCAN_END
}

PyObject *fn_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

PyObject *fn_repr(PyObject *self) {
    FnObject *f = reinterpret_cast<FnObject *>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

PyObject *get_name(PyObject *self, void *) {
    PyObject *v = reinterpret_cast<FnObject *>(self)->name;
    Py_INCREF(v);
    return v;
}
PyObject *get_qualname(PyObject *self, void *) {
    PyObject *v = reinterpret_cast<FnObject *>(self)->qualname;
    Py_INCREF(v);
    return v;
}

int set_text(PyObject **slot, PyObject *value, const char *what) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_INCREF(value);
    Py_SETREF(*slot, value);
    return 0;
}
int set_name(PyObject *self, PyObject *value, void *) {
    return set_text(&reinterpret_cast<FnObject *>(self)->name, value, "__name__");
}
int set_qualname(PyObject *self, PyObject *value, void *) {
    return set_text(&reinterpret_cast<FnObject *>(self)->qualname, value, "__qualname__");
}

PyObject *get_text_signature(PyObject *self, void *) {
    PyObject *v = reinterpret_cast<FnObject *>(self)->text_signature;
    if (!v) return PyUnicode_FromString("(*args, **kwargs)");
    Py_INCREF(v);
    return v;
}
int set_text_signature(PyObject *self, PyObject *value, void *) {
    Py_XINCREF(value);
    Py_XSETREF(reinterpret_cast<FnObject *>(self)->text_signature, value);
    return 0;
}

// inspect.signature() reads __signature__ first.  Without one set in the
// instance dict the default "(*args, **kwargs)" is answered from one shared
// Signature object (parsing a text signature on every call costs ~100 us);
// the attribute is absent when __wrapped__ or a text signature is set, so
// that inspect follows those as it does for functions.
PyObject *g_default_signature = nullptr;  // kept for the process

PyObject *default_signature() {
    if (g_default_signature) return g_default_signature;
    PyObject *inspect = PyImport_ImportModule("inspect");
    if (!inspect) return nullptr;
    PyObject *res = nullptr;
    PyObject *param = PyObject_GetAttrString(inspect, "Parameter");
    PyObject *sigcls = PyObject_GetAttrString(inspect, "Signature");
    if (param && sigcls) {
        PyObject *varpos = PyObject_GetAttrString(param, "VAR_POSITIONAL");
        PyObject *varkw = PyObject_GetAttrString(param, "VAR_KEYWORD");
        PyObject *a = varpos ? PyObject_CallFunction(param, "sO", "args", varpos) : nullptr;
        PyObject *k = varkw ? PyObject_CallFunction(param, "sO", "kwargs", varkw) : nullptr;
        PyObject *params = (a && k) ? PyTuple_Pack(2, a, k) : nullptr;
        if (params) res = PyObject_CallFunctionObjArgs(sigcls, params, nullptr);
        Py_XDECREF(varpos);
        Py_XDECREF(varkw);
        Py_XDECREF(a);
        Py_XDECREF(k);
        Py_XDECREF(params);
    }
    Py_XDECREF(param);
    Py_XDECREF(sigcls);
    Py_DECREF(inspect);
    g_default_signature = res;
    return res;
}

PyObject *g_key_wrapped = nullptr;    // interned "__wrapped__", kept for the process
PyObject *g_key_class = nullptr;      // interned "__class__", kept for the process
PyObject *g_key_signature = nullptr;  // interned "__signature__", kept for the process

PyObject *get_signature(PyObject *self, void *) {
    FnObject *f = reinterpret_cast<FnObject *>(self);
    if (f->dict) {
        PyObject *v = PyDict_GetItemWithError(f->dict, g_key_signature);
        if (v) {
            Py_INCREF(v);
            return v;
        }
        if (PyErr_Occurred()) return nullptr;
        if (PyDict_GetItemWithError(f->dict, g_key_wrapped)) {
            PyErr_SetString(PyExc_AttributeError, "__signature__");
            return nullptr;
        }
        if (PyErr_Occurred()) return nullptr;
    }
    if (f->text_signature) {
        PyErr_SetString(PyExc_AttributeError, "__signature__");
        return nullptr;
    }
    PyObject *sig = default_signature();
    Py_XINCREF(sig);
    return sig;
}

int set_signature(PyObject *self, PyObject *value, void *) {
    PyObject **dictptr = _PyObject_GetDictPtr(self);
    if (!*dictptr && !(*dictptr = PyDict_New())) return -1;
    if (value) return PyDict_SetItemString(*dictptr, "__signature__", value);
    if (PyDict_DelItemString(*dictptr, "__signature__") < 0) {
        if (PyErr_ExceptionMatches(PyExc_KeyError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_AttributeError, "__signature__");
        }
        return -1;
    }
    return 0;
}

// A wrapper stands for the callable it wraps: when `__wrapped__` is set it
// hashes and compares equal as that callable (followed through wrappers of
// this type), so tables keyed by the wrapped callable still find it.
constexpr int kMaxUnwrap = 64;

// The end of the chain (borrowed), or null with the error set when a lookup fails.
PyObject *wrapped_end(PyObject *obj) {
    for (int i = 0; i < kMaxUnwrap && Py_TYPE(obj) == &FnType; ++i) {
        PyObject *dict = reinterpret_cast<FnObject *>(obj)->dict;
        PyObject *next = dict ? PyDict_GetItemWithError(dict, g_key_wrapped) : nullptr;
        if (!next) {
            if (PyErr_Occurred()) return nullptr;
            break;
        }
        obj = next;
    }
    return obj;
}

Py_hash_t fn_hash(PyObject *self) {
    PyObject *end = wrapped_end(self);
    if (!end) return -1;
    // A chain that ends on a callable of this type (or is cut off) hashes by identity.
    if (Py_TYPE(end) == &FnType) return _Py_HashPointer(end);
    Py_INCREF(end);
    Py_hash_t h = PyObject_Hash(end);
    Py_DECREF(end);
    return h;
}

PyObject *fn_richcompare(PyObject *self, PyObject *other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    PyObject *a = wrapped_end(self);
    PyObject *b = a && Py_TYPE(other) == &FnType ? wrapped_end(other) : other;
    if (!a || !b) return nullptr;
    if (a == b) return PyBool_FromLong(op == Py_EQ);
    if (Py_TYPE(a) == &FnType && Py_TYPE(b) == &FnType) return PyBool_FromLong(op == Py_NE);
    if (a == self && b == other) Py_RETURN_NOTIMPLEMENTED;
    Py_INCREF(a);
    Py_INCREF(b);
    PyObject *res = PyObject_RichCompare(a, b, op);
    Py_DECREF(a);
    Py_DECREF(b);
    return res;
}

// __class__ answers the class set on the callable (kept in its dict), so that
// isinstance() sees a wrapper as the kind of object it stands for; the
// callable's own type is unchanged.
PyObject *get_class(PyObject *self, void *) {
    PyObject *dict = reinterpret_cast<FnObject *>(self)->dict;
    PyObject *v = dict ? PyDict_GetItemWithError(dict, g_key_class) : nullptr;
    if (!v && PyErr_Occurred()) return nullptr;
    if (!v) v = reinterpret_cast<PyObject *>(Py_TYPE(self));
    Py_INCREF(v);
    return v;
}

int set_class(PyObject *self, PyObject *value, void *) {
    PyObject **dictptr = _PyObject_GetDictPtr(self);
    if (!value) {
        if (*dictptr && PyDict_DelItem(*dictptr, g_key_class) == 0) return 0;
        if (*dictptr && !PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
        PyErr_Clear();
        PyErr_SetString(PyExc_AttributeError, "__class__");
        return -1;
    }
    if (!PyType_Check(value)) {
        PyErr_Format(PyExc_TypeError, "__class__ must be set to a class, not '%s' object", Py_TYPE(value)->tp_name);
        return -1;
    }
    if (!*dictptr && !(*dictptr = PyDict_New())) return -1;
    return PyDict_SetItem(*dictptr, g_key_class, value);
}

// copy.copy() and copy.deepcopy() give the callable itself, as they give a
// Python function.
PyObject *fn_same(PyObject *self, PyObject *) {
    Py_INCREF(self);
    return self;
}

// __objclass__ answers the class the callable was installed on, as a method
// descriptor's does: inspect.getdoc() then finds the documentation a method
// inherits along that class's bases (DataFrame.where has none of its own),
// and help() files the method under that class.  A callable installed on a
// module, or nowhere, has none.
PyObject *get_objclass(PyObject *self, void *) {
    PyObject *owner = reinterpret_cast<FnObject *>(self)->place_owner;
    if (!owner || !PyType_Check(owner)) {
        PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '__objclass__'", Py_TYPE(self)->tp_name);
        return nullptr;
    }
    Py_INCREF(owner);
    return owner;
}

// ---- pickling
//
// A callable pickles as a reference to a place that holds it, a text
// "module:qualified.name" that pkgutil.resolve_name looks up when the bytes
// are loaded, so the loading process gets whatever is there: this kind of
// wrapper where the package is installed, the library's own callable where it
// is not.  The places tried, in this order: where it was installed, where the
// callable it stands for (the end of its __wrapped__ chain) lives, and its own
// module and qualified name.  A place counts when it holds the callable now,
// or holds a wrapper whose __wrapped__ chain reaches it.  Where none does (the
// program or a mock patched those names), a wrapper pickles as the callable
// it stands for pickles on its own.

// "module:qualname", or null when either is not a text.
py::object reference(py::handle module, py::handle qualname) {
    if (!module || !qualname || !PyUnicode_Check(module.ptr()) || !PyUnicode_Check(qualname.ptr()))
        return py::object();
    return steal(PyUnicode_FromFormat("%U:%U", module.ptr(), qualname.ptr()));
}

// The reference to the place the callable was installed at, or null.
py::object place_reference(FnObject *f) {
    PyObject *owner = f->place_owner;
    if (!owner) return py::object();
    if (PyModule_Check(owner)) {
        PyObject *name = PyModule_GetNameObject(owner);
        if (!name) {
            absorb_exception();
            return py::object();
        }
        return reference(steal(name), f->place_name);
    }
    py::object module = getattr_or_none(owner, "__module__");
    py::object qualname = getattr_or_none(owner, "__qualname__");
    if (!PyUnicode_Check(qualname.ptr())) return py::object();
    return reference(module, steal(PyUnicode_FromFormat("%U.%U", qualname.ptr(), f->place_name)));
}

// What a reference names in this process, looked up without importing
// anything; null when its module is not loaded or a lookup fails.
py::object resolve(PyObject *ref) {
    py::object halves = steal(PyUnicode_Split(ref, py::str(":").ptr(), 1));
    if (PyList_GET_SIZE(halves.ptr()) != 2) return py::object();
    PyObject *module = PyImport_GetModule(PyList_GET_ITEM(halves.ptr(), 0));
    if (!module) {
        if (PyErr_Occurred()) absorb_exception();
        return py::object();
    }
    py::object found = steal(module);
    py::object names = steal(PyUnicode_Split(PyList_GET_ITEM(halves.ptr(), 1), py::str(".").ptr(), -1));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.ptr()); ++i) {
        PyObject *v = PyObject_GetAttr(found.ptr(), PyList_GET_ITEM(names.ptr(), i));
        if (!v) {
            absorb_exception();
            return py::object();
        }
        found = steal(v);
    }
    return found;
}

// Whether `found` is `self`, or a wrapper of this type whose __wrapped__
// chain reaches `self`.
bool holds(PyObject *found, PyObject *self) {
    PyObject *obj = found;
    for (int i = 0; i <= kMaxUnwrap; ++i) {
        if (obj == self) return true;
        if (Py_TYPE(obj) != &FnType) return false;
        PyObject *dict = reinterpret_cast<FnObject *>(obj)->dict;
        PyObject *next = dict ? PyDict_GetItemWithError(dict, g_key_wrapped) : nullptr;
        if (!next) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return false;
        }
        obj = next;
    }
    return false;
}

PyObject *fn_reduce(PyObject *self, PyObject *) {
    return boundary([self]() -> py::object {
        FnObject *f = reinterpret_cast<FnObject *>(self);
        std::vector<py::object> refs;
        if (py::object r = place_reference(f)) refs.push_back(r);
        PyObject *end = wrapped_end(self);
        if (!end) throw py::error_already_set();
        py::object e = borrow(end);  // held while places are looked up
        if (end != self) {
            if (py::object r = reference(getattr_or_none(e, "__module__"), getattr_or_none(e, "__qualname__")))
                refs.push_back(r);
        }
        if (py::object r = reference(f->module, f->qualname)) refs.push_back(r);
        auto by_place = [](const py::object &ref) {
            return py::make_tuple(attr_of(import("pkgutil"), "resolve_name"), py::make_tuple(ref));
        };
        std::vector<py::object> found(refs.size());  // what each place holds
        for (size_t i = 0; i < refs.size(); ++i) {
            found[i] = resolve(refs[i].ptr());
            if (found[i] && holds(found[i].ptr(), self)) return by_place(refs[i]);
        }
        // No place holds this wrapper (the program or a mock patched its
        // names): it pickles as the callable it stands for, by a place that
        // holds that callable or another wrapper of it.
        if (end != self) {
            for (size_t i = 0; i < refs.size(); ++i) {
                if (!found[i]) continue;
                PyObject *found_end = wrapped_end(found[i].ptr());
                if (!found_end) throw py::error_already_set();
                if (found_end == end) return by_place(refs[i]);
            }
            // Nor that: it pickles as the callable it stands for pickles on
            // its own (a ufunc by its name in numpy's core module, a function
            // where it was defined), which fails where that fails.
            return reduce_as_item(e);
        }
        if (refs.empty()) {
            PyErr_Format(PyExc_TypeError, "cannot pickle '%s' object", Py_TYPE(self)->tp_name);
            throw py::error_already_set();
        }
        py::object dotted = steal(PyUnicode_Replace(refs.front().ptr(), py::str(":").ptr(), py::str(".").ptr(), -1));
        py::object error = attr_of(import("pickle"), "PicklingError");
        // The first place holds something else, or nothing.
        const char *why = found[0] ? "it's not the same object as" : "it's not found as";
        PyErr_Format(error.ptr(), "Can't pickle %R: %s %U", self, why, dotted.ptr());
        throw py::error_already_set();
    });
}

PyMethodDef fn_methods[] = {
    {"__copy__", fn_same, METH_NOARGS, nullptr},
    {"__deepcopy__", fn_same, METH_O, nullptr},
    {"__reduce__", fn_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef fn_members[] = {
    {const_cast<char *>("__module__"), T_OBJECT, offsetof(FnObject, module), 0, nullptr},
    {const_cast<char *>("__doc__"), T_OBJECT, offsetof(FnObject, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef fn_getset[] = {
    {const_cast<char *>("__name__"), get_name, set_name, nullptr, nullptr},
    {const_cast<char *>("__qualname__"), get_qualname, set_qualname, nullptr, nullptr},
    {const_cast<char *>("__text_signature__"), get_text_signature, set_text_signature, nullptr, nullptr},
    {const_cast<char *>("__signature__"), get_signature, set_signature, nullptr, nullptr},
    {const_cast<char *>("__dict__"), PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {const_cast<char *>("__class__"), get_class, set_class, nullptr, nullptr},
    {const_cast<char *>("__objclass__"), get_objclass, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

bool g_ready = false;

void ensure_ready() {
    if (g_ready) return;
    g_key_wrapped = PyUnicode_InternFromString("__wrapped__");
    g_key_class = PyUnicode_InternFromString("__class__");
    g_key_signature = PyUnicode_InternFromString("__signature__");
    if (!g_key_wrapped || !g_key_class || !g_key_signature) throw py::error_already_set();
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&FnType), 1);
    FnType.tp_name = "zut_instr.zut_function";
    FnType.tp_basicsize = sizeof(FnObject);
    FnType.tp_dealloc = fn_dealloc;
    FnType.tp_vectorcall_offset = offsetof(FnObject, vectorcall);
    FnType.tp_repr = fn_repr;
    FnType.tp_hash = fn_hash;
    FnType.tp_richcompare = fn_richcompare;
    FnType.tp_call = PyVectorcall_Call;
    FnType.tp_getattro = PyObject_GenericGetAttr;
    FnType.tp_setattro = PyObject_GenericSetAttr;
    FnType.tp_flags =
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
    FnType.tp_doc = "Function implemented in C++ by zut_instr.";
    FnType.tp_traverse = fn_traverse;
    FnType.tp_clear = fn_clear;
    FnType.tp_weaklistoffset = offsetof(FnObject, weakrefs);
    FnType.tp_methods = fn_methods;
    FnType.tp_members = fn_members;
    FnType.tp_getset = fn_getset;
    FnType.tp_descr_get = fn_descr_get;
    FnType.tp_dictoffset = offsetof(FnObject, dict);
    if (PyType_Ready(&FnType) < 0) throw py::error_already_set();
    g_ready = true;
}

FnObject *new_fn(const char *qualname, const char *module, const char *name) {
    ensure_ready();
    const char *dot = std::strrchr(qualname, '.');
    PyObject *q = PyUnicode_FromString(qualname);
    PyObject *n = q ? PyUnicode_FromString(name ? name : (dot ? dot + 1 : qualname)) : nullptr;
    PyObject *m = n ? PyUnicode_FromString(module) : nullptr;
    if (!m) {
        Py_XDECREF(q);
        Py_XDECREF(n);
        throw py::error_already_set();
    }
    FnObject *f = PyObject_GC_New(FnObject, &FnType);
    if (!f) {
        Py_DECREF(q);
        Py_DECREF(n);
        Py_DECREF(m);
        throw py::error_already_set();
    }
    f->vectorcall = fn_vectorcall;
    f->ops = nullptr;
    f->payload = nullptr;
    f->name = n;
    f->qualname = q;
    f->module = m;
    f->doc = nullptr;
    f->text_signature = nullptr;
    f->dict = nullptr;
    f->weakrefs = nullptr;
    f->place_owner = nullptr;
    f->place_name = nullptr;
    return f;
}

}  // namespace

PyTypeObject *function_type() {
    ensure_ready();
    return &FnType;
}

bool is_function(py::handle obj) { return g_ready && Py_TYPE(obj.ptr()) == &FnType; }

py::object make_function(const PayloadOps *ops, void *payload, const char *qualname, const char *module,
                         const char *name) {
    FnObject *f;
    try {
        f = new_fn(qualname, module, name);
    } catch (abi::__forced_unwind &) {
        thread_exit_caught();
    } catch (...) {
        ops->destroy(payload);
        throw;
    }
    f->ops = ops;
    f->payload = payload;
    PyObject_GC_Track(reinterpret_cast<PyObject *>(f));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(f));
}

void *function_payload(py::handle f, const PayloadOps *ops) {
    if (!is_function(f)) return nullptr;
    FnObject *fo = reinterpret_cast<FnObject *>(f.ptr());
    return fo->ops == ops ? fo->payload : nullptr;
}

void remember_place(py::handle fn, py::handle owner, py::handle name) {
    if (!is_function(fn) || !PyUnicode_Check(name.ptr())) return;
    if (!PyModule_Check(owner.ptr()) && !PyType_Check(owner.ptr())) return;
    FnObject *f = reinterpret_cast<FnObject *>(fn.ptr());
    if (f->place_owner) return;  // later installations are aliases
    Py_INCREF(owner.ptr());
    Py_INCREF(name.ptr());
    f->place_owner = owner.ptr();
    f->place_name = name.ptr();
}

void set_text_signature(py::handle f, const char *text) {
    if (!is_function(f)) throw py::type_error("a text signature needs a zut_instr function");
    py::str value(text);
    if (set_text_signature(f.ptr(), value.ptr(), nullptr) < 0) throw py::error_already_set();
}

// --- CallArgs ---------------------------------------------------------------

py::tuple CallArgs::pos() const {
    Py_ssize_t n = nargs();
    PyObject *t = PyTuple_New(n);
    if (!t) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(t, i, args[i]);
    }
    return py::reinterpret_steal<py::tuple>(t);
}

py::dict CallArgs::kwargs() const {
    py::dict d;
    Py_ssize_t n = nkw();
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyDict_SetItem(d.ptr(), kwname(i), kwvalue(i)) < 0) throw py::error_already_set();
    return d;
}

CallArgs CallArgs::tail() const {
    // The slot before the new start is the first argument: a callee may use
    // it as scratch only where our caller let us use the slot before that
    // (vectorcall's arguments-offset convention), never where the arguments
    // are the items of the caller's tuple.
    return CallArgs{args + 1, (size_t)(nargs() - 1) | (nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET), kwnames};
}

PyObject *CallArgs::forward(PyObject *callable) const {
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}

PyObject *CallArgs::forward_with_first(PyObject *callable, PyObject *first) const {
    Py_ssize_t n = nargs();
    if (nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET) {
        PyObject **slot = const_cast<PyObject **>(args) - 1;
        PyObject *saved = *slot;
        *slot = first;
        // Without the offset flag: the slot before ours is not ours to lend.
        PyObject *res = PyObject_Vectorcall(callable, slot, (size_t)(n + 1), kwnames);
        *slot = saved;
        return res;
    }
    Py_ssize_t total = n + nkw();
    PyObject *small[8];
    std::vector<PyObject *> big;
    PyObject **buf = small;
    if (total + 2 > 8) {
        big.resize(total + 2);
        buf = big.data();
    }
    buf[1] = first;
    if (total) std::memcpy(buf + 2, args, sizeof(PyObject *) * total);
    return PyObject_Vectorcall(callable, buf + 1, (size_t)(n + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
}

py::object leading_argument(const py::tuple &args, py::dict &kwargs, const char *name, const char *fn) {
    bool by_keyword = kwargs.contains(name);
    if (args.size() > 0) {
        if (by_keyword)
            throw py::type_error(std::string(fn) + "() got multiple values for argument '" + name + "'");
        return args[0];
    }
    if (!by_keyword)
        throw py::type_error(std::string(fn) + "() missing 1 required positional argument: '" + name + "'");
    py::object value = kwargs[name];
    if (PyDict_DelItemString(kwargs.ptr(), name) < 0) throw py::error_already_set();
    return value;
}

py::object CallArgs::call(py::handle callable) const {
    PyObject *r = forward(callable.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object CallArgs::call_with_first(py::handle callable, py::handle first) const {
    PyObject *r = forward_with_first(callable.ptr(), first.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

}  // namespace zc
