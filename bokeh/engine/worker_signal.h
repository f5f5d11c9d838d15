// What the engine's worker threads share: the wake-up hand-off between the
// host's thread and a worker, the busy flags the release waits on, and the
// guard that keeps one failed pass from ending its thread.
#pragma once

#include "engine_log.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

// A mutex, its condition and the wake request it guards. A request made while
// the worker is busy is kept until the worker next waits, so that neither a
// hand-off nor a stop request can slip between a worker's checks and its wait.
struct WorkerSignal {
    std::mutex mutex;
    std::condition_variable cond;
    bool wakeRequested = false;

    // Caller holds `mutex`.
    void requestLocked()
    {
        wakeRequested = true;
        cond.notify_one();
    }
    void request()
    {
        std::lock_guard<std::mutex> lock(mutex);
        requestLocked();
    }
    // Blocks until a wake request arrives or keepRunning turns false; consumes
    // the request.
    void waitForWork(const std::atomic<bool>& keepRunning)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [&] { return wakeRequested || !keepRunning.load(); });
        wakeRequested = false;
    }
};

// Holds a flag set for the life of a scope, however the scope ends: the
// release waits on such flags.
struct FlagScope {
    std::atomic<bool>& flag;
    explicit FlagScope(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
};

// Runs one pass of a stage; an exception from OpenCV or the OpenCL layer ends
// that pass, never the process, and the thread stays ready to be stopped.
template <typename Pass, typename Cleanup>
void runPass(const char* stage, Pass onePass, Cleanup cleanup)
{
    try {
        onePass();
    } catch (const std::exception& error) {
        STEREO_LOGE("%s: pass abandoned: %s", stage, error.what());
        cleanup();
    }
}
