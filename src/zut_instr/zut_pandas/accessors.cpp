// Accessor replacement: every read of Series.str, .dt and .cat outside other
// recorded calls is recorded, and under recovery an accessor that pandas
// refuses is built on a made-up series of its kind.
//
// Read from the class, a wrapped accessor gives what pandas gives there: the
// accessor class (StringMethods, ...), not the property that records the
// reads.  Completion, help() and dir() of Series.str then see pandas' own
// accessor, and a completer that refuses to evaluate replaced properties
// still evaluates s.str.
#include "zut_pandas.hpp"

#include "record/guard.hpp"
#include "record/keep.hpp"
#include "record/writers.hpp"

namespace zp {
namespace {

namespace rec = zc::record;

// The attribute of an accessor property that holds its class read.
constexpr const char *kClassRead = "_class_read";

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

// __get__ of the accessor property: the property's own read for an instance,
// the value that the class gave before it was wrapped for the class itself.
py::object accessor_get(py::handle self, py::handle obj, py::handle type) {
    if (obj.is_none()) return zc::attr_of(self, kClassRead);
    return zc::steal(PyProperty_Type.tp_descr_get(self.ptr(), obj.ptr(), type.is_none() ? nullptr : type.ptr()));
}

void wrap_accessor(py::object mod, py::object name, py::object conv) {
    py::object read = py::getattr(mod, name);
    global("tape").attr("redefine")(mod, name, mk_accessor(name, conv), py::arg("prop") = true);
    if (!PyType_Check(mod.ptr())) return;
    py::object prop = zc::get_or_none(zc::attr_of(mod, "__dict__"), name);
    if (Py_TYPE(prop.ptr()) != &PyProperty_Type) return;
    py::object made = global("_AccessorProperty")(zc::attr_of(prop, "fget"), zc::attr_of(prop, "fset"),
                                                  zc::attr_of(prop, "fdel"));
    py::setattr(made, kClassRead, read);
    py::setattr(mod, name, made);
}

}  // namespace

py::object accessor_fallback(const char *global_name) {
    return native.closure("<lambda>", {"x"}, py::str(global_name), &fallback_series);
}

void init_accessors(py::module_ &m) {
    native.def(m, "mk_accessor", {"name", "conv=None"}, &mk_accessor);
    m.def("wrap_accessor", &wrap_accessor, py::arg("mod"), py::arg("name"), py::arg("conv"));
    py::dict ns;
    ns["__get__"] = native("_AccessorProperty.__get__", {"self", "obj", "type=None"}, &accessor_get);
    m.attr("_AccessorProperty") = zc::make_class(
        "_AccessorProperty", "zut_instr.zut_pandas",
        py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyProperty_Type))), ns);
}

}  // namespace zp
