// tape_func: registries of replacement functions, keyed by a callee's display name.
#include "zut_core.hpp"

namespace py = pybind11;

ZUT_MODULE(tape_func, m) {
    const char *module_name = "zut_instr.tape_func";
    py::object cls = zc::make_class("FuncDefs", module_name, py::make_tuple(zc::import("builtins").attr("object")));

    zc::set_method(cls, "__init__", py::cpp_function([](py::object self) { self.attr("functions") = py::dict(); },
                                                     py::arg("self")));
    zc::set_method(cls, "add", py::cpp_function([](py::object self, py::object name, py::object f) {
                       self.attr("functions")[name] = f;
                   }, py::arg("self"), py::arg("name"), py::arg("f")));
    zc::set_method(cls, "is_target", py::cpp_function([](py::object self, py::object name) {
                       return self.attr("functions").contains(name);
                   }, py::arg("self"), py::arg("name")));
    zc::set_method(cls, "get", py::cpp_function([](py::object self, py::object name) {
                       return self.attr("functions")[name];
                   }, py::arg("self"), py::arg("name")));
    // `self` and `name` are positional-only, so a forwarded keyword argument
    // called "name" (or "self") reaches the replacement.
    zc::set_method(cls, "call", py::cpp_function([](py::args args, py::kwargs kwargs) {
                       if (args.size() < 2)
                           throw py::type_error("call() missing 1 required positional argument: 'name'");
                       py::object f = args[0].attr("get")(args[1]);
                       py::dict kw;
                       for (auto item : kwargs) kw[item.first] = item.second;
                       return f(*args[py::slice(2, args.size(), 1)], **kw);
                   }, py::name("call")));
    m.attr("FuncDefs") = cls;

    py::object functions = cls();
    m.attr("functions") = functions;
    m.attr("functions_exc") = cls();
    functions.attr("add")("project_lib.Project.get_file",
                          py::cpp_function([](py::object x) { return x; }, py::name("<lambda>"), py::arg("x"), py::pos_only()));
}
