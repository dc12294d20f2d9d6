// The defaults of the wrapper protocol (see callspec.hpp).
#include "callspec.hpp"

namespace zc {

CallSpec::~CallSpec() = default;

long CallSpec::depth() const { return 1; }

py::object CallSpec::argdic(py::object bound) { return bound; }

// Both output arguments stay untouched here; an override that answers true must have set both.
bool CallSpec::call_args(py::handle, py::object &, py::object &) { return false; }

bool CallSpec::recovers() const { return false; }

py::object CallSpec::on_error(py::handle, py::handle, py::handle, py::handle, py::handle, py::handle) {
    // A null object differs from None: an override returning None supplies None as the substitute
    // result.
    return py::object();
}

py::object CallSpec::result(py::handle, py::object res) { return res; }

py::object CallSpec::argnames() const { return py::object(); }

bool CallSpec::writes_call_record() const { return true; }

// The copy is shallow: keys later added to or dropped from argdic leave iobjs unchanged, but the
// argument objects are shared.
CallSpec::Inputs CallSpec::inputs(py::handle argdic) { return {py::dict(), steal(PyDict_Copy(argdic.ptr()))}; }

CallSpec::Outputs CallSpec::outputs(py::handle, py::handle res) {
    py::list oobjs;
    // A tuple is not unpacked: a result of (1, 2) gives oobjs [(1, 2)], one entry.
    oobjs.append(res);
    return {py::list(), oobjs};
}

bool CallSpec::use_name() const { return true; }

py::object CallSpec::act(py::handle, py::handle, py::object res) { return res; }

py::object CallSpec::ensure(py::handle, py::handle, py::object res) { return res; }

}  // namespace zc
