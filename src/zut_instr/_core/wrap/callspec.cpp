// The defaults of the wrapper protocol (see callspec.hpp).
#include "wrap/callspec.hpp"

namespace zc {

// Supplies the neutral behaviour of a wrapper: arguments and result pass through unchanged, a
// failure is not recovered, and the runner writes one record per outer call. A subclass overrides
// just the steps it changes; clone, name and traverse get no default here.
CallSpec::~CallSpec() = default;

long CallSpec::depth() const { return 1; }

py::object CallSpec::argnames() const { return py::none(); }

py::object CallSpec::argdic(py::object bound) { return bound; }

bool CallSpec::rewrites_args() const { return false; }

void CallSpec::call_args(py::handle, py::object &, py::object &) {}

bool CallSpec::recovers() const { return false; }

py::object CallSpec::on_error(py::handle, py::handle, py::handle, py::handle, py::handle, py::handle) {
    return py::none();
}

py::object CallSpec::result(py::handle, py::object res) { return res; }

bool CallSpec::writes_call_record() const { return true; }

CallSpec::Fields CallSpec::fields(py::handle argdic, py::handle res) {
    py::list oobjs;
    oobjs.append(res);
    // Listing a dict yields its keys, so iobjs holds the argument names; use_name, not given here,
    // stays true.
    return {py::list(), py::list(), steal(PySequence_List(argdic.ptr())), oobjs};
}

bool CallSpec::takes_texts() const { return false; }

py::object CallSpec::act(py::handle, py::handle, py::object res) { return res; }

py::object CallSpec::ensure(py::handle, py::handle, py::object res) { return res; }

}  // namespace zc
