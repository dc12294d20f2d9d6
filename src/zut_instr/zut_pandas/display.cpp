// Display of data runs unrecorded.  Showing a frame, a series or an index
// (print, repr, str, f-strings and format, the notebook's _repr_*_ methods,
// to_string, info) is not an operation of the program, but pandas builds the
// text with the very methods the registration table records (iloc, [],
// apply, max, ...): recorded, those calls would fill the trace and give the
// displayed objects a false lineage.  The display entry points therefore run
// with the recording guard raised.  One that the registration table already
// records (to_html, to_latex, to_markdown, DataFrame.info) keeps that one
// record: its recording wrapper raises the guard for what runs inside.
// str(), format() and f-strings of these classes reach __repr__ through
// object's own __str__ and __format__.
#include "zut_pandas.hpp"

#include "wrap/register.hpp"
#include "wrap/unrecorded.hpp"

namespace zp {

namespace {

const char *const kFrameDisplay[] = {"__repr__",    "_repr_html_", "_repr_latex_", "_repr_data_resource_", "to_string",
                                     "to_html",     "to_latex",    "to_markdown",  "info"};
const char *const kIndexDisplay[] = {"__repr__"};

template <size_t N>
void guard_display(py::handle cls, const char *const (&names)[N]) {
    for (const char *n : names) {
        py::str name(n);
        if (!zc::has_attr(cls, name) || zc::wrap::is_registered(cls, name)) continue;
        zc::wrap::install_unrecorded(cls, name);
    }
}

}  // namespace

void install_display(py::module_ &) {
    py::object pd = global("pd");
    guard_display(pd.attr("DataFrame"), kFrameDisplay);
    guard_display(pd.attr("Series"), kFrameDisplay);
    guard_display(pd.attr("Index"), kIndexDisplay);
}

}  // namespace zp
