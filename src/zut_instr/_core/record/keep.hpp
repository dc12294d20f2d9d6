// Result keeping: series and arrays handed back by recorded calls are kept
// (tape's `__resulting_objs`), so that their ids stay unique as long as the
// trace needs them; `__max_resulting_objs` bounds how many (0: none, below 0:
// no bound).
#pragma once

#include "record/state.hpp"

namespace zc {
namespace record {

// keep_result(obj) through tape's current `keep_result` when other code
// rebound it; returns what that returns (the object itself).
ZC_API py::object keep_result(py::handle obj);
ZC_API void keep_result_own(py::handle obj);

}  // namespace record
}  // namespace zc
