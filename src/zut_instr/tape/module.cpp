// tape: the recording core, call wrapping, and the script hooks.
// This file only runs the start-up, in order; the functions live in the
// concern files named in tape.hpp.
#include "tape.hpp"

namespace tape {
PyObject *g_dict = nullptr;
}

ZUT_MODULE(tape, m) {
    tape::g_dict = m.attr("__dict__").ptr();

    // column registry and script hooks
    tape::init_value_store(m);
    tape::init_column_registry(m);
    tape::init_load_cobj_info(m);
    tape::init_script_hooks(m);
    tape::init_call_hook(m);
    tape::init_access_hooks(m);
}
