// zut_tracking: object encoding.  Live objects are found among the Env's
// labels by identity: a label names an object when it ends with ":" and the
// decimal id() of that object.
#include <memory>

#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

// The state of one _encode_object generator: the objects still to look up,
// and the walk over the live label view of the Env fetched for the current one.
struct Lookup {
    py::object self, objs;
    py::object objs_it;  // set at the first advance
    py::object keys_it;  // the current object's walk, if any
    py::object suffix;   // ":" + its id
};

py::object next_label(Lookup &st) {
    if (!st.objs_it) st.objs_it = iter_of(st.objs);
    for (;;) {
        if (st.keys_it) {
            for (py::object k = next_of(st.keys_it); k; k = next_of(st.keys_it))
                if (ends_with(k, st.suffix)) return k;
            st.keys_it = py::object();
        }
        py::object obj = next_of(st.objs_it);
        if (!obj) return py::object();
        // Fetched per object, so records that arrived meanwhile are interpreted first.
        py::object env = attr_of(st.self, "get_env")();
        py::object id = steal(PyObject_Str(steal(PyLong_FromVoidPtr(obj.ptr())).ptr()));
        st.suffix = steal(PyUnicode_Concat(py::str(":").ptr(), id.ptr()));
        st.keys_it = iter_of(attr_of(env, "keys")());
    }
}

}  // namespace

py::object encode_object_gen(const Args &a) {
    auto st = std::make_shared<Lookup>();
    st->self = py::reinterpret_borrow<py::object>(a[0]);
    st->objs = py::reinterpret_borrow<py::object>(a[1]);
    return zc::lazy_iter([st]() { return next_label(*st); });
}

py::object encode_object(const Args &a) {
    py::object labels = attr_of(a[0], "_encode_object")(a[1]);
    return steal(PySet_New(labels.ptr()));
}

}  // namespace api
}  // namespace ztrack
