// Display modules that are imported late: pandas imports the Styler's module
// only when a Styler is first made, and IPython's completer, shell,
// inspector and wildcard search modules come with the shell, before or after
// the package.  None is
// imported here.  A module already loaded is guarded at once; for one
// imported later, a finder at the head of sys.meta_path answers for those
// modules alone, with the module description that the other finders give,
// whose loader guards the module once it has run.  The module itself runs
// unrecorded too (the Styler's builds a frame when it is imported).
//
// Finding a module may ask the finders again: an import hook of the program
// that logs or patches imports, placed before ours, commonly asks the other
// finders itself, ours among them, on the importing thread or on a thread of
// its own.  While the finder describes a module it answers nothing for that
// module, on any thread, so the two ask each other once and the other finders
// answer.  No import of that module can be waiting meanwhile: the import
// system holds the module's lock while it asks the finders, so only a finder
// that is asked directly meets the mark.
#include "zut_pandas.hpp"

#include "wrap/unrecorded.hpp"
#include "wrap/util.hpp"

namespace zp {

void guard_style_module(py::handle module);      // display_styler.cpp
void guard_completer_module(py::handle module);  // display_ipython.cpp
void guard_shell_module(py::handle module);      // display_ipython.cpp
void guard_inspector_module(py::handle module);  // display_ipython.cpp
void guard_wildcard_module(py::handle module);   // display_ipython.cpp

namespace {

struct LateModule {
    const char *name;
    void (*guard)(py::handle module);  // never raises an Exception
};

const LateModule kLateModules[] = {
    {"pandas.io.formats.style", &guard_style_module},
    {"IPython.core.completer", &guard_completer_module},
    {"IPython.core.interactiveshell", &guard_shell_module},
    {"IPython.core.oinspect", &guard_inspector_module},
    {"IPython.utils.wildcard", &guard_wildcard_module},
};
constexpr size_t kLateCount = sizeof(kLateModules) / sizeof(kLateModules[0]);
static_assert(kLateCount <= 8 * sizeof(unsigned), "one bit per module");

// The modules the finder is describing now, on any thread, one bit per entry
// of kLateModules (read and written with the GIL held).
unsigned g_describing = 0;

// The index in kLateModules of the module named `fullname`; kLateCount for any other.
size_t late_module(py::handle fullname) {
    if (!PyUnicode_Check(fullname.ptr())) return kLateCount;
    for (size_t i = 0; i < kLateCount; ++i)
        if (PyUnicode_CompareWithASCIIString(fullname.ptr(), kLateModules[i].name) == 0) return i;
    return kLateCount;
}

// Marks a module as being described for its lifetime.
class Describing {
  public:
    explicit Describing(size_t index) : bit_(1u << index) { g_describing |= bit_; }
    ~Describing() { g_describing &= ~bit_; }
    Describing(const Describing &) = delete;
    Describing &operator=(const Describing &) = delete;

  private:
    unsigned bit_;
};

// The exec_module of a late module's loader: the loader's own (state:
// (loader, its exec_module, index in kLateModules)), then the guard.
// Whatever the module raises is the import's own error.
void exec_then_guard(py::handle state, py::handle module) {
    // Held here: deleting the attribute drops the loader's reference to this
    // hook, and with it to its state.
    py::object loader = zc::borrow(PyTuple_GET_ITEM(state.ptr(), 0));
    py::object exec = zc::borrow(PyTuple_GET_ITEM(state.ptr(), 1));
    size_t index = PyLong_AsSize_t(PyTuple_GET_ITEM(state.ptr(), 2));
    if (PyObject_DelAttrString(loader.ptr(), "exec_module") < 0) zc::absorb_exception();  // the loader's own again
    zc::steal(PyObject_CallOneArg(exec.ptr(), module.ptr()));
    if (index < kLateCount) kLateModules[index].guard(module);
}

// The description of a late module as the other finders give it.
py::object others_describe(py::handle self, py::handle fullname, py::handle path, py::handle target) {
    py::list finders = zc::steal(PySequence_List(zc::import("sys").attr("meta_path").ptr()));
    for (py::handle finder : finders) {
        if (finder.ptr() == self.ptr()) continue;
        py::object find = zc::getattr_or_none(finder, "find_spec");
        if (find.is_none()) continue;
        py::object found = find(fullname, path, target);
        if (!found.is_none()) return found;
    }
    return py::none();
}

// The finder's method (self, fullname, path, target=None): the description
// of a late module as the other finders give it, its loader set to guard the
// module it runs; None for every other module, for a module that the finder
// is describing already (on this thread or another), and whenever the
// package cannot answer (the import system then asks the other finders
// itself).
py::object describe_late_module(py::handle self, py::handle fullname, py::handle path, py::handle target) {
    size_t index = late_module(fullname);
    if (index == kLateCount || (g_describing & (1u << index))) return py::none();
    try {
        py::object found;
        {
            Describing describing(index);
            found = others_describe(self, fullname, path, target);
        }
        if (found.is_none()) return found;
        py::object loader = zc::getattr_or_none(found, "loader");
        py::object exec = loader.is_none() ? py::none() : zc::getattr_or_none(loader, "exec_module");
        if (exec.is_none()) return found;
        py::object hook = native.closure("_DisplayImportHook.<locals>.exec_module", {"module"},
                                         py::make_tuple(loader, exec, index), &exec_then_guard);
        if (PyObject_SetAttrString(loader.ptr(), "exec_module", zc::wrap::unrecorded(hook).ptr()) < 0)
            zc::absorb_exception();
        return found;
    } catch (py::error_already_set &e) {
        if (!zc::is_exception(e)) throw;
        return py::none();
    }
}

}  // namespace

void install_late_display_guards(py::module_ &m) {
    py::object sys = zc::import("sys");
    for (const LateModule &late : kLateModules) {
        py::object loaded = zc::get_or_none(sys.attr("modules"), py::str(late.name));
        if (!loaded.is_none()) late.guard(loaded);
    }

    py::dict ns;
    native.def(ns, "_DisplayImportHook.find_spec", {"self", "fullname", "path", "target=None"},
               &describe_late_module);
    py::object cls = zc::make_class("_DisplayImportHook", "zut_instr.zut_pandas", py::make_tuple(), ns);
    m.attr("_DisplayImportHook") = cls;
    py::object hook = cls();
    m.attr("_display_import_hook") = hook;
    sys.attr("meta_path").attr("insert")(0, hook);
}

}  // namespace zp
