// Threads ended by the interpreter's shutdown (see zut_core.hpp).
//
// While the interpreter shuts down, a daemon thread that asks for the GIL
// again is ended by the C library's thread exit, which unwinds the thread's
// stack as a forced exception.  Frames of ours on that stack would run their
// clean-ups then: release Python objects and write module state without the
// GIL while the main thread finalises (freed objects released again, lists of
// the cycle collector broken), and a catch-all or a noexcept function on the
// way would turn the unwinding into std::terminate.  Such a thread is parked
// instead, before the first frame is unwound: it sleeps, without the GIL and
// with every signal blocked, until the process exits.
//
// The C library calls a thread's clean-up handlers (the old, list-based kind)
// while it unwinds, each one as soon as the unwinding has left the frame that
// holds the handler's buffer.  The buffer of ours lives on the heap, outside
// every frame of the stack, so the handler runs before the first frame's
// clean-up.  It is pushed once per thread, at the thread's first call of a
// native callable; the handler parks the thread while the interpreter is
// finalising and otherwise lets the thread end as it would have.
#include "zut_core.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#if defined(__GLIBC__)
// Exported by the C library (libc, libpthread before glibc 2.34) for the
// cleanup-handler macros of older headers; no longer declared by the headers.
extern "C" void _pthread_cleanup_push(struct _pthread_cleanup_buffer *buffer, void (*routine)(void *), void *arg);
#endif

namespace zc {

namespace {

thread_local bool t_watched = false;

[[noreturn]] void park_thread() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

#if defined(__GLIBC__)
// The handler: runs on the exiting thread, without the GIL.
extern "C" void thread_exits(void *) {
    if (_Py_IsFinalizing()) park_thread();
}

// The handler's buffer, freed with the thread's other thread-local data (the
// C library no longer reads it by then).
struct Watch {
    _pthread_cleanup_buffer *buffer = nullptr;
    ~Watch() { std::free(buffer); }
};
#endif

}  // namespace

void watch_thread_exit() {
    if (t_watched) return;
    t_watched = true;
#if defined(__GLIBC__)
    static thread_local Watch watch;
    watch.buffer = static_cast<_pthread_cleanup_buffer *>(std::calloc(1, sizeof(_pthread_cleanup_buffer)));
    if (!watch.buffer) return;  // unwatched: the catch clauses still park it
    _pthread_cleanup_push(watch.buffer, &thread_exits, nullptr);
#endif
}

void thread_exit_caught() {
    // The unwinding already reached a frame of ours (a thread not watched):
    // the frames it left ran their clean-ups, the others must not.
    if (_Py_IsFinalizing()) park_thread();
    throw;
}

}  // namespace zc
