// Weakly keyed caches (see weak_cache.hpp).
#include "weak_cache.hpp"

#include "native.hpp"

namespace zc {

namespace {

// The weak reference callback; the cache is the capsule's pointer.  The
// caller holds no reference to the weak reference, so one is held while its
// slot is removed.
void on_death(py::handle capsule, py::handle wr) {
    auto *cache = static_cast<WeakCache *>(PyCapsule_GetPointer(capsule.ptr(), nullptr));
    if (!cache) throw py::error_already_set();
    py::object keep = py::reinterpret_borrow<py::object>(wr);
    cache->evict(wr.ptr());
}

}  // namespace

WeakCache::WeakCache()
    : slots_(new std::unordered_map<PyObject *, Slot>()), keys_(new std::unordered_map<PyObject *, PyObject *>()) {
    static constexpr Natives native{"zut_instr"};
    py::object capsule = steal(PyCapsule_New(this, nullptr, nullptr));
    evict_ = native.closure("WeakCache.evict", {"wr", "/"}, capsule, &on_death).release().ptr();
}

PyObject *WeakCache::get(PyObject *obj) const {
    auto it = slots_->find(obj);
    if (it == slots_->end() || PyWeakref_GET_OBJECT(it->second.wr) != obj) return nullptr;
    return it->second.entry;
}

void WeakCache::set(PyObject *obj, PyObject *entry) {
    auto it = slots_->find(obj);
    if (it != slots_->end() && PyWeakref_GET_OBJECT(it->second.wr) == obj) {
        Py_INCREF(entry);
        Py_SETREF(it->second.entry, entry);
        return;
    }
    PyObject *wr = PyWeakref_NewRef(obj, evict_);
    if (!wr) throw py::error_already_set();
    if (it != slots_->end()) evict(it->second.wr);
    Py_INCREF(entry);
    (*slots_)[obj] = Slot{wr, entry};
    (*keys_)[wr] = obj;
}

void WeakCache::evict(PyObject *wr) {
    auto k = keys_->find(wr);
    if (k == keys_->end()) return;
    auto it = slots_->find(k->second);
    keys_->erase(k);
    if (it == slots_->end() || it->second.wr != wr) return;
    Slot slot = it->second;
    slots_->erase(it);
    Py_DECREF(slot.wr);
    Py_DECREF(slot.entry);  // may run code; the maps no longer hold the slot
}

}  // namespace zc
