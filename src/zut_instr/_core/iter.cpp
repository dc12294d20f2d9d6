// A lazy iterator whose items come from C++ steps, the native counterpart of
// a Python generator function.
#include "zut_core.hpp"

#include <cstring>

namespace zc {
namespace {

struct LazyIter {
    PyObject_HEAD
    const StepsOps *ops;
    void *steps;  // owned; null once finished
    const char *qualname;  // static; null for an unnamed iterator
    bool running;          // a step is under way: its steps must stay as they are
};

// As a running generator refuses: the steps of a step under way are in use.
bool refused_while_running(LazyIter *it) {
    if (!it->running) return false;
    PyErr_SetString(PyExc_ValueError, "generator already executing");
    return true;
}

void lazy_finish(LazyIter *it) {
    if (void *steps = it->steps) {
        it->steps = nullptr;  // destroying them may run code that reaches this iterator
        it->ops->destroy(steps);
    }
}

int lazy_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *it = reinterpret_cast<LazyIter *>(self);
    return it->steps ? it->ops->traverse(it->steps, visit, arg) : 0;
}

int lazy_clear(PyObject *self) {
    auto *it = reinterpret_cast<LazyIter *>(self);
    if (it->running) return 0;
    lazy_finish(it);
    return 0;
}

void lazy_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    lazy_finish(reinterpret_cast<LazyIter *>(self));
    PyObject_GC_Del(self);
}

PyObject *lazy_iternext(PyObject *self) {
    auto *it = reinterpret_cast<LazyIter *>(self);
    if (refused_while_running(it)) return nullptr;
    if (!it->steps) return nullptr;
    watch_thread_exit();
    // An empty object: no error, exhausted.
    it->running = true;
    PyObject *v = boundary([it] { return it->ops->next(it->steps); });
    it->running = false;
    if (v) return v;
    lazy_finish(it);  // exhausted or failed: a finished iterator stays finished
    return nullptr;
}

// The generator protocol beyond iteration: send() steps (the value is not
// used), close() finishes, throw() raises the exception at the suspended step
// and finishes.
PyObject *lazy_send(PyObject *self, PyObject *) {
    PyObject *v = lazy_iternext(self);
    if (!v && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return v;
}

PyObject *lazy_close(PyObject *self, PyObject *) {
    auto *it = reinterpret_cast<LazyIter *>(self);
    if (refused_while_running(it)) return nullptr;
    lazy_finish(it);
    Py_RETURN_NONE;
}

PyObject *lazy_throw(PyObject *self, PyObject *args) {
    PyObject *exc = nullptr, *value = nullptr, *tb = nullptr;
    if (!PyArg_UnpackTuple(args, "throw", 1, 3, &exc, &value, &tb)) return nullptr;
    auto *it = reinterpret_cast<LazyIter *>(self);
    if (refused_while_running(it)) return nullptr;
    lazy_finish(it);
    if (PyExceptionClass_Check(exc))
        PyErr_SetObject(exc, value && value != Py_None ? value : nullptr);
    else
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc)), exc);
    return nullptr;
}

PyMethodDef lazy_methods[] = {
    {"send", lazy_send, METH_O, "Returns the next item (the value sent is not used)."},
    {"close", lazy_close, METH_NOARGS, "Finishes the iteration."},
    {"throw", lazy_throw, METH_VARARGS, "Raises the exception at the current step and finishes."},
    {nullptr, nullptr, 0, nullptr},
};

// __name__ and __qualname__, as a generator has them from its function.
PyObject *lazy_name(PyObject *self, void *qualified) {
    const char *q = reinterpret_cast<LazyIter *>(self)->qualname;
    if (!q) {
        PyErr_SetString(PyExc_AttributeError, qualified ? "__qualname__" : "__name__");
        return nullptr;
    }
    const char *dot = qualified ? nullptr : std::strrchr(q, '.');
    return PyUnicode_FromString(dot ? dot + 1 : q);
}

PyGetSetDef lazy_getset[] = {
    {"__name__", lazy_name, nullptr, nullptr, nullptr},
    {"__qualname__", lazy_name, nullptr, nullptr, const_cast<char *>("q")},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject *lazy_type() {
    static PyTypeObject type = [] {
        PyTypeObject t{};
        Py_SET_REFCNT(&t, 1);
        t.tp_name = "zut_instr.generator";
        t.tp_basicsize = sizeof(LazyIter);
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
        t.tp_dealloc = lazy_dealloc;
        t.tp_traverse = lazy_traverse;
        t.tp_clear = lazy_clear;
        t.tp_iter = PyObject_SelfIter;
        t.tp_iternext = lazy_iternext;
        t.tp_methods = lazy_methods;
        t.tp_getset = lazy_getset;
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

py::object lazy_iter(const StepsOps *ops, void *steps, const char *qualname) {
    auto *it = PyObject_GC_New(LazyIter, lazy_type());
    if (!it) {
        ops->destroy(steps);
        throw py::error_already_set();
    }
    it->ops = ops;
    it->steps = steps;
    it->qualname = qualname;
    it->running = false;
    PyObject_GC_Track(reinterpret_cast<PyObject *>(it));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(it));
}

}  // namespace zc
