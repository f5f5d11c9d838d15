// The process that started something kept for the life of a process: the
// engine's worker threads, the OpenCL platform's threads and locks. None of
// them survives fork: a child has only the thread that forked, and locks that
// other threads held stay held. A child forked after the start must leave
// them alone, so it is asked without a lock.
//
// A fork is known from the fork itself, counted by a pthread_atfork handler:
// process ids tell nothing across PID namespaces, where a child can have the
// id its parent had.
#pragma once

#include <pthread.h>

#include <atomic>

class ProcessOwner {
public:
    // Records the calling process, unless one is recorded already.
    void claim()
    {
        [[maybe_unused]] static const int counting = pthread_atfork(nullptr, nullptr, countFork);
        unsigned none = 0;
        claimedAfter.compare_exchange_strong(none, forks().load() + 1);
    }
    // True in a child forked after claim() (and in its children).
    bool isAnotherProcess() const
    {
        const unsigned claimed = claimedAfter.load();
        return claimed != 0 && claimed != forks().load() + 1;
    }

private:
    // Forks this process's line went through since the first claim.
    static std::atomic<unsigned>& forks()
    {
        static std::atomic<unsigned> count{0};
        return count;
    }
    static void countFork() { forks()++; }

    std::atomic<unsigned> claimedAfter{0};  // forks() + 1 at the claim; 0 before
};
