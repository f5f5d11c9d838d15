// How the stack's programs stop, as init stops a service: on SIGTERM, or
// SIGINT at a terminal. The signal is read from a descriptor in the program's
// one wait, so that it ends through its destructors (socket removed, counts
// still due logged). A stop signal ignored when the program starts (SIGINT of
// a background job, say) stays ignored, as whoever started it expects.
#pragma once

#include <signal.h>

namespace local_socket {

class StopSignals {
public:
    // Blocks the stop signals not ignored, in the calling thread and in every
    // thread it starts later: make it before any thread.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable once a stop signal has come; -1 when none could be set up
    // (the signals then keep their first actions).
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace local_socket
