// Threads that run the iterations of parallel loops beside the loops'
// callers. Its threads and lock belong to the process that made them: a
// child forked while loops run forgets them (forgetAfterFork) and starts
// afresh, holding nothing its parent's threads held.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace blur_halide {

class LoopPool {
public:
    // One iteration: its result, 0 when it went well.
    using Iteration = int (*)(void* userContext, int index, uint8_t* closure);

    // At most `helpers` threads, made as loops first need them.
    explicit LoopPool(int helpers);
    // Ends the helpers first.
    ~LoopPool();
    LoopPool(const LoopPool&) = delete;
    LoopPool& operator=(const LoopPool&) = delete;

    // Runs iteration(userContext, index, closure) once for every index of
    // [first, first + count), in any order and at once on the calling thread
    // and the helpers; an iteration may run a loop of its own. 0 when every
    // iteration gave 0, else the result of one that did not.
    int run(Iteration iteration, void* userContext, int first, int count, uint8_t* closure);

    // Helper threads running now.
    size_t threads();

    // Ends the helpers and joins them; loops run later are run by their
    // callers alone.
    void end();

    // Around fork, from pthread_atfork's handlers: the lock is held across
    // the fork so that the child's copy of the pool is whole; the child
    // forgets its parent's threads, which it does not have.
    void lockForFork();
    void unlockAfterFork();
    void forgetAfterFork();

private:
    struct Loop {
        Iteration iteration;
        void* userContext;
        uint8_t* closure;
        int next;           // the first index nobody has taken yet
        int end;
        int running = 0;    // taken and not yet returned
        int result = 0;
        Loop* older = nullptr;  // in the list of loops with indices left
    };

    static void* serve(void* pool);
    void serve();
    void startHelpers(int wanted);
    // Takes the next index of `loop`, runs it without the lock and records
    // its result.
    void runNext(Loop& loop, std::unique_lock<std::mutex>& lock);
    void unlink(Loop& loop);
    // Yields once with the lock let go, unless `yields` says the thread has
    // yielded enough and should sleep (false then).
    bool yieldedOnce(int& yields, std::unique_lock<std::mutex>& lock);
    // Takes the lock again, spinning a little before it sleeps for it.
    static void relock(std::unique_lock<std::mutex>& lock);

    const int most;
    std::mutex mutex;
    std::condition_variable work;      // a loop was listed, or the end came
    std::condition_variable finished;  // a loop's last iteration returned
    Loop* newest = nullptr;            // loops with indices left, newest first
    std::vector<pthread_t> helpers;
    bool ending = false;
};

}  // namespace blur_halide
