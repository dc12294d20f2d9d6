// The defaults of the wrapper protocol (see callspec.hpp).
#include "callspec.hpp"

namespace zc {

CallSpec::~CallSpec() = default;

py::object CallSpec::argdic(py::object bound) { return bound; }

bool CallSpec::recovers() const { return false; }

py::object CallSpec::on_error(py::handle, py::handle, py::handle, const CallArgs &) { return py::object(); }

py::object CallSpec::result(py::handle, py::object res) { return res; }

CallSpec::Inputs CallSpec::inputs(py::handle argdic) {
    return {py::dict(), steal(PyDict_Copy(argdic.ptr()))};
}

CallSpec::Outputs CallSpec::outputs(py::handle, py::handle res) {
    py::list oobjs;
    oobjs.append(res);
    return {py::list(), oobjs};
}

bool CallSpec::use_name() const { return true; }

}  // namespace zc
