// Display of data runs unrecorded.  Showing a frame, a series or an index
// (print, repr, str, f-strings and format, the notebook's _repr_*_ methods,
// to_string, info) is not an operation of the program, but pandas builds the
// text with the very methods the registration table records (iloc, [],
// apply, max, ...): recorded, those calls would fill the trace and give the
// displayed objects a false lineage.  The display entry points therefore run
// with the display guard of their thread up.  One that the registration table already
// records (to_html, to_latex, to_markdown, DataFrame.info) keeps that one
// record: its recording wrapper raises the guard for what runs inside.
// str(), format() and f-strings of these classes reach __repr__ through
// object's own __str__ and __format__.
//
// The same holds for what a notebook or a print shows besides frames:
// - a Timestamp's text reads its recorded fields (year, month, day, hour);
//   its repr and the text properties that every other text of a timestamp
//   is made of (an Interval of timestamps, ...) run unrecorded;
// - a notebook probes a group-by, window or resampler object for its display
//   methods (hasattr(obj, "_repr_html_"), ...); their __getattr__ answers by
//   testing `name in self.obj`, the recorded __contains__ of the frame, so
//   their lookups of private names run unrecorded.  Any other name is a
//   column reached as an attribute (df.groupby("k").v), the program's own
//   access, recorded as it is;
// - a notebook's completion calls dir(): pandas adds the column labels and
//   the accessors that apply (str, dt, ...) by building indexes and reading
//   the accessors, which are recorded, so __dir__ runs unrecorded wherever
//   pandas defines it;
// - a Styler (display_styler.cpp);
// - IPython's completion and inspection (display_ipython.cpp).
#include "zut_pandas.hpp"

#include "wrap/register.hpp"
#include "wrap/unrecorded.hpp"
#include "wrap/util.hpp"

namespace zp {

void install_late_display_guards(py::module_ &m);  // display_finder.cpp

namespace {

const char *const kFrameDisplay[] = {"__repr__",    "_repr_html_", "_repr_latex_", "_repr_data_resource_", "to_string",
                                     "to_html",     "to_latex",    "to_markdown",  "info"};
const char *const kIndexDisplay[] = {"__repr__"};
const char *const kTimestampDisplay[] = {"__repr__"};
const char *const kTimestampTexts[] = {"_repr_base", "_date_repr", "_time_repr", "_short_repr"};
const char *const kLookups[] = {"__getattr__"};

template <size_t N>
void guard_display(py::handle cls, const char *const (&names)[N],
                   void (*install)(py::handle, py::handle) = &zc::wrap::install_unrecorded) {
    for (const char *n : names) {
        py::str name(n);
        if (!zc::has_attr(cls, name) || zc::wrap::is_registered(cls, name)) continue;
        install(cls, name);
    }
}

// Every class whose __dir__ the display classes resolve to, and every
// subclass of pandas' DirNamesMixin that defines its own, gets an unrecorded
// __dir__ (a class that resolves to object's records nothing: the window
// classes).
void guard_dir(std::initializer_list<py::handle> shown) {
    py::str name("__dir__");
    py::list owners;
    for (py::handle cls : shown) {
        py::tuple mro = zc::attr_of(cls, "__mro__");
        for (py::handle base : mro) {
            if (!zc::contains(zc::attr_of(base, "__dict__"), name)) continue;
            if (base.ptr() != reinterpret_cast<PyObject *>(&PyBaseObject_Type)) owners.append(base);
            break;
        }
    }
    // The subclasses of the mixin, walked without recursion.
    py::list todo;
    todo.append(zc::import("pandas.core.accessor").attr("DirNamesMixin"));
    while (py::len(todo)) {
        py::object cls = todo.attr("pop")();
        if (zc::contains(zc::attr_of(cls, "__dict__"), name)) owners.append(cls);
        for (py::handle sub : py::list(cls.attr("__subclasses__")())) todo.append(sub);
    }
    for (py::handle cls : owners) {
        py::object current = zc::attr_of(zc::attr_of(cls, "__dict__"), "get")(name);
        if (current.is_none() || zc::wrap::unrecorded_target(current.ptr())) continue;  // done
        zc::wrap::install_unrecorded(cls, name);
    }
}

// Read-only text properties of `cls` (getters of the compiled base class)
// replaced on `cls` by properties whose getter runs unrecorded.
template <size_t N>
void guard_text_properties(py::handle cls, const char *const (&names)[N]) {
    for (const char *n : names) {
        py::str name(n);
        PyObject *descr = _PyType_Lookup(reinterpret_cast<PyTypeObject *>(cls.ptr()), name.ptr());  // borrowed
        if (!descr) continue;
        py::object get = zc::attr_of(descr, "__get__");
        py::object getter = zc::wrap::unrecorded(get);
        getter.attr("__name__") = name;
        getter.attr("__qualname__") = py::str(".").attr("join")(py::make_tuple(cls.attr("__qualname__"), name));
        getter.attr("__module__") = cls.attr("__module__");
        // The property takes its getter's documentation: the text property's own.
        getter.attr("__doc__") = zc::getattr_or_none(descr, "__doc__");
        py::setattr(cls, name, zc::wrap::property(getter, py::none()));
    }
}

}  // namespace

void install_display(py::module_ &m) {
    py::object pd = global("pd");
    guard_display(pd.attr("DataFrame"), kFrameDisplay);
    guard_display(pd.attr("Series"), kFrameDisplay);
    guard_display(pd.attr("Index"), kIndexDisplay);
    py::object timestamp = pd.attr("Timestamp");
    guard_display(timestamp, kTimestampDisplay);
    guard_text_properties(timestamp, kTimestampTexts);
    py::object groupby = zc::import("pandas.core.groupby.groupby").attr("GroupBy");
    py::object window = zc::import("pandas.core.window.rolling").attr("BaseWindow");
    py::object resampler = zc::import("pandas.core.resample").attr("Resampler");
    for (py::handle cls : {groupby, window, resampler})
        guard_display(cls, kLookups, &zc::wrap::install_unrecorded_private);
    guard_dir({pd.attr("DataFrame"), pd.attr("Series"), pd.attr("Index"), groupby, window, resampler});
    install_late_display_guards(m);
}

}  // namespace zp
