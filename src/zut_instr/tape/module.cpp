// tape: the recording core, call wrapping, and the script hooks.
// This file only runs the start-up, in order; the functions live in the
// concern files named in tape.hpp.
#include "tape.hpp"

namespace tape {
PyObject *g_dict = nullptr;
}

ZUT_MODULE(tape, m) {
    tape::g_dict = m.attr("__dict__").ptr();

    tape::init_imports(m);
    tape::init_encoder_class(m);
    tape::init_outputs(m);
    tape::init_guard(m);
    tape::init_write(m);
    tape::init_dumps(m);
    tape::init_traces(m);
    tape::init_type_tables(m);
    tape::init_counter(m);
    tape::init_encoding(m);
    tape::init_writers(m);
    tape::init_binding(m);
    tape::init_exceptions(m);
    tape::init_frame_text(m);

    // ---- call wrapping, dummies and proxies ----
    tape::init_classes(m);
    tape::init_register(m);
    tape::init_wrap(m);
    tape::init_wrap_call(m);
    tape::init_redefine(m);
    tape::init_names(m);
    tape::init_dummy(m);
    tape::init_proxy(m);
    tape::init_substitutes(m);

    // ---- column registry and script hooks ----
    tape::init_column_state(m);
    tape::init_value_store(m);
    tape::init_column_registry(m);
    tape::init_process_start(m);
    tape::init_load_cobj_info(m);
    tape::init_script_hooks(m);
    tape::init_call_hook(m);
    tape::init_operator_names(m);
    tape::init_access_hooks(m);
}
