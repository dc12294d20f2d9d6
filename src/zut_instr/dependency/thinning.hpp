// Per-Env index that lets item assignment run the duplicate and recursion
// passes without comparing every pair of a label's values each time.
//
// For each label it remembers the set object last left by a pass (a set in
// which no two values are "the same" for the recursion test), the reset-pc
// texts of its values grouped by length, and the count of values per reset
// form.  A new value then only needs to be compared with the texts that can
// match it: the shorter of two texts must contain the label's text, and the
// longer one's length must be the shorter's plus a multiple of
// (len(shorter) - len(label)).  The results are those of the full passes.
#pragma once

#include "dep.hpp"

namespace dep {

class Thinning;

// The index of an Env, created on first use and dropped with the Env.
// Returns null when the Env cannot carry one (then the plain passes run).
Thinning *thinning_of(py::handle env);

// The reset-pc form of a value, memoised per Env.
py::object memo_reset(Thinning *t, py::handle val);

// The duplicate pass over the label's set `cur`: returns the new set when it
// removes values, else a null object.
py::object thin_duplicates(Thinning *t, py::handle key, py::handle cur);

// The recursion pass after `added` (or nothing, when null) went into `cur`:
// returns the new set when it removes values, else a null object.
py::object thin_recursion(Thinning *t, py::handle key, py::handle cur, py::handle added);

}  // namespace dep
