// The process that started something kept for the life of a process: the
// engine's worker threads, the OpenCL platform's threads and locks. None of
// them survives fork: a child has only the thread that forked, and locks that
// other threads held stay held. A child forked after the start must leave
// them alone, so it is asked without a lock.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>

class ProcessOwner {
public:
    // Records the calling process, unless one is recorded already.
    void claim()
    {
        pid_t none = 0;
        owner.compare_exchange_strong(none, getpid());
    }
    // True in a child forked after claim() (and in its children).
    bool isAnotherProcess() const
    {
        const pid_t recorded = owner.load();
        return recorded != 0 && recorded != getpid();
    }

private:
    std::atomic<pid_t> owner{0};
};
