// tape: the recording core's Python binding, call wrapping, and the script
// hooks.  This file only runs the start-up, in order; the functions live in
// the files named in tape.hpp.
#include "tape.hpp"

#include "record/state.hpp"

ZUT_MODULE(tape, m) {
    zc::record::attach(zc::kept_module_dict(m));

    tape::register_imports(m);
    tape::register_encoder_class(m);
    tape::register_outputs(m);
    tape::register_guard(m);
    tape::register_write(m);
    tape::register_dumps(m);
    tape::register_traces(m);
    tape::register_type_tables(m);
    tape::register_counter(m);
    tape::register_encoding(m);
    tape::register_writers(m);
    tape::register_binding(m);
    tape::register_exceptions(m);
    tape::register_frame_text(m);

    tape::register_classes(m);
    tape::register_results(m);
    tape::register_wrap(m);
    tape::register_wrap_call(m);
    tape::register_redefine(m);
    tape::register_names(m);
    tape::register_dummy(m);
    tape::register_proxy(m);
    tape::register_substitutes(m);

    tape::register_column_state(m);
    tape::register_value_store(m);
    tape::register_column_registry(m);
    tape::register_process_start(m);
    tape::register_load_cobj_info(m);
    tape::register_script_hooks(m);
    tape::register_call_hook(m);
    tape::register_operator_names(m);
    tape::register_access_hooks(m);
}
