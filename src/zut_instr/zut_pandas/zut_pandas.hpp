// zut_pandas: records pandas calls.  Shared declarations of the module's
// concerns; module.cpp runs the start-up in order and calls each init_*.
#pragma once

#include "native.hpp"
#include "zut_core.hpp"

namespace zp {
namespace py = pybind11;

// The module's __dict__ (kept for the process).
extern PyObject *g_dict;
// A module global read at each use.
inline py::object global(const char *name) { return zc::global(g_dict, name); }

// The native functions of this module.
constexpr zc::Natives native{"zut_instr.zut_pandas"};

// ---- small helpers (args.cpp) ----
// zut_config.<name> tested for truth, read now.
bool setting(const char *name);
bool is_exact_str(py::handle h);
// a <op> b with the interpreter's comparison (op: Py_LT, Py_GT, ...).
bool compare(py::handle a, py::handle b, int op);
// isinstance of pandas Series or DataFrame (subclasses count).
bool is_frame_or_series(py::handle h);
bool is_frame(py::handle h);
using zc::is_exception;
// A value that iterating would use up (a generator, a file, an iterator).
bool is_one_shot(py::handle v);

// ---- supported objects and argument dictionaries (args.cpp) ----
bool is_supported_obj(py::handle o, py::handle fname);
py::dict make_default_ios(py::handle argdic, py::handle fname);
py::dict make_default_argdic(py::handle argdic, py::handle ics, py::handle to_expand);

// ---- made-up values (madeup.cpp) ----
// The module's current mkseries(name).
py::object mkseries(py::object name = py::none());

// ---- substitutes (substitutes.cpp) ----
// Result builder of the recorded Series operators: the result as pandas made it.
py::object op_mkret(py::object argdic, py::object res);

// ---- accessors (accessors.cpp) ----
// The accessor fallback: a function of one ignored argument returning the
// module global `global_name` (such as "__strs") read at each call.
py::object accessor_fallback(const char *global_name);

// ---- binding of each concern, in the module's start-up order ----
void init_madeup(py::module_ &m);      // mkval, mkvals, mkseries, NONWORDS, mkdf
void init_supported(py::module_ &m);   // _supported_types, _supported_objects
void init_args(py::module_ &m);        // is_supported_obj ... unwrap_kwargs, mkargdic_groupby
void init_wrap_pd_call(py::module_ &m);
void init_readers(py::module_ &m);     // wrap_read
void init_hooks(py::module_ &m);       // ignore_plotting_methods, Series/DataFrame hooks
void init_accessors(py::module_ &m);   // mk_accessor, wrap_accessor
void init_substitutes(py::module_ &m); // mkret_series, mkerr_series_for, mkret_df, conversions

}  // namespace zp

// ---- installation on pandas (install.cpp, install_ops.cpp, table.cpp) ----
namespace zp {
// Readers, hooks, accessors, error handlers and the attribute conversion.
void install_readers_and_hooks(py::module_ &m);
// The Series and DataFrame operators, when ZUT_PANDAS_REDEFINE_OP is true.
void install_operators(py::module_ &m);
// The registration table `wrappers` and its installation loop.
void install_table(py::module_ &m);
// The display methods of frames, series and indexes, made unrecorded (display.cpp).
void install_display(py::module_ &m);
// All four, in this order.
void install(py::module_ &m);
// A new list of the given texts.
py::list texts(std::initializer_list<const char *> items);
}  // namespace zp
