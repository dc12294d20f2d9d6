// Result keeping (see keep.hpp).
#include "record/keep.hpp"

#include "record/guard.hpp"
#include "record/rebindable.hpp"

namespace zc {
namespace record {

namespace {

Releases g_releases{0, 0, 0};

int compare_zero(PyObject *v, int op) {
    static PyObject *zero = PyLong_FromLong(0);  // kept for the process
    int r = PyObject_RichCompareBool(v, zero, op);
    if (r < 0) throw py::error_already_set();
    return r;
}

// A Series or an ndarray (tape's `pd` and `np`, read now).
bool keepable(py::handle obj) {
    static PyObject *k_pd = interned("pd"), *k_np = interned("np"), *k_series = interned("Series"),
                    *k_ndarray = interned("ndarray");
    py::object series = attr_of(global(k_pd), k_series), ndarray = attr_of(global(k_np), k_ndarray);
    for (PyObject *cls : {series.ptr(), ndarray.ptr()}) {
        int r = PyObject_IsInstance(obj.ptr(), cls);
        if (r < 0) throw py::error_already_set();
        if (r) return true;
    }
    return false;
}

void append(PyObject *kept, py::handle obj) {
    if (PyList_CheckExact(kept)) {
        if (PyList_Append(kept, obj.ptr()) < 0) throw py::error_already_set();
    } else {
        attr_of(kept, "append")(obj);
    }
    ++g_releases.appended;
}

// The information line of a released result (before its last reference goes).
void log_release(PyObject *released, PyObject *limit) {
    NoInstr quiet;
    attr_of(global("logging"), "info")(
        py::str("release the object: {}, {}").format(steal(PyLong_FromVoidPtr(released)), py::handle(limit)));
}

// Releases the kept results beyond `limit` from the front of the list
// `kept`, the oldest first, each after its information line.  A whole-number
// limit on a list releases them all with one cut, so that releasing n
// results costs time in proportion to n.
void release_over(PyObject *kept, PyObject *limit) {
    if (PyList_CheckExact(kept) && PyLong_CheckExact(limit)) {
        int overflow = 0;
        long long bound = PyLong_AsLongLongAndOverflow(limit, &overflow);
        if (bound == -1 && PyErr_Occurred()) throw py::error_already_set();
        Py_ssize_t n = PyList_GET_SIZE(kept);
        if (overflow > 0 || bound >= n) return;
        Py_ssize_t excess = n - (bound > 0 ? static_cast<Py_ssize_t>(bound) : 0);
        py::object released = steal(PyList_GetSlice(kept, 0, excess));
        if (PyList_SetSlice(kept, 0, excess, nullptr) < 0) throw py::error_already_set();
        g_releases.front += static_cast<std::uint64_t>(excess);
        for (Py_ssize_t i = 0; i < excess; ++i) {
            log_release(PyList_GET_ITEM(released.ptr(), i), limit);
            Py_INCREF(Py_None);
            PyList_SetItem(released.ptr(), i, Py_None);  // released after its line, as one by one
        }
        return;
    }
    // Any other list or limit: one release at a time, the limit read again each time.
    while (true) {
        limit = global(names().max_resulting_objs);
        Py_ssize_t n = PyObject_Size(kept);
        if (n < 0) throw py::error_already_set();
        int over = PyObject_RichCompareBool(steal(PyLong_FromSsize_t(n)).ptr(), limit, Py_GT);
        if (over < 0) throw py::error_already_set();
        if (!over) break;
        py::object released = attr_of(kept, "pop")(0);
        ++g_releases.front;
        log_release(released.ptr(), limit);
    }
}

}  // namespace

void keep_result_own(py::handle obj) {
    PyObject *limit = global(names().max_resulting_objs);
    if (compare_zero(limit, Py_GT) && keepable(obj)) {
        py::object kept = global_object(names().resulting_objs);
        append(kept.ptr(), obj);
        release_over(kept.ptr(), global(names().max_resulting_objs));
    } else if (compare_zero(global(names().max_resulting_objs), Py_LT)) {
        append(global(names().resulting_objs), obj);
    }
}

Releases releases() { return g_releases; }

void note_all_released() { ++g_releases.all; }

py::object keep_result(py::handle obj) {
    if (py::object res = rebindable::call_if_rebound(rebindable::keep_result, obj)) return res;
    keep_result_own(obj);
    return py::reinterpret_borrow<py::object>(obj);
}

}  // namespace record
}  // namespace zc
