// Worker threads kept for the life of the process. OpenCV keeps its
// per-thread records of every thread that ever ran one of its parallel
// routines until the process ends, so engines that come and go must not bring
// new threads each time: a thread whose entry has returned and been joined
// parks and takes the next entry handed over. There are never more threads
// than entries ever running at once.
//
// At exit (or when a library holding the pool is unloaded) the parked
// workers end and are joined: a leak checker that runs at exit scans every
// live thread, and its scan of a parked worker's thread-local blocks of
// libraries loaded with dlopen can fail.
#pragma once

#include "process_owner.h"

#include <pthread.h>

#include <condition_variable>
#include <list>
#include <mutex>

namespace twinbokeh {

class WorkerPool {
public:
    // The process's pool; it is never destroyed, so its parked threads never
    // wait on a lock that has gone.
    static WorkerPool& process();

    // Runs entry(argument) on an idle worker, or on a new one when none is
    // idle; *thread names the worker for join(). 0, or the error of the
    // thread creation (nothing runs then).
    int start(pthread_t* thread, void* (*entry)(void*), void* argument);
    // Waits until the entry started on `thread` has returned and gives its
    // result; the worker then parks for the next start. ESRCH when `thread`
    // runs no entry of this pool.
    int join(pthread_t thread, void** result);
    // Threads the pool has made so far.
    size_t threads();
    // Ends the parked workers and joins them; a worker still running an entry
    // ends once that has returned. Later starts fail with EAGAIN. Nothing in
    // a child forked after the first start, where the workers do not exist.
    void endParkedWorkers();
    // True in a child forked after the pool made its first thread.
    bool startedInAnotherProcess() const { return owner.isAnotherProcess(); }

private:
    enum class State { idle, handed, returned };
    struct Worker {
        WorkerPool* pool;
        pthread_t thread{};
        State state = State::idle;
        void* (*entry)(void*) = nullptr;
        void* argument = nullptr;
        void* result = nullptr;
        bool joinedWhenEnding = false;  // else it detaches itself as it ends
    };

    WorkerPool() = default;
    static void* serve(void* worker);
    void serve(Worker& worker);
    Worker* claimedBy(pthread_t thread);

    ProcessOwner owner;
    std::mutex mutex;
    std::condition_variable changed;
    std::list<Worker> workers;  // nodes stay put for the life of the process
    bool ending = false;
};

}  // namespace twinbokeh
