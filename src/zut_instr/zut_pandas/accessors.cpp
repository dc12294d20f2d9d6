// Accessor replacement: every read of Series.str, .dt and .cat outside other
// recorded calls is recorded, and under recovery an accessor that pandas
// refuses is built on a made-up series of its kind.
#include "zut_pandas.hpp"

#include "record/guard.hpp"
#include "record/keep.hpp"
#include "record/writers.hpp"

namespace zp {
namespace {

namespace rec = zc::record;

// state: (name, conv).
py::object my_accessor(py::handle state, py::object orig_func, py::object self) {
    py::handle name = PyTuple_GET_ITEM(state.ptr(), 0), conv = PyTuple_GET_ITEM(state.ptr(), 1);
    if (rec::displaying() || rec::depth() > 1) return orig_func(self);
    py::object res;
    try {
        res = orig_func(self);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_AttributeError) || !setting("ZUT_RECOVER_EXCEPTION") || !zc::truth(conv)) throw;
        res = orig_func(py::reinterpret_borrow<py::object>(conv)(self));
    }
    res = rec::keep_result(res);
    py::dict ios;
    ios["self"] = self;
    py::list oos;
    oos.append(res);
    rec::write_call({name, py::handle(), py::handle(), ios, oos});
    return res;
}

py::object mk_accessor(py::object name, py::object conv) {
    return native.closure("mk_accessor.<locals>.my_accessor", {"orig_func", "self"}, py::make_tuple(name, conv),
                          &my_accessor);
}

// The accessor fallback's result: the module global named by `global_name`, read now.
py::object fallback_series(py::handle global_name, py::handle) {
    std::string n = py::str(global_name);
    return global(n.c_str());
}

}  // namespace

py::object accessor_fallback(const char *global_name) {
    return native.closure("<lambda>", {"x"}, py::str(global_name), &fallback_series);
}

void init_accessors(py::module_ &m) {
    native.def(m, "mk_accessor", {"name", "conv=None"}, &mk_accessor);
    m.def(
        "wrap_accessor",
        [](py::object mod, py::object name, py::object conv) {
            global("tape").attr("redefine")(mod, name, mk_accessor(name, conv), py::arg("prop") = true);
        },
        py::arg("mod"), py::arg("name"), py::arg("conv"));
}

}  // namespace zp
