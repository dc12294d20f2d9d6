// Weakly keyed caches (see weak_cache.hpp).
#include "weak_cache.hpp"

#include "native.hpp"

namespace zc {

namespace {

// The weak reference callback: `dict` is the cache's dict.  The caller holds
// no reference to the weak reference, so one is held while it is removed.
void evict(py::handle dict, py::handle wr) {
    py::object keep = py::reinterpret_borrow<py::object>(wr);
    if (contains(dict, wr) && PyDict_DelItem(dict.ptr(), wr.ptr()) < 0) throw py::error_already_set();
}

}  // namespace

WeakCache::WeakCache() {
    static constexpr Natives native{"zut_instr"};
    py::object dict = steal(PyDict_New());
    py::object evict_fn = native.closure("WeakCache.evict", {"wr", "/"}, dict, &evict);
    dict_ = dict.release().ptr();
    evict_ = evict_fn.release().ptr();
}

PyObject *WeakCache::get(PyObject *obj) const {
    // A weak reference without callback to a live object is equal to the key.
    py::object probe = steal(PyWeakref_NewRef(obj, nullptr));
    PyObject *entry = PyDict_GetItemWithError(dict_, probe.ptr());
    if (!entry && PyErr_Occurred()) throw py::error_already_set();
    return entry;
}

void WeakCache::set(PyObject *obj, PyObject *entry) {
    py::object probe = steal(PyWeakref_NewRef(obj, nullptr));
    int has = PyDict_Contains(dict_, probe.ptr());
    if (has < 0 || (has && PyDict_DelItem(dict_, probe.ptr()) < 0)) throw py::error_already_set();
    py::object key = steal(PyWeakref_NewRef(obj, evict_));
    if (PyDict_SetItem(dict_, key.ptr(), entry) < 0) throw py::error_already_set();
}

}  // namespace zc
