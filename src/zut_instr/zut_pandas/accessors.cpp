// Accessor replacement: every read of Series.str, .dt and .cat outside other
// recorded calls is recorded, and under recovery an accessor that pandas
// refuses is built on a made-up series of its kind.
#include "zut_pandas.hpp"

namespace zp {
namespace {

py::object mk_accessor(py::object name, py::object conv) {
    return function("mk_accessor.<locals>.my_accessor", [name, conv](const zc::CallArgs &ca) -> py::object {
        py::object orig_func = arg(ca, 0, "orig_func", "my_accessor");
        py::object self = arg(ca, 1, "self", "my_accessor");
        py::object tape = global("tape");
        if (compare(tape.attr("depth_wrap"), py::int_(1), Py_GT)) return orig_func(self);
        py::object res;
        try {
            res = orig_func(self);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_AttributeError) || !setting("ZUT_RECOVER_EXCEPTION") || !py::bool_(conv)) throw;
            res = orig_func(conv(self));
        }
        res = tape.attr("keep_result")(res);
        py::dict ios;
        ios["self"] = self;
        py::list oos;
        oos.append(res);
        tape.attr("write_call")(name, py::arg("ios") = ios, py::arg("oos") = oos);
        return res;
    });
}

}  // namespace

py::object accessor_fallback(const char *global_name) {
    std::string n = global_name;
    return function("<lambda>", [n](const zc::CallArgs &ca) -> py::object {
        arg(ca, 0, "x", "<lambda>");
        return global(n.c_str());
    });
}

void init_accessors(py::module_ &m) {
    m.def("mk_accessor", &mk_accessor, py::arg("name"), py::arg("conv") = py::none());
    m.def(
        "wrap_accessor",
        [](py::object mod, py::object name, py::object conv) {
            global("tape").attr("redefine")(mod, name, mk_accessor(name, conv), py::arg("prop") = true);
        },
        py::arg("mod"), py::arg("name"), py::arg("conv"));
}

}  // namespace zp
