// Stands for the phone's hardware interface task runner (one-way calls of a
// passthrough object); backed here by one std::thread and a bounded queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace android::hardware::details {

// Runs queued tasks in order on a thread of its own, started with the first
// task. push refuses a task when the queue already holds `limit`.
class TaskRunner {
public:
    TaskRunner() = default;
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    ~TaskRunner();

    void start(size_t limit);
    bool push(std::function<void()> task);

private:
    void run();

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mQueue;
    size_t mLimit = 0;
    bool mStopping = false;
    std::thread mThread;
};

}  // namespace android::hardware::details
