// The helper kit: the small C-API idioms every module needs, written once.
//
// Each helper throws py::error_already_set when the interpreter reported an
// error, so callers can write straight-line C++ and let the module's exception
// boundary hand the error back to Python.
//
// Ownership of a raw PyObject* is said where it is kept: "owned" (this code
// holds a reference and releases it), "borrowed" (someone else keeps the
// object alive), or "kept for the process" (a reference that is never
// released, for objects that live as long as the interpreter anyway).
#pragma once

#include <pybind11/pybind11.h>

// The shared runtime's interface: default visibility on both sides, so that
// its classes (type information, virtual tables) are one across modules.
#ifndef ZC_API
#define ZC_API __attribute__((visibility("default")))
#endif

namespace zc {
namespace py = pybind11;

// A new reference from a C-API call, or error_already_set when it failed.
inline py::object steal(PyObject *p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}
// A new reference to a borrowed object.
inline py::object borrow(PyObject *p) { return py::reinterpret_borrow<py::object>(p); }
// Whether an error belongs to the Exception family: only those are caught;
// SystemExit, KeyboardInterrupt and the like always pass through.
inline bool is_exception(const py::error_already_set &e) { return e.matches(PyExc_Exception); }
// For a caller that goes on as if a failed operation had given no answer:
// drops the pending error when it belongs to the Exception family, and throws
// any other (KeyboardInterrupt, SystemExit, ...) on.  An error must be pending.
inline void absorb_exception() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
}
// hasattr(o, name) for the package's own probes: an Exception while the
// attribute is read means "no such attribute", and any other error goes on
// (pybind11's hasattr drops every error, an interrupt included).
inline bool has_attr(py::handle o, PyObject *name) {
    PyObject *v = PyObject_GetAttr(o.ptr(), name);
    if (!v) {
        absorb_exception();
        return false;
    }
    Py_DECREF(v);
    return true;
}
inline bool has_attr(py::handle o, py::handle name) { return has_attr(o, name.ptr()); }
inline bool has_attr(py::handle o, const char *name) { return has_attr(o, py::str(name).ptr()); }
// The interpreter's truth test; an exception of __bool__/__len__ propagates.
inline bool truth(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
// The next item of an iterator, or a null object at its end.
inline py::object next_of(py::handle it) {
    PyObject *raw = PyIter_Next(it.ptr());
    if (!raw && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(raw);
}
// `item in container`.
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
// o[key]; o[i] (as the subscript o[i] in Python: any object with __getitem__);
// o[key] = v; getattr(o, name); iter(o).
inline py::object getitem(py::handle o, py::handle key) { return steal(PyObject_GetItem(o.ptr(), key.ptr())); }
inline py::object getitem(py::handle o, Py_ssize_t i) {
    PyObject *p = o.ptr();
    if (PyTuple_CheckExact(p) && i >= 0 && i < PyTuple_GET_SIZE(p))
        return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(p, i));
    if (PyList_CheckExact(p) && i >= 0 && i < PyList_GET_SIZE(p))
        return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(p, i));
    py::object key = steal(PyLong_FromSsize_t(i));
    return steal(PyObject_GetItem(p, key.ptr()));
}
inline void setitem(py::handle o, py::handle key, py::handle v) {
    if (PyObject_SetItem(o.ptr(), key.ptr(), v.ptr()) < 0) throw py::error_already_set();
}
inline py::object attr_of(py::handle o, const char *name) { return steal(PyObject_GetAttrString(o.ptr(), name)); }
inline py::object attr_of(py::handle o, PyObject *name) { return steal(PyObject_GetAttr(o.ptr(), name)); }
inline py::object iter_of(py::handle o) { return steal(PyObject_GetIter(o.ptr())); }

// Where a collection of texts (labels, targets, prefixes, kinds) is taken, one
// text is one item, never a collection of its letters: a text (or an instance
// of a text subclass) comes back as a new list holding it; anything else
// comes back as it is.
inline py::object one_if_text(py::handle texts) {
    if (!PyUnicode_Check(texts.ptr())) return py::reinterpret_borrow<py::object>(texts);
    py::list one;
    one.append(texts);
    return std::move(one);
}

// A new list of the items of `o`, as list(o) makes even of a list: for a walk
// whose steps run code that could change the container it was given.
inline py::list list_copy(py::handle o) {
    return py::reinterpret_steal<py::list>(steal(PySequence_List(o.ptr())).release());
}

