// The frames that slices and columns come from, answered as the program
// would answer for them (slice_parents.cpp).
#pragma once

#include "zut_pandas.hpp"

namespace zp {
// Installs the check on pandas' readers of those references.
void install_slice_parents(py::module_ &m);
}  // namespace zp
