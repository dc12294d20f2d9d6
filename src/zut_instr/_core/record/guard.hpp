// The re-entrancy guard (depth_wrap) and the record counter (_pc), kept
// together: a recorded call raises the one and advances the other.  Both are
// module globals of tape (see state.hpp), so every reader sees assignments
// made from Python (tape.depth_wrap = 1) at once.
#pragma once

#include "record/state.hpp"

namespace zc {
namespace record {

// depth_wrap as a C integer (an int that does not fit, or another type, reads as 1 when > 0).
ZC_API long depth();
// A display runs on this thread: what the thread calls meanwhile builds a
// text and is not recorded.  Displays guard their own thread only, so a call
// that another thread makes meanwhile is recorded as without the display.
ZC_API bool displaying() noexcept;
// A call made now is not recorded: a display runs on this thread, or
// depth_wrap > 0 (the call is made inside recording).
ZC_API bool guard_up();
ZC_API void set_depth(long value);
// Lowers depth_wrap by `d` (not below 0 when `floor`) while an exception may
// be propagating: the exception stays intact, and a failure to read or set
// the guard is reported as unraisable.
ZC_API void lower_depth(long d, bool floor = false);

// The C++ form of without_instr: raises depth_wrap to 1 when it is not above
// 0 and lowers it by one on leaving (to 0 when nothing else raised it
// meanwhile); leaves it alone when it is already above 0.
class ZC_API NoInstr {
  public:
    NoInstr();
    ~NoInstr();
    NoInstr(const NoInstr &) = delete;
    NoInstr &operator=(const NoInstr &) = delete;

  private:
    bool outer_;
};

// Raises depth_wrap by `d` for its lifetime (a recording wrapper's guard; 0
// leaves it alone).
class ZC_API DepthRaise {
  public:
    explicit DepthRaise(long d);
    ~DepthRaise();
    DepthRaise(const DepthRaise &) = delete;
    DepthRaise &operator=(const DepthRaise &) = delete;

  private:
    long d_;
};

// Marks a display running on this thread for its lifetime (see displaying()).
// It never fails and leaves depth_wrap alone.
class ZC_API DisplayGuard {
  public:
    DisplayGuard() noexcept;
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard &) = delete;
    DisplayGuard &operator=(const DisplayGuard &) = delete;
};

// The number of the package's module start-ups running that began before
// tape attached: the initial value of depth_wrap (see StartUpQuiet).
ZC_API long start_ups_pending();

// The current _pc.
ZC_API py::object pc();
// incr_counter(): _pc += 1, returns the new value; through tape's current
// `incr_counter` when other code rebound it.
ZC_API py::object incr_counter();
// The package's own incr_counter, whatever the name is bound to.
ZC_API py::object incr_counter_own();

}  // namespace record
}  // namespace zc