// The dict of the module being started, with a reference of our own kept for
// the process: the functions a module makes read its dict as long as they
// live, also after the module object is gone (dropped from sys.modules and
// imported anew).
inline PyObject *kept_module_dict(py::handle module) {
    PyObject *dict = PyModule_GetDict(module.ptr());
    Py_INCREF(dict);
    return dict;
}

// An interned text for a string literal, made at its first use and kept for
// the process.  The cache is keyed by the literal's address: pass literals
// only (or other texts that never move or change).
ZC_API PyObject *interned(const char *literal);

// How an unpacking error is worded.
enum class UnpackText {
    interpreter,  // "not enough values to unpack (expected 3, got 2)", as `a, b, c = x` says
    counted,      // "need more than 2 values to unpack" (1 value: "need more than 1 value ...")
};
// Unpacks any iterable into exactly n items.  A non-iterable raises TypeError
// "cannot unpack non-iterable <type> object"; too many items raise ValueError
// "too many values to unpack (expected n)"; too few, the wording chosen.  At
// most n + 1 items are taken from an iterator.
ZC_API void unpack(py::handle seq, py::object *out, Py_ssize_t n, UnpackText wording = UnpackText::interpreter);
// Raises the unpacking ValueError for `got` items where `expected` were wanted.
[[noreturn]] ZC_API void unpack_error(Py_ssize_t got, Py_ssize_t expected, UnpackText wording);

// Calls f(key, value) for every item of a mapping, in its order: a plain dict
// directly, any other mapping through its items(), each item unpacked into
// exactly two.  The items are held while f runs, whatever f changes.
template <class F>
void for_each_item(PyObject *mapping, F &&f) {
    if (PyDict_CheckExact(mapping)) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(mapping, &pos, &k, &v)) {
            py::object kk = borrow(k), vv = borrow(v);
            f(kk.ptr(), vv.ptr());
        }
        return;
    }
    py::object it = iter_of(attr_of(mapping, "items")());
    for (py::object pair = next_of(it); pair; pair = next_of(it)) {
        py::object kv[2];
        unpack(pair, kv, 2);
        f(kv[0].ptr(), kv[1].ptr());
    }
}

// mapping.get(key): the value, or None when the key is absent.  A plain dict is
// read directly; any other mapping through its own get().
ZC_API py::object get_or_none(py::handle mapping, py::handle key);

// Whether a debug line logged through `logging_module` (a module's `logging`
// global: zut_instr.zut_logging, or a stand-in put there) would be emitted.
// The rule: the answer of its logger's isEnabledFor(DEBUG); when the module
// has no `logger`, or the logger no `isEnabledFor`, the answer is yes and the
// stand-in's own `debug` decides.  Repeated checks cost a few dict reads while
// neither the module, the logger nor the logger's level cache has changed.
ZC_API bool debug_enabled(py::handle logging_module);
// The same for zut_instr.zut_logging itself (as imported; read at each call).
ZC_API bool debug_enabled();

// ---- overridable functions -------------------------------------------------
// A function that a module binds at start-up under a module-level name and
// that the package's own C++ code calls: while the name still holds the
// package's own object, callers take the direct C++ road; once other code
// rebinds the name, whatever is bound there is called instead, so the
// rebinding takes effect everywhere.
//
//     static zc::Overridable g_reset_pc;
//     g_reset_pc.bind(m, "reset_pc", zc::native(...));            // start-up
//     if (PyObject *f = g_reset_pc.rebound()) return call(f, ...);  // use
//     return reset_pc_impl(...);
class ZC_API Overridable {
  public:
    // Binds `fn` in the module under `name` and remembers it as the own object.
    void bind(py::handle module, const char *name, py::handle fn);
    // Remembers the object now bound under `name` in the module dict `dict`
    // (borrowed) as the own object.
    void keep(PyObject *dict, const char *name);
    // The object bound under the name when it is not the own one (borrowed),
    // or null while it is (and before bind/keep).  NameError when the name is gone.
    PyObject *rebound() const;
    // The object bound under the name now (borrowed); NameError when gone.
    PyObject *current() const;
    // The own object (borrowed; null before bind/keep).
    PyObject *own() const { return own_; }

  private:
    PyObject *dict_ = nullptr;  // the module's dict (borrowed: each module keeps its own for the process)
    PyObject *name_ = nullptr;  // interned, kept for the process
    PyObject *own_ = nullptr;   // kept for the process (a retried start-up replaces it)
};

// Whether `self.<name>` resolves to `own`, the class's own method: no entry
// under the name in the instance dict, and the type's lookup finds `own`.
// `name` is an interned text.
ZC_API bool uses_own_method(py::handle self, PyObject *name, PyObject *own);

}  // namespace zc
