// The libraries and sibling modules tape's state refers to.
#include "../tape.hpp"

namespace tape {

// Imports the libraries and sibling modules and stores them as attributes of m, where later steps,
// such as the one for the JSON encoder, read them.
void register_imports(py::module_ &m) {
    for (const char *name : {"os", "json", "sys", "itertools", "inspect", "types", "timeout_decorator", "weakref",
                             "traceback", "re"})
        m.attr(name) = zc::import(name);
    // The attribute logging holds the sibling zut_logging, not the standard module.
    m.attr("logging") = zc::import_sibling("zut_logging");
    m.attr("zut_config") = zc::import_sibling("zut_config");
    m.attr("lambda_src") = zc::import_sibling("lambda_src").attr("lambda_src");
    m.attr("np") = zc::import("numpy");
    m.attr("pd") = zc::import("pandas");
}

}  // namespace tape
