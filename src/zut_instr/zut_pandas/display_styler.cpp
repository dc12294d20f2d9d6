// A Styler is display: building one (df.style, Styler(df)), styling it
// (highlight_max, bar, format, apply, ...) and rendering it (_repr_html_,
// to_html, to_latex, ...) records nothing.  Styler's methods reach the frame
// through its recorded methods (loc, [], apply, isna, itertuples, ...), so
// every function that Styler and its base classes define runs unrecorded;
// functions given to it (Styler.apply(func)) run inside those.
//
// pandas imports the Styler's module only when it is first used (it needs
// jinja2, which takes longer to import than the rest of the package), so it
// is not imported here: the finder of late display modules (display_finder.cpp)
// guards the class once the module has run.
#include "zut_pandas.hpp"

#include "wrap/unrecorded.hpp"
#include "wrap/util.hpp"

namespace zp {

namespace {

// Replaces a classmethod or staticmethod `descr` held by `cls` under `name`
// by the same kind of descriptor around an unrecorded wrapper of its function.
void guard_descriptor(py::handle cls, py::handle name, py::handle descr) {
    py::object func = zc::attr_of(descr, "__func__");
    if (!PyFunction_Check(func.ptr())) return;
    py::object quiet = zc::wrap::unrecorded(func, cls, name);
    py::object made = zc::steal(PyObject_TypeCheck(descr.ptr(), &PyClassMethod_Type) ? PyClassMethod_New(quiet.ptr())
                                                                  : PyStaticMethod_New(quiet.ptr()));
    zc::wrap::replace_keeping_original(cls, name, descr, made);
}

// Every function that `styler` and its bases (object aside) define, run
// unrecorded.  Those already guarded are no Python functions any more, so a
// class is guarded once however often this runs.
void guard_styler(py::handle styler) {
    py::tuple mro = zc::attr_of(styler, "__mro__");
    for (py::handle cls : mro) {
        if (cls.ptr() == reinterpret_cast<PyObject *>(&PyBaseObject_Type)) continue;
        // a copy: the class changes as it is guarded
        py::dict ns = zc::steal(
            PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyDict_Type), zc::attr_of(cls, "__dict__").ptr()));
        for (auto item : ns) {
            PyObject *v = item.second.ptr();
            if (PyFunction_Check(v))
                zc::wrap::install_unrecorded(cls, item.first);
            else if (PyObject_TypeCheck(v, &PyClassMethod_Type) || PyObject_TypeCheck(v, &PyStaticMethod_Type))
                guard_descriptor(cls, item.first, item.second);
        }
    }
}

}  // namespace

// Guards the Styler of the module `style`; a failure leaves it as pandas made it.
void guard_style_module(py::handle style) {
    try {
        py::object styler = zc::getattr_or_none(style, "Styler");
        if (PyType_Check(styler.ptr())) guard_styler(styler);
    } catch (py::error_already_set &e) {
        if (!zc::is_exception(e)) throw;
    }
}

}  // namespace zp
