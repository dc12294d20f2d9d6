// The recording core's C++ API, in one include: state, guard and counter,
// outputs, JSON, traces, encoding, writers, result keeping and exception dumps.
#pragma once

#include "record/encode.hpp"
#include "record/exceptions.hpp"
#include "record/guard.hpp"
#include "record/json.hpp"
#include "record/keep.hpp"
#include "record/outputs.hpp"
#include "record/rebindable.hpp"
#include "record/schema.hpp"
#include "record/state.hpp"
#include "record/trace.hpp"
#include "record/writers.hpp"
