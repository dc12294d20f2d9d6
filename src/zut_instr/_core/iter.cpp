// A lazy iterator whose items come from a C++ callable, the native counterpart
// of a Python generator function.
#include <functional>

#include "zut_core.hpp"

namespace zc {
namespace {

struct LazyIter {
    PyObject_HEAD
    std::function<py::object()> *next;
};

void lazy_dealloc(PyObject *self) {
    auto *it = reinterpret_cast<LazyIter *>(self);
    delete it->next;
    it->next = nullptr;
    Py_TYPE(self)->tp_free(self);
}

PyObject *lazy_iternext(PyObject *self) {
    auto *it = reinterpret_cast<LazyIter *>(self);
    if (!it->next) return nullptr;
    PyObject *v = boundary([it] { return (*it->next)(); });  // an empty object: no error, exhausted
    if (v) return v;
    // Exhausted or failed: a finished iterator stays finished.
    delete it->next;
    it->next = nullptr;
    return nullptr;
}

PyTypeObject *lazy_type() {
    static PyTypeObject type = [] {
        PyTypeObject t{};
        Py_SET_REFCNT(&t, 1);
        t.tp_name = "zut_instr.generator";
        t.tp_basicsize = sizeof(LazyIter);
        t.tp_flags = Py_TPFLAGS_DEFAULT;
        t.tp_dealloc = lazy_dealloc;
        t.tp_iter = PyObject_SelfIter;
        t.tp_iternext = lazy_iternext;
        t.tp_doc = "A lazily computed sequence of items.";
        return t;
    }();
    static bool ready = false;
    if (!ready) {
        if (PyType_Ready(&type) < 0) throw py::error_already_set();
        ready = true;
    }
    return &type;
}

}  // namespace

py::object lazy_iter(std::function<py::object()> next) {
    PyTypeObject *type = lazy_type();
    auto *it = PyObject_New(LazyIter, type);
    if (!it) throw py::error_already_set();
    it->next = new std::function<py::object()>(std::move(next));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(it));
}

}  // namespace zc
