// tape: binds the shared runtime's recording core and call wrapping for
// Python callers, and holds the script hooks.
//
// module.cpp runs the start-up top to bottom; each register_* function binds
// its functions and state into the module at its place in that order.  The
// folders hold the three parts: recording/ (the bindings of the recording
// core), wrapping/ (call wrapping, dummies and proxies), hooks/ (the column
// registry and the hooks a rewritten script calls).
#pragma once

#include "native.hpp"
#include "zut_core.hpp"

namespace tape {
namespace py = pybind11;

// The native functions of this module.
constexpr zc::Natives native{"zut_instr.tape"};

// ---- recording (recording/)
void register_imports(py::module_ &m);        // os, json, ..., logging, zut_config, lambda_src, np, pd
void register_encoder_class(py::module_ &m);  // ZUTJSONEncoder
void register_outputs(py::module_ &m);        // output, add_output, setoutput
void register_guard(py::module_ &m);          // depth_wrap, without_instr
void register_write(py::module_ &m);          // write
void register_dumps(py::module_ &m);          // dumps
void register_traces(py::module_ &m);         // Trace, _traces, _trace, add_trace ... dump
void register_type_tables(py::module_ &m);    // COLUMN_TYPES, TABLE_TYPES, ARRAY_TYPES
void register_counter(py::module_ &m);        // _pc, incr_counter
void register_encoding(py::module_ &m);       // enccol, encobj
void register_writers(py::module_ &m);        // write_metadata ... write_call_with_argdic
void register_binding(py::module_ &m);        // expand_var_positional, bind_args, split_args_kwargs, update_argdic
void register_exceptions(py::module_ &m);     // dump_exception
void register_frame_text(py::module_ &m);     // _frame_text

// ---- call wrapping, dummies and proxies (wrapping/)
void register_classes(py::module_ &m);        // wrap_class and its tables
void register_results(py::module_ &m);        // result keeping, register_func, is_registered
void register_wrap(py::module_ &m);           // orig_func_attr_name, wrap
void register_wrap_call(py::module_ &m);      // wrap_op, wrap_call, monitor_call
void register_redefine(py::module_ &m);       // try_one, redefine, ignore_onexception
void register_names(py::module_ &m);          // default_name, shortname
void register_dummy(py::module_ &m);          // DummyObject and its operators
void register_proxy(py::module_ &m);          // is_underscore_method, ProxyObject and its operators
void register_substitutes(py::module_ &m);    // mock, dummy, proxy, is_mock, ..., redefine_by_proxy
void register_process_start(py::module_ &m);  // redefinition of Process.start and os.fork

// ---- column registry and script hooks (hooks/)
void register_column_state(py::module_ &m);    // registry state and `mp`, before the registry functions
void register_value_store(py::module_ &m);     // assign_value, get_assigned_value
void register_column_registry(py::module_ &m); // registry functions, registry file functions
void register_load_cobj_info(py::module_ &m);  // load_cobj_info() at import
void register_script_hooks(py::module_ &m);    // zut_metadata ... zut_call_with_columns
void register_call_hook(py::module_ &m);       // tape_func, _zut_call, zut_call
void register_operator_names(py::module_ &m);  // _binop_names, _unop_names
void register_access_hooks(py::module_ &m);    // zut_binop ... zut_attr

}  // namespace tape
