// Result keeping (see keep.hpp).
#include "record/keep.hpp"

#include "record/guard.hpp"
#include "record/rebindable.hpp"

namespace zc {
namespace record {

namespace {

Releases g_releases{0, 0, 0, 0};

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

// Whether `n` kept results are more than `limit` allows.
bool over_limit(Py_ssize_t n, PyObject *limit) {
    int over = PyObject_RichCompareBool(steal(PyLong_FromSsize_t(n)).ptr(), limit, Py_GT);
    if (over < 0) throw py::error_already_set();
    return over;
}

// Puts the results of `cut` from position `from` on back at the front of the
// list `kept`, in their order (they are older than anything in it).
void put_back(PyObject *kept, PyObject *cut, Py_ssize_t from) {
    Py_ssize_t n = PyList_GET_SIZE(cut);
    if (from >= n) return;
    py::object rest = steal(PyList_GetSlice(cut, from, n));
    if (PyList_SetSlice(kept, 0, 0, rest.ptr()) < 0) throw py::error_already_set();
    ++g_releases.put_back;
}

// Releases the oldest result of `kept` (any object with a size and pop())
// when there are more than the limit allows; false when there were not.
bool release_first(PyObject *kept, PyObject *limit) {
    Py_ssize_t n = PyObject_Size(kept);
    if (n < 0) throw py::error_already_set();
    if (n == 0 || !over_limit(n, limit)) return false;
    py::object released = attr_of(kept, "pop")(0);
    ++g_releases.front;
    log_release(released.ptr(), limit);
    return true;
}

// Releases kept results from the front of the list `kept`, the oldest first,
// each after its information line, while there are more than the limit
// allows; the limit is read anew before each release, so a limit raised
// meanwhile (by a handler of those lines, a finalizer of a released result,
// another thread) stops the release.  A whole-number limit on a list cuts
// the results over it in one slice; those not released (the limit was
// raised) go back to the front.  Releasing n results thus costs time in
// proportion to n, and no release pops from a list that another thread
// emptied meanwhile.
void release_over(PyObject *kept) {
    while (true) {
        py::object limit = global_object(names().max_resulting_objs);
        if (!PyList_CheckExact(kept) || !PyLong_CheckExact(limit.ptr())) {
            if (!release_first(kept, limit.ptr())) return;
            continue;
        }
        int overflow = 0;
        long long bound = PyLong_AsLongLongAndOverflow(limit.ptr(), &overflow);
        if (bound == -1 && PyErr_Occurred()) throw py::error_already_set();
        Py_ssize_t n = PyList_GET_SIZE(kept);
        if (overflow > 0 || bound >= n) return;
        Py_ssize_t excess = n - (bound > 0 ? static_cast<Py_ssize_t>(bound) : 0);
        if (excess == 0) return;
        py::object cut = steal(PyList_GetSlice(kept, 0, excess));
        if (PyList_SetSlice(kept, 0, excess, nullptr) < 0) throw py::error_already_set();
        g_releases.front += static_cast<std::uint64_t>(excess);
        // Whether other code emptied the list meanwhile (tape.clear_trace(),
        // or kept.clear() from a handler or another thread): the results of
        // the cut would have gone with it.  Results that other code took from
        // the list otherwise (from its front, say) or that a release of ours
        // run meanwhile (from a finalizer of a released result) took only
        // leave fewer over the limit: the rest of the cut is still released,
        // each with its line.
        std::uint64_t all = g_releases.all;
        bool filled = n > excess;  // the cut left results in the list
        auto emptied = [&] { return g_releases.all != all || (filled && PyList_GET_SIZE(kept) == 0); };
        Py_ssize_t rest = 0;  // the first result of the cut not released yet
        try {
            for (Py_ssize_t i = 0; i < excess; ++i) {
                if (i > 0) {
                    if (emptied()) return;
                    limit = global_object(names().max_resulting_objs);
                    if (!over_limit(PyList_GET_SIZE(kept) + (excess - i), limit.ptr())) {
                        put_back(kept, cut.ptr(), i);
                        return;
                    }
                }
                rest = i + 1;
                log_release(PyList_GET_ITEM(cut.ptr(), i), limit.ptr());
                Py_INCREF(Py_None);
                PyList_SetItem(cut.ptr(), i, Py_None);  // released after its line
            }
        } catch (py::error_already_set &) {
            // What was not released yet stays kept.
            if (!emptied()) {
                try {
                    put_back(kept, cut.ptr(), rest);
                } catch (py::error_already_set &) {
                }
            }
            throw;
        }
    }
}

}  // namespace

void keep_result_own(py::handle obj) {
    PyObject *limit = global(names().max_resulting_objs);
    if (compare_zero(limit, Py_GT) && keepable(obj)) {
        py::object kept = global_object(names().resulting_objs);
        append(kept.ptr(), obj);
        release_over(kept.ptr());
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
