// zut_all: the entry module of an instrumented run.  Importing it installs the
// builtins, numpy and pandas hooks, in that order, through the import-time
// bodies of those three modules; it has nothing of its own.
#include "zut_core.hpp"

namespace py = pybind11;

ZUT_MODULE(zut_all, m) {
    py::object globals = m.attr("__dict__");
    for (const char *name : {"zut_builtins", "zut_numpy", "zut_pandas"})
        m.attr(name) = zc::from_package_import(globals, name);
}
