// IPython's completion and inspection only look.  Completing d.<Tab> or
// d.k.str.<Tab> evaluates the text before the dot, lists its attributes
// (dir(), which pandas fills with the column labels and accessors) and lets
// jedi infer their kinds, which reads columns and accessors of the frame;
// inspecting d.b? (or d.b??, %pinfo, %pinfo2, %pdoc, %pdef, a kernel's
// inspection request) evaluates d.b to show it; searching d.* (%psearch, or
// d.*?) reads every attribute of d to tell its type.  Recorded, those reads
// would fill the trace and give the next expressions false inputs.  The entry
// points of the completer, of the shell's inspection and of the search
// therefore run unrecorded, and so does the iteration of the completions they
// hand out lazily (jedi works out a completion's kind while the completion is
// taken).  Only the thread that looks is kept out of the trace.
//
// The names that the package keeps the unpatched originals under
// (__zut__orig__..., __zut_orig_...) are its own bookkeeping, not offered:
// d.a.__<Tab> and %psearch d.* list the names they list without the package.
//
// The completer's, the shell's, the inspector's and the search's modules come
// with the shell, before or after the package; the finder of late display
// modules (display_finder.cpp) calls their guards either way.
#include "zut_pandas.hpp"

#include "record/guard.hpp"
#include "wrap/util.hpp"

#include <cstring>
#include <memory>

namespace zp {

namespace {

struct Entry {
    const char *module;
    const char *cls;
    const char *name;
    const char *qualname;  // names the iterator it returns, as a generator is named by its function
};

const char kCompleter[] = "IPython.core.completer";
const char kShell[] = "IPython.core.interactiveshell";
const char kInspector[] = "IPython.core.oinspect";

// Completer is the plain completer (the readline interface); IPCompleter the
// shell's, which completions() (the terminal and the kernel) and complete()
// (the older interface) reach.  The shell finds the object a look names
// (_ofind, which %page uses too) and shows it (_inspect, behind ? and the
// inspection magics; object_inspect*, behind a kernel's inspection requests).
// The inspector searches namespaces for %psearch.
const Entry kEntries[] = {
    {kCompleter, "Completer", "complete", "Completer.complete"},
    {kCompleter, "Completer", "global_matches", "Completer.global_matches"},
    {kCompleter, "Completer", "attr_matches", "Completer.attr_matches"},
    {kCompleter, "IPCompleter", "complete", "IPCompleter.complete"},
    {kCompleter, "IPCompleter", "_complete", "IPCompleter._complete"},
    {kCompleter, "IPCompleter", "completions", "IPCompleter.completions"},
    {kShell, "InteractiveShell", "_ofind", "InteractiveShell._ofind"},
    {kShell, "InteractiveShell", "_inspect", "InteractiveShell._inspect"},
    {kShell, "InteractiveShell", "object_inspect", "InteractiveShell.object_inspect"},
    {kShell, "InteractiveShell", "object_inspect_text", "InteractiveShell.object_inspect_text"},
    {kShell, "InteractiveShell", "object_inspect_mime", "InteractiveShell.object_inspect_mime"},
    {kInspector, "Inspector", "psearch", "Inspector.psearch"},
};
constexpr size_t kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);

// The items of an iterator, each taken unrecorded.
struct QuietSteps {
    py::object it;

    py::object next() {
        zc::record::DisplayGuard shown;
        PyObject *v = PyIter_Next(it.ptr());
        if (v) return zc::steal(v);
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();  // exhausted
    }
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, it); }
};

// The call of an entry point, unrecorded (state: (func, its index in
// kEntries)); an iterator it returns is iterated unrecorded.
py::object quiet_call(py::handle state, const zc::CallArgs &ca) {
    py::handle func = PyTuple_GET_ITEM(state.ptr(), 0);
    size_t index = PyLong_AsSize_t(PyTuple_GET_ITEM(state.ptr(), 1));
    py::object res;
    {
        zc::record::DisplayGuard shown;
        res = ca.call(func);
    }
    if (!PyIter_Check(res.ptr())) return res;
    return zc::lazy_iter(std::make_unique<QuietSteps>(QuietSteps{res}), kEntries[index].qualname);
}

// The dir2(obj) of the completer or of the search (state: IPython's own):
// the names it gives, less the package's own.
py::object names_of(py::handle dir2, py::handle obj) {
    py::object names = zc::steal(PyObject_CallOneArg(dir2.ptr(), obj.ptr()));
    if (!PyList_Check(names.ptr())) return names;
    py::str ours("__zut_");
    py::list shown;
    for (py::handle name : names) {
        Py_ssize_t own =
            PyUnicode_Check(name.ptr()) ? PyUnicode_Tailmatch(name.ptr(), ours.ptr(), 0, PY_SSIZE_T_MAX, -1) : 0;
        if (own < 0) throw py::error_already_set();
        if (!own) shown.append(name);
    }
    return std::move(shown);
}

void guard_dir2(py::handle module) {
    py::str name("dir2");
    py::object ns = zc::attr_of(module, "__dict__");
    if (zc::contains(ns, py::str("__zut__orig__dir2"))) return;  // guarded already
    py::object dir2 = zc::get_or_none(ns, name);
    if (!PyCallable_Check(dir2.ptr())) return;
    py::object made = native.closure("dir2", {"obj"}, dir2, &names_of);
    zc::wrap::stand_in_for(made, dir2);
    zc::wrap::replace_keeping_original(module, name, dir2, made);
}

void guard_entry(py::handle module, size_t index) {
    const Entry &e = kEntries[index];
    py::object cls = zc::getattr_or_none(module, e.cls);
    if (!PyType_Check(cls.ptr())) return;
    py::str name(e.name);
    py::object ns = zc::attr_of(cls, "__dict__");
    if (zc::contains(ns, zc::wrap::strcat({py::str("__zut__orig__"), name}))) return;  // guarded already
    py::object func = zc::get_or_none(ns, name);
    if (!PyFunction_Check(func.ptr())) return;
    py::object made = native.closure("unrecorded.<locals>.new_func", {"*args", "**kwargs"},
                                     py::make_tuple(func, index), &quiet_call);
    made.attr("__orig__func__") = func;
    zc::wrap::stand_in_for(made, func, cls, name);
    zc::wrap::replace_keeping_original(cls, name, func, made);
}

// Runs one guard; its failure leaves the rest as IPython made it.
template <class Guard>
void guard_one(Guard &&guard) {
    try {
        guard();
    } catch (py::error_already_set &e) {
        if (!zc::is_exception(e)) throw;
    }
}

void guard_entries(py::handle module, const char *module_name) {
    for (size_t i = 0; i < kEntryCount; ++i)
        if (std::strcmp(kEntries[i].module, module_name) == 0) guard_one([&] { guard_entry(module, i); });
}

}  // namespace

// Guards the entry points of IPython's completer module `module`.
void guard_completer_module(py::handle module) {
    guard_entries(module, kCompleter);
    guard_one([&] { guard_dir2(module); });
}

// Guards the inspection entry points of IPython's shell module `module`.
void guard_shell_module(py::handle module) { guard_entries(module, kShell); }

// Guards the search of IPython's inspector module `module`.
void guard_inspector_module(py::handle module) { guard_entries(module, kInspector); }

// Guards the names listed by IPython's wildcard search module `module`.
void guard_wildcard_module(py::handle module) {
    guard_one([&] { guard_dir2(module); });
}

}  // namespace zp
