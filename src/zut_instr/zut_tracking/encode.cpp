// zut_tracking: object encoding.  Live objects are found among the Env's
// labels by identity: a label names an object when it ends with ":" and the
// decimal id() of that object.
#include <memory>

#include "api.hpp"

namespace ztrack {
namespace api {
namespace {

// The steps of one _encode_object generator: the objects still to look up,
// and the walk over the live label view of the Env fetched for the current one.
struct Lookup {
    py::object self, objs;
    py::object objs_it;  // set at the first advance
    py::object keys_it;  // the current object's walk, if any
    py::object suffix;   // ":" + its id

    py::object next() {
        if (!objs_it) objs_it = iter_of(objs);
        for (;;) {
            if (keys_it) {
                for (py::object k = next_of(keys_it); k; k = next_of(keys_it))
                    if (ends_with(k, suffix)) return k;
                keys_it = py::object();
            }
            py::object obj = next_of(objs_it);
            if (!obj) return py::object();
            // Fetched per object, so records that arrived meanwhile are interpreted first.
            py::object env = attr_of(self, "get_env")();
            py::object id = steal(PyObject_Str(steal(PyLong_FromVoidPtr(obj.ptr())).ptr()));
            suffix = steal(PyUnicode_Concat(py::str(":").ptr(), id.ptr()));
            keys_it = iter_of(attr_of(env, "keys")());
        }
    }
    int traverse(visitproc visit, void *arg) { return zc::visit_all(visit, arg, self, objs, objs_it, keys_it, suffix); }
};

}  // namespace

py::object encode_object_gen(py::handle self, py::handle objs) {
    return zc::lazy_iter(std::make_unique<Lookup>(
        Lookup{py::reinterpret_borrow<py::object>(self), py::reinterpret_borrow<py::object>(objs), {}, {}, {}}),
        "Tracking._encode_object");
}

py::object encode_object(py::handle self, py::handle objs) {
    py::object labels = attr_of(self, "_encode_object")(objs);
    return steal(PySet_New(labels.ptr()));
}

}  // namespace api
}  // namespace ztrack
