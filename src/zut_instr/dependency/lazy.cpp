// The lazy iterator behind Env.history, Env.pairs and Env.yield_value_metadata:
// nothing is read before the first step, each step runs a C++ closure, and an
// exception or the end finishes it for good.
#include "dep.hpp"

namespace dep {
namespace {

struct LazyIter {
    std::function<Step()> factory;
    Step step;
    bool started = false;
    bool done = false;

    py::object next() {
        if (done) throw py::stop_iteration();
        try {
            if (!started) {
                started = true;
                step = factory();
                factory = nullptr;
            }
            py::object item = step();
            if (!item) {
                finish();
                throw py::stop_iteration();
            }
            return item;
        } catch (...) {
            finish();
            throw;
        }
    }
    void finish() {
        done = true;
        step = nullptr;
        factory = nullptr;
    }
};

}  // namespace

void register_lazy_type() {
    if (py::detail::get_type_info(typeid(LazyIter))) return;  // a retried start-up
    // A private scope keeps the type out of the module namespace.
    py::object scope = zc::import("types").attr("SimpleNamespace")();
    py::class_<LazyIter> cls(scope, "generator");
    cls.def("__iter__", [](py::object self) { return self; })
        .def("__next__", &LazyIter::next)
        .def("send", [](LazyIter &it, py::object) { return it.next(); }, py::arg("value"))
        .def("close", [](LazyIter &it) { it.finish(); })
        .def("throw", [](LazyIter &it, py::object exc, py::args) {
            // The exception is raised at the suspended step and ends the iterator.
            it.finish();
            if (PyExceptionClass_Check(exc.ptr()))
                PyErr_SetNone(exc.ptr());
            else
                PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
            throw py::error_already_set();
        });
    cls.attr("__module__") = py::str("zut_instr.dependency");
    Py_INCREF(cls.ptr());  // the type lives for the process (its scope is dropped)
}

py::object make_lazy(std::function<Step()> factory) {
    LazyIter it;
    it.factory = std::move(factory);
    return py::cast(std::move(it));
}

}  // namespace dep
