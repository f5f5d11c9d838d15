// The process's kept worker threads: an entry started runs on a thread of
// its own until it returns, a join waits for that and gives its result, and
// the thread then serves the next start instead of a new one.
#include "worker_pool.h"

#include "child_process.h"

#include <gtest/gtest.h>


#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using twinbokeh::WorkerPool;

namespace {

// Holds the entries until the test lets them go.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        cond.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable cond;
    bool opened = false;
};

// Written by the entry, read by the test only after the join.
struct Task {
    Gate* gate;
    int value = 0;
    bool returned = false;
    pthread_t ranOn{};
};

void* waitAtGate(void* argument)
{
    Task* task = static_cast<Task*>(argument);
    task->gate->pass();
    task->ranOn = pthread_self();
    task->returned = true;
    return &task->value;
}

TEST(WorkerPool, EntriesRunOnThreadsThatServeAgainOnceJoined)
{
    WorkerPool& pool = WorkerPool::process();
    const size_t threadsBefore = pool.threads();
    // Three entries at once, as one engine's loops, round after round.
    for (int round = 0; round < 10; round++) {
        Gate gate;
        Task tasks[3] = {{&gate}, {&gate}, {&gate}};
        pthread_t threads[3];
        for (Task& task : tasks)
            ASSERT_EQ(0, pool.start(&threads[&task - tasks], waitAtGate, &task));
        EXPECT_FALSE(pthread_equal(threads[0], threads[1]));
        EXPECT_FALSE(pthread_equal(threads[1], threads[2]));
        EXPECT_FALSE(pthread_equal(threads[0], threads[2]));
        gate.open();
        for (int i = 0; i < 3; i++) {
            void* result = nullptr;
            ASSERT_EQ(0, pool.join(threads[i], &result));
            EXPECT_EQ(&tasks[i].value, result);
            EXPECT_TRUE(pthread_equal(threads[i], tasks[i].ranOn));
        }
        // The thread now waits for new work: no entry of it to join.
        EXPECT_EQ(ESRCH, pool.join(threads[0], nullptr));
    }
    EXPECT_LE(pool.threads(), threadsBefore + 3);
}

TEST(WorkerPool, AJoinBeforeTheEntryReturnsWaitsForIt)
{
    WorkerPool& pool = WorkerPool::process();
    Gate gate;
    Task task{&gate};
    pthread_t thread;
    ASSERT_EQ(0, pool.start(&thread, waitAtGate, &task));
    // Let the entry go only once the join below is most likely waiting.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
    ASSERT_EQ(0, pool.join(thread, nullptr));
    EXPECT_TRUE(task.returned);
    opener.join();
}

// In a process of its own, as at exit: a parked worker ends and is joined, a
// busy one runs its entry to the end, and nothing starts afterwards.
void endWithOneWorkerParkedAndOneBusy()
{
    WorkerPool& pool = WorkerPool::process();
    Gate first, second;
    Task parked{&first}, busy{&second};
    pthread_t parkedThread, busyThread;
    if (pool.start(&parkedThread, waitAtGate, &parked) != 0 || pool.start(&busyThread, waitAtGate, &busy) != 0)
        std::exit(1);
    first.open();
    if (pool.join(parkedThread, nullptr) != 0)
        std::exit(2);
    const int threadsBefore = thread_count();
    pool.endParkedWorkers();
    if (thread_count() != threadsBefore - 1)
        std::exit(3);
    pthread_t late;
    if (pool.start(&late, waitAtGate, &parked) != EAGAIN)
        std::exit(4);
    second.open();
    void* result = nullptr;
    std::exit(pool.join(busyThread, &result) == 0 && result == &busy.value ? 0 : 5);
}

TEST(WorkerPoolDeathTest, EndingJoinsTheParkedWorkersAndLetsABusyOneFinish)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWithOneWorkerParkedAndOneBusy(), ::testing::ExitedWithCode(0), "");
}

// The workers do not exist in a child forked after they started: ending them
// there (at the child's exit) must not wait for them.
TEST(WorkerPool, AChildForkedAfterTheFirstStartLeavesTheWorkersAlone)
{
    WorkerPool& pool = WorkerPool::process();
    Gate gate;
    Task task{&gate};
    pthread_t thread;
    ASSERT_EQ(0, pool.start(&thread, waitAtGate, &task));
    gate.open();
    ASSERT_EQ(0, pool.join(thread, nullptr));
    EXPECT_FALSE(pool.startedInAnotherProcess());
    const pid_t child = start_child([&pool] {
        if (!pool.startedInAnotherProcess())
            return 1;
        pool.endParkedWorkers();
        return 0;
    });
    EXPECT_EQ(0, wait_child_within(child, std::chrono::seconds(30)));
}

}  // namespace
