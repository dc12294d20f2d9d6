// zut_tracking: what the tracking API's own concern files share (the bodies
// of the lifecycle, interpretation, query and expression members, and the
// function objects they are bound as).  The triples and summaries keep to
// zut_tracking.hpp.
#pragma once

#include <functional>
#include <vector>

#include "zut_tracking.hpp"

namespace ztrack {
namespace api {

using zc::attr_of;
using zc::contains;
using zc::getitem;
using zc::iter_of;
using zc::next_of;
using zc::setitem;
using zc::steal;
using zc::truth;

// The arguments of one call, bound to the parameters in order (a star
// parameter as one tuple); the values are borrowed from the call.
using Args = std::vector<py::handle>;
using Body = std::function<py::object(const Args &a)>;

// A function object of this module: `qualname` ("Tracking.end", "start"),
// parameter names in order ("*name" marks a star parameter), the defaults of
// the trailing parameters, and the docstring (nullptr for none).  It binds
// like a Python function, takes its arguments as a Python def with that
// parameter list would (a parameterless function takes none, and one of a
// single parameter without default takes exactly one, by position), and shows
// its parameters to inspect.signature.
py::object make_member(const char *qualname, std::vector<const char *> params, py::tuple defaults,
                       const char *doc, Body body);

// Comparisons and texts with the interpreter's own rules.
bool equal(py::handle a, py::handle b);
bool greater(py::handle a, py::handle b);
py::str text_of(py::handle x);  // format(x, "")
bool ends_with(py::handle text, py::handle suffix);

// Debug messages through the module's `logging` (the package logger), built
// only when it would show them.
bool debug_on();
void log_debug(py::handle text);

// ---- member bodies (one file each concern) ----
// lifecycle.cpp
py::object init(const Args &a);
py::object enter(const Args &a);
py::object exit(const Args &a);
py::object end_tracking(const Args &a);
py::object start(const Args &a);
py::object end_function(const Args &a);
// interpret.cpp
py::object make_env(const Args &a);
py::object get_env(const Args &a);
// encode.cpp
py::object encode_object_gen(const Args &a);
py::object encode_object(const Args &a);
// queries.cpp
py::object get_columns(const Args &a);
py::object get_params(const Args &a);
// fit_targets.cpp
py::object add_fit_targets(const Args &a);
py::object get_fit_targets(const Args &a);
// exprs.cpp
py::object get_last_pc(const Args &a);
py::object make_exprs(const Args &a);
py::object format_expr(const Args &a);
// expr_tree.cpp
py::object format_exprs(const Args &a);

}  // namespace api
}  // namespace ztrack
