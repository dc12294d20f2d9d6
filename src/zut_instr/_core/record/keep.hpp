// Result keeping: objects are kept (tape's `__resulting_objs`) so that their
// ids stay unique as long as the trace needs them: the results that
// registration wrappers hand out to the program, and every object a record
// takes as an input.  `__max_resulting_objs` decides: above 0, the last that many
// series and arrays; 0, none; below 0, everything, without bound.
// tape.clear_trace() releases them (see trace.hpp).
#pragma once

#include "record/state.hpp"

#include <cstdint>

namespace zc {
namespace record {

// keep_result(obj) through tape's current `keep_result` when other code
// rebound it; returns what that returns (the object itself).
ZC_API py::object keep_result(py::handle obj);
ZC_API void keep_result_own(py::handle obj);

// How the kept results came and left so far, for a reader that mirrors the
// list (kept_only.cpp): how many keep_result appended to it, how many it
// took from its front (under a positive limit), how many times all of them
// were released at once, and how many times results taken from the front
// were put back there (the limit was raised while they were released).
struct Releases {
    std::uint64_t appended, front, all, put_back;
};
Releases releases();
// Counts a release of all the kept results (the list emptied in place).
void note_all_released();

}  // namespace record
}  // namespace zc
