// tape: the recording core, call wrapping, and the script hooks.
// This file only runs the start-up, in order; the functions live in the
// concern files named in tape.hpp.
#include "tape.hpp"

namespace tape {
PyObject *g_dict = nullptr;
}

PYBIND11_MODULE(tape, m) {
    tape::g_dict = m.attr("__dict__").ptr();

    // call wrapping, dummies and proxies
    tape::init_classes(m);
    tape::init_register(m);
    tape::init_wrap(m);
    tape::init_wrap_call(m);
    tape::init_redefine(m);
    tape::init_names(m);
    tape::init_dummy(m);
    tape::init_proxy(m);
    tape::init_substitutes(m);
    tape::init_process_start(m);
}
