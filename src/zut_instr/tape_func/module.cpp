// tape_func: registries of replacement functions, keyed by a callee's display name.
#include "native.hpp"
#include "zut_core.hpp"

namespace py = pybind11;

namespace {

// Read from the instance at each use, so assigning a new mapping to functions takes effect at
// once.
py::object functions_of(py::handle self) { return zc::attr_of(self, "functions"); }

// Each instance gets its own dict, so registries do not share entries.
void init(py::object self) { self.attr("functions") = py::dict(); }
// Adding a name that is already present replaces its function.
void add(py::object self, py::object name, py::object f) { zc::setitem(functions_of(self), name, f); }
py::object is_target(py::object self, py::object name) { return py::bool_(zc::contains(functions_of(self), name)); }
// A missing name raises the dict's KeyError; is_target can be asked first.
py::object get(py::object self, py::object name) { return zc::getitem(functions_of(self), name); }
// self.get(name)(*args, **kwargs)
py::object call(py::object self, py::object name, py::tuple args, py::dict kwargs) {
    // Looked up as an attribute, so a subclass that overrides get also changes what call runs.
    py::object f = zc::attr_of(self, "get")(name);
    return zc::steal(PyObject_Call(f.ptr(), args.ptr(), kwargs.ptr()));
}
py::object identity(py::object x) { return x; }

}  // namespace

ZUT_MODULE(tape_func, m) {
    constexpr zc::Natives native{"zut_instr.tape_func"};
    py::dict ns;
    native.def(ns, "FuncDefs.__init__", {"self"}, &init);
    native.def(ns, "FuncDefs.add", {"self", "name", "f"}, &add);
    native.def(ns, "FuncDefs.is_target", {"self", "name"}, &is_target);
    native.def(ns, "FuncDefs.get", {"self", "name"}, &get);
    // `self` and `name` are positional-only, so a forwarded keyword argument
    // called "name" (or "self") reaches the replacement.
    native.def(ns, "FuncDefs.call", {"self", "name", "/", "*args", "**kwargs"}, &call);
    py::object cls = zc::make_class("FuncDefs", "zut_instr.tape_func",
                                    py::make_tuple(zc::import("builtins").attr("object")), ns);
    m.attr("FuncDefs") = cls;

    py::object functions = cls();
    m.attr("functions") = functions;
    // A second, separate registry, which starts empty.
    m.attr("functions_exc") = cls();
    // The one entry present from the start returns its argument unchanged:
    // functions.call("project_lib.Project.get_file", "a.txt") gives "a.txt".
    functions.attr("add")("project_lib.Project.get_file", native("<lambda>", {"x", "/"}, &identity));
}
