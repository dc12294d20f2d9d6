// Internal interface between the source files of the tape module.
//
// module.cpp runs the start-up top to bottom; each concern file offers an
// init_<concern>(m) function that binds its functions and state into the
// module at its place in that order.
//
// The C++ entry points below are what the wrapping code calls on its hot path.
// Each follows the module's Python-visible semantics: where a step calls
// another module function by name (write_call -> encobj, dump -> write ...),
// the C++ code takes the fast path only while the module dict still holds
// the package's own function, and otherwise calls whatever is bound there.
// All entry points throw py::error_already_set with the Python error set.
#pragma once

#include "zut_core.hpp"

namespace tape {
namespace py = pybind11;

// The module's dict; module state (depth_wrap, _pc, output, _traces, ...) lives
// there as Python objects and is read at each use.
extern PyObject *g_dict;

// ---------------------------------------------------------------- start-up steps
// In the order module.cpp runs them.
void init_imports(py::module_ &m);        // os, json, ..., logging, zut_config, lambda_src, np, pd
void init_encoder_class(py::module_ &m);  // ZUTJSONEncoder
void init_outputs(py::module_ &m);        // output, add_output, setoutput
void init_guard(py::module_ &m);          // depth_wrap, without_instr
void init_write(py::module_ &m);          // write
void init_dumps(py::module_ &m);          // dumps
void init_traces(py::module_ &m);         // Trace, _traces, _trace, add_trace ... dump
void init_type_tables(py::module_ &m);    // COLUMN_TYPES, TABLE_TYPES, ARRAY_TYPES
void init_counter(py::module_ &m);        // _pc, incr_counter
void init_encoding(py::module_ &m);       // enccol, encobj
void init_writers(py::module_ &m);        // write_metadata ... write_call_with_argdic
void init_binding(py::module_ &m);        // expand_var_positional, bind_args, split_args_kwargs, update_argdic
void init_exceptions(py::module_ &m);     // dump_exception
void init_frame_text(py::module_ &m);     // _frame_text
void init_column_state(py::module_ &m);   // registry state and `mp`, before the registry functions
void init_operator_names(py::module_ &m); // _binop_names, _unop_names

// ---------------------------------------------------------------- module state
// An interned text, made once and kept for the life of the process.
PyObject *intern(const char *text);
// Defines `PyObject *NAME()` returning the interned text (made once).
#define TAPE_INTERNED(NAME, TEXT)               \
    PyObject *NAME() {                          \
        static PyObject *k = ::tape::intern(TEXT); \
        return k;                               \
    }
// The module global `key` (borrowed); raises NameError when it is missing.
PyObject *global(PyObject *key);
// hash(obj) succeeds: true; a TypeError (unhashable): false; other errors propagate.
bool hashable(py::handle obj);
// Assigns a module global.
void set_global(PyObject *key, PyObject *value);
// True while the module global `key` is still the package's own object `own`.
bool is_own(PyObject *key, PyObject *own);
// A setting of zut_config read now (new reference).
py::object setting(const char *name);

// ---------------------------------------------------------------- guard and counter
// depth_wrap > 0 ?
bool guard_up();
// depth_wrap as a C integer (an int that does not fit, or another type, reads as 1).
long depth();
void set_depth(long value);
// The C++ form of without_instr: raises depth_wrap to 1 when it is 0 and sets it
// back to 0 on leaving; leaves it alone when it is already above 0.
class NoInstr {
  public:
    NoInstr();
    ~NoInstr();
    NoInstr(const NoInstr &) = delete;
    NoInstr &operator=(const NoInstr &) = delete;

