// zut_tracking: start-up.  Not assembled yet: the module only records its namespace.
#include "zut_tracking.hpp"

namespace ztrack {
PyObject *g_dict = nullptr;
}

ZUT_MODULE(zut_tracking, m) { ztrack::g_dict = m.attr("__dict__").ptr(); }
