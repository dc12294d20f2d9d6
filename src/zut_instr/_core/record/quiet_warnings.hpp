// Record texts are made with their own warnings silenced.  Building the text
// of a value runs the value's own code (repr(), a getter), and pandas warns
// from inside some of it (the repr of a categorical series warns of a
// deprecation): such a warning belongs to no call of the program, and under
// "-W error" it would turn the text into an error.
#pragma once

#include "zut_core.hpp"

namespace zc {
namespace record {

// For its lifetime, a warning raised on this thread is ignored, whatever
// filters the program set.  One "ignore" entry stands first in the program's
// own filters list while any such scope runs; its message pattern matches
// only on threads that are making a record text, so a warning another thread
// raises meanwhile meets the program's filters as usual.  That pattern shows
// itself as a compiled message pattern does (pattern, flags, match, search),
// for code that reads each filter's pattern.  The list object is
// never replaced, and the filters are not marked as changed, so the
// once-per-place memory of warnings already shown is kept.  The one limit:
// while a text is being made, a filter change made by another thread (an
// entry put before this one, the list emptied, or a new list without it)
// lets that text's warnings meet the program's filters.
class ZC_API QuietWarnings {
  public:
    QuietWarnings();
    ~QuietWarnings();
    QuietWarnings(const QuietWarnings &) = delete;
    QuietWarnings &operator=(const QuietWarnings &) = delete;
};

}  // namespace record
}  // namespace zc
