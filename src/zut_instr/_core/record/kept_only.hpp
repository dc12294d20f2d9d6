// Objects that only the package keeps alive.  The kept results (keep.hpp)
// hold every result and input of a record, so an object the program has long
// dropped may still be alive; code that asks whether an object is still alive
// (a weak reference) must get the program's answer: gone, where nothing but
// the package holds it.
#pragma once

#include "record/state.hpp"

#include <vector>

namespace zc {
namespace record {

// Whether `obj` (borrowed by the caller, who holds no reference of its own)
// is held only by the package: each reference to it comes from the kept
// results, from objects that nothing but the kept results reach (a kept
// location indexer or group-by that refers to its frame, a kept function
// through its closure cells or default values, a paused generator the
// program dropped through its variables, a reference cycle among such
// objects), or from the proxies the package put in `obj`'s own instance dict.
// Instances of `leaves` other than `obj` are not looked into: a reference
// from one of them counts as the program's.  The answer is false whenever a
// reference cannot be accounted for (anything of the program that holds
// `obj`, however indirectly, a cycle the program dropped and the collector
// has not freed yet included), and when the kept results are no list.  It
// runs no Python code: it reads the reference counts, the cycle-collector
// traversals, and the variables of the frames running on the calling thread
// (one of them that names `obj` holds it).  It keeps an index of the kept
// results, brought up to date with the results kept since the last question:
// most questions cost what `obj`'s own referrers cost, the first after many
// recorded calls indexes what they kept, and an object that kept results
// reach costs in proportion to the kept results that reach it.
ZC_API bool kept_only(PyObject *obj, const std::vector<PyTypeObject *> &leaves);

}  // namespace record
}  // namespace zc
