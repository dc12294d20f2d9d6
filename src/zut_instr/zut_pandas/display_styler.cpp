// A Styler is display: building one (df.style, Styler(df)), styling it
// (highlight_max, bar, format, apply, ...) and rendering it (_repr_html_,
// to_html, to_latex, ...) records nothing.  Styler's methods reach the frame
// through its recorded methods (loc, [], apply, isna, itertuples, ...), so
// every function that Styler and its base classes define runs unrecorded;
// functions given to it (Styler.apply(func)) run inside those.
//
// pandas imports the Styler's module only when it is first used (it needs
// jinja2, which takes longer to import than the rest of the package), so it
// is not imported here: a finder at the head of sys.meta_path answers for that
// module alone, with the module description the other finders give, whose
// loader guards the class once the module has run.  The module itself runs unrecorded too (it
// builds a frame when it is imported).  A module imported before the package
// is guarded at once.
#include "zut_pandas.hpp"

#include "wrap/unrecorded.hpp"
#include "wrap/util.hpp"

namespace zp {

namespace {

constexpr const char *kStyleModule = "pandas.io.formats.style";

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

// Guards the Styler of the module `style`; a failure leaves it as pandas made it.
void guard_style_module(py::handle style) {
    try {
        py::object styler = zc::getattr_or_none(style, "Styler");
        if (PyType_Check(styler.ptr())) guard_styler(styler);
    } catch (py::error_already_set &e) {
        if (!zc::is_exception(e)) throw;
    }
}

// The exec_module of the style module's loader: the loader's own (state:
// (loader, its exec_module)), then the guard.  Whatever the module raises
// is the import's own error.
void exec_then_guard(py::handle state, py::handle module) {
    py::handle loader = PyTuple_GET_ITEM(state.ptr(), 0), exec = PyTuple_GET_ITEM(state.ptr(), 1);
    if (PyObject_DelAttrString(loader.ptr(), "exec_module") < 0) zc::absorb_exception();  // the loader's own again
    zc::steal(PyObject_CallOneArg(exec.ptr(), module.ptr()));
    guard_style_module(module);
}

// The finder's method (self, fullname, path, target=None): the description
// of the style module as the other finders give it, its loader set to guard
// the module it runs; None for every other module, and whenever the package
// cannot answer (the import system then asks the other finders itself).
py::object describe_style_module(py::handle self, py::handle fullname, py::handle path, py::handle target) {
    if (!PyUnicode_Check(fullname.ptr()) || PyUnicode_CompareWithASCIIString(fullname.ptr(), kStyleModule) != 0)
        return py::none();
    try {
        py::list finders = zc::steal(PySequence_List(zc::import("sys").attr("meta_path").ptr()));
        py::object found = py::none();
        for (py::handle finder : finders) {
            if (finder.ptr() == self.ptr()) continue;
            py::object find = zc::getattr_or_none(finder, "find_spec");
            if (find.is_none()) continue;
            found = find(fullname, path, target);
            if (!found.is_none()) break;
        }
        if (found.is_none()) return found;
        py::object loader = zc::getattr_or_none(found, "loader");
        py::object exec = loader.is_none() ? py::none() : zc::getattr_or_none(loader, "exec_module");
        if (exec.is_none()) return found;
        py::object hook = native.closure("_StyleImportHook.<locals>.exec_module", {"module"},
                                         py::make_tuple(loader, exec), &exec_then_guard);
        if (PyObject_SetAttrString(loader.ptr(), "exec_module", zc::wrap::unrecorded(hook).ptr()) < 0)
            zc::absorb_exception();
        return found;
    } catch (py::error_already_set &e) {
        if (!zc::is_exception(e)) throw;
        return py::none();
    }
}

}  // namespace

void install_styler_guard(py::module_ &m) {
    py::object sys = zc::import("sys");
    py::object loaded = zc::get_or_none(sys.attr("modules"), py::str(kStyleModule));
    if (!loaded.is_none()) guard_style_module(loaded);

    py::dict ns;
    native.def(ns, "_StyleImportHook.find_spec", {"self", "fullname", "path", "target=None"},
               &describe_style_module);
    py::object cls = zc::make_class("_StyleImportHook", "zut_instr.zut_pandas", py::make_tuple(), ns);
    m.attr("_StyleImportHook") = cls;
    py::object hook = cls();
    m.attr("_style_import_hook") = hook;
    sys.attr("meta_path").attr("insert")(0, hook);
}

}  // namespace zp
