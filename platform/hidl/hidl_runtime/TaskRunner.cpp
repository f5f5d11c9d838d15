/*
 * Runs queued tasks one at a time, in push order, on a single worker thread that the first
 * accepted push starts. push refuses a task while the queue already holds the limit set by start.
 * The destructor lets the worker finish every queued task before joining it.
 */
#include <hidl/TaskRunner.h>

namespace android::hardware::details {

TaskRunner::~TaskRunner() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) mThread.join();
}

void TaskRunner::start(size_t limit) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLimit = limit;
}

bool TaskRunner::push(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mQueue.size() >= mLimit) return false;
        mQueue.push_back(std::move(task));
        // The thread is created under the lock, so two concurrent pushes cannot both start a
        // worker.
        if (!mThread.joinable()) mThread = std::thread(&TaskRunner::run, this);
    }
    mWake.notify_one();
    return true;
}

void TaskRunner::run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
        if (mQueue.empty()) return;  // stopping, nothing left to run
        std::function<void()> task = std::move(mQueue.front());
        mQueue.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace android::hardware::details
