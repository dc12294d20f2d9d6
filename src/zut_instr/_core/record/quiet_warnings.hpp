// Record texts are made with the program's warnings silenced.  Building the
// text of a value runs the value's own code (repr(), a getter), and pandas
// warns from inside some of it (the repr of a categorical series warns of a
// deprecation): such a warning belongs to no call of the program, and under
// "-W error" it would turn the text into an error.
#pragma once

#include "zut_core.hpp"

namespace zc {
namespace record {

// For its lifetime, the warnings machinery sees one filter, "ignore" for
// every warning, whatever filters the program set; the program's own list is
// put back on leaving, unchanged.  The list is swapped without marking the
// filters as changed, so the once-per-place memory of warnings already shown
// is kept.  Like warnings.catch_warnings, this is process-wide: a warning
// another thread raises meanwhile is ignored too.
class ZC_API QuietWarnings {
  public:
    QuietWarnings();
    ~QuietWarnings();
    QuietWarnings(const QuietWarnings &) = delete;
    QuietWarnings &operator=(const QuietWarnings &) = delete;

  private:
    PyObject *saved_ = nullptr;  // the program's filters (a new reference), null when nothing was swapped
};

}  // namespace record
}  // namespace zc
