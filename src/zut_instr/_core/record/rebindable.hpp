// The recording functions that other code may rebind on tape's module
// (tape.write_call = f, tape.dump = f, ...): tape binds the package's own
// function under each name at its start-up, and the core's C++ entry points
// call whatever is bound there once the name holds another object, so a
// rebinding reaches every caller, the C++ ones included (see zc::Overridable).
#pragma once

#include "zut_core.hpp"

namespace zc {
namespace record {
namespace rebindable {

ZC_API extern Overridable incr_counter;
ZC_API extern Overridable add_output;
ZC_API extern Overridable write;
ZC_API extern Overridable dumps;
ZC_API extern Overridable dump;
ZC_API extern Overridable enccol;
ZC_API extern Overridable encobj;
ZC_API extern Overridable write_get;
ZC_API extern Overridable write_set;
ZC_API extern Overridable write_call;
ZC_API extern Overridable keep_result;

// name(arg) when other code rebound the name (its result); a null object
// while the name holds the package's own function.
ZC_API py::object call_if_rebound(Overridable &name, py::handle arg);

}  // namespace rebindable
}  // namespace record
}  // namespace zc
