// A cache keyed by objects without keeping them alive: a dict from a weak
// reference to its entry, which goes when the object goes.
#pragma once

#include "zut_core.hpp"

namespace zc {

class ZC_API WeakCache {
  public:
    // Created once and kept for the process.
    WeakCache();
    // The entry of obj (borrowed) or null.
    PyObject *get(PyObject *obj) const;
    void set(PyObject *obj, PyObject *entry);

  private:
    PyObject *dict_;   // kept for the process
    PyObject *evict_;  // kept for the process
};

}  // namespace zc