  private:
    bool outer_;
};
// incr_counter(): _pc += 1, returns the new value.
py::object incr_counter();
// The current _pc.
py::object pc();

// ---------------------------------------------------------------- outputs and JSON
// write(text): text + "\n" to every output, under the guard.
void write(py::handle text);
// dumps(obj): the JSON text of obj (see json.cpp for the rules).
py::object dumps(py::handle obj);
// dump(record): push into every registered trace, then write(dumps(record)).
void dump(py::handle record);

// ---------------------------------------------------------------- encoding and writers
// encobj(obj, obj_repr=None, use_name=True); obj_repr may be a null handle for None.
// The caller raises the guard (NoInstr) around encoding, once per record.
py::object encobj(py::handle obj, py::handle obj_repr = py::handle(), bool use_name = true);
py::object enccol(py::handle col);
// The text "<unrepresentable: ExceptionType>" written for a value whose text
// form raised `e`.
py::object unrepresentable(const py::error_already_set &e);
// repr(obj) for a record, made with the guard raised; the text above when it
// raises an Exception.
py::object repr_for_record(py::handle obj);
// write_call(fname, ics, ocs, ios, oos, ios_repr, use_name); null handles mean None.
void write_call(py::handle fname, py::handle ics, py::handle ocs, py::handle ios, py::handle oos,
                py::handle ios_repr, bool use_name = true);
void write_call_with_argdic(py::handle fname, py::handle argdic, py::handle ics, py::handle ocs, py::handle ios,
                            py::handle oos, py::handle ios_repr, bool use_name = true);

// ---------------------------------------------------------------- argument binding
// The parameter table of each callee is kept (functions, bound methods,
// classes, built-ins), so a call costs about a microsecond after the first.
// bind_args(func, *args, **kwargs) in vectorcall form: nargs positional
// arguments in args[0..nargs), then the values of the keywords named in
// kwnames (a tuple of texts, or null).
py::object bind_args(py::handle func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
// The same with a tuple and a dict (either may be null).
py::object bind_args(py::handle func, py::handle args, py::handle kwargs);
// The binding of a call that bind_args refused (TypeError) but the callee may
// still accept, as a decorator that takes deprecated positional arguments
// does: against the undecorated function (inspect.unwrap), or else the
// positional form (keywords first, then the positions 0, 1, ...); `positional`
// tells whether that last form was taken.
py::object bind_refused(py::handle func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        bool &positional);
py::object bind_refused(py::handle func, py::handle args, py::handle kwargs, bool &positional);

// ---------------------------------------------------------------- exception dumps
// dump_exception(exc) as called by a package function: the caller name in
// the line is `caller` (the package function's own name, e.g. "zut_getitem").
// Call it while `exc` is the exception being handled (see Handling) so that
// the traceback written under ZUT_DEBUG is that of `exc`.
void dump_exception(py::handle exc, const char *caller);
void dump_exception(py::handle exc, py::handle caller);

// Makes `exc` the exception being handled (sys.exc_info(), traceback.format_exc(),
// implicit chaining) for the life of the object, as inside an except block.
class Handling {
  public:
    explicit Handling(py::handle exc);
    ~Handling();
    Handling(const Handling &) = delete;
    Handling &operator=(const Handling &) = delete;

  private:
    PyObject *type_, *value_, *tb_;
};

// --- call wrapping, dummies and proxies ---
// Start-up steps of the call-wrapping part of tape, in the order they run.
void init_classes(py::module_ &m);   // wrap_class and its tables
void init_register(py::module_ &m);  // result keeping, register_func, is_registered
void init_wrap(py::module_ &m);      // wrap
void init_wrap_call(py::module_ &m); // wrap_op, wrap_call, monitor_call
void init_redefine(py::module_ &m);  // try_one, redefine, ignore_onexception
void init_names(py::module_ &m);     // default_name, shortname
void init_dummy(py::module_ &m);     // DummyObject and its operators
void init_proxy(py::module_ &m);     // is_underscore_method, ProxyObject and its operators
void init_substitutes(py::module_ &m);   // mock, dummy, proxy, is_mock, is_proxy, is_mock_or_proxy, redefine_by_proxy
void init_process_start(py::module_ &m); // redefinition of Process.start and os.fork

// --- column registry and script hooks ---
// Start-up steps of the column registry and script hooks, in the order the
// module body runs them.
void init_value_store(py::module_ &m);      // assign_value, get_assigned_value
void init_column_registry(py::module_ &m);  // registry functions, registry file functions
void init_load_cobj_info(py::module_ &m);   // load_cobj_info() at import
void init_script_hooks(py::module_ &m);     // zut_metadata ... zut_call_with_columns
void init_call_hook(py::module_ &m);        // tape_func, _zut_call, zut_call
void init_access_hooks(py::module_ &m);     // zut_binop ... zut_attr

}  // namespace tape
