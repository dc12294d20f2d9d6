// A cache keyed by objects without keeping them alive: each entry goes when
// its object goes (a weak reference with a callback removes it).  Looking an
// object up costs one hash-table probe by address, with no allocation.
#pragma once

#include "zut_core.hpp"

#include <unordered_map>

namespace zc {

class ZC_API WeakCache {
  public:
    // Created once and kept for the process.
    WeakCache();
    // The entry of obj (borrowed) or null.
    PyObject *get(PyObject *obj) const;
    // Sets the entry of obj (which must accept weak references).
    void set(PyObject *obj, PyObject *entry);
    // Drops the entry whose weak reference is `wr`.
    void evict(PyObject *wr);

  private:
    struct Slot {
        PyObject *wr;     // owned: a weak reference to the key object, with the evicting callback
        PyObject *entry;  // owned
    };
    std::unordered_map<PyObject *, Slot> *slots_;      // key object -> slot; kept for the process
    std::unordered_map<PyObject *, PyObject *> *keys_;  // weak reference -> key object; kept for the process
    PyObject *evict_;                               // kept for the process
};

}  // namespace zc
