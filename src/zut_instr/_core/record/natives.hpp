// The native functions and methods the recording core makes are tape's: they
// show tape as their module.
#pragma once

#include "native.hpp"

namespace zc {
namespace record {
constexpr Natives tape_native{"zut_instr.tape"};
}  // namespace record
}  // namespace zc
