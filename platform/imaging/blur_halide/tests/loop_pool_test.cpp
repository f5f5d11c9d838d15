// The pool the blur's parallel loops run on: every index once, loops inside
// loops, callers on several threads, results, and its end.
#include "loop_pool.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using blur_halide::LoopPool;

// A loop whose iteration `failing` (when not -1) returns its index + 1, and
// whose iterations each run an inner loop of `inner` iterations when `pool`
// is set.
struct Counted {
    // One counter per outer index. They are atomic because iterations may run on several threads
    // at once, and eachRanOnce expects each counter to reach exactly 1.
    std::vector<std::atomic<int>> runs;
    int failing = -1;
    LoopPool* pool = nullptr;
    int inner = 0;
    // Holds one nested Counted per outer index, so each outer iteration's inner loop has its own
    // counters; it stays empty when pool is null.
    std::vector<Counted> inners;

    Counted(int count, int failing, LoopPool* pool, int inner) : runs(count), failing(failing), pool(pool), inner(inner)
    {
        if (pool)
            for (int i = 0; i < count; ++i)
                inners.emplace_back(inner, -1, nullptr, 0);
    }

    // The loop body handed to LoopPool::run, with the Counted itself as the closure. A non-zero
    // result from the inner loop makes this iteration return -1. Otherwise only the index equal to
    // failing returns a result, index + 1; for example, failing 7 returns 8.
    static int iteration(void*, int index, uint8_t* closure)
    {
        Counted& self = *reinterpret_cast<Counted*>(closure);
        self.runs[index]++;
        // The inner loop runs on the same pool from inside an outer iteration, which tests loops
        // within loops.
        if (self.pool && self.pool->run(iteration, nullptr, 0, self.inner,
                                        reinterpret_cast<uint8_t*>(&self.inners[index])) != 0)
            return -1;
        return index == self.failing ? index + 1 : 0;
    }

    int run(LoopPool& on) { return on.run(iteration, nullptr, 0, int(runs.size()), reinterpret_cast<uint8_t*>(this)); }

    // Checks the outer and nested counters recursively; a count of 0 or 2 means an index was
    // skipped or run twice.
    bool eachRanOnce() const
    {
        for (const auto& count : runs)
            if (count != 1)
                return false;
        for (const Counted& nested : inners)
            if (!nested.eachRanOnce())
                return false;
        return true;
    }
};

TEST(LoopPool, RunsEveryIndexOnceAndGivesAFailingIterationsResult)
{
    const struct {
        int helpers, count, failing, inner;
    } cases[] = {
        {0, 0, -1, 0},  {0, 1, -1, 0},  {0, 50, 7, 0},  {1, 2, -1, 0},  {3, 1, 0, 0},     {3, 200, -1, 0},
        {3, 200, 199, 0}, {3, 3, -1, 40}, {2, 40, 5, 40}, {7, 2, -1, 100}, {3, 100, -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.helpers) + " helpers, " + std::to_string(c.count) + " iterations, inner " +
                     std::to_string(c.inner));
        LoopPool pool(c.helpers);
        Counted loop(c.count, c.failing, c.inner ? &pool : nullptr, c.inner);
        // For example, the case {0, 50, 7, 0} expects 8, and {3, 200, 199, 0} expects 200 from the
        // last index.
        EXPECT_EQ(c.failing == -1 ? 0 : c.failing + 1, loop.run(pool));
        EXPECT_TRUE(loop.eachRanOnce());
        // The pool may hold fewer threads than helpers allow, but not more.
        EXPECT_LE(pool.threads(), size_t(c.helpers));
    }
}

TEST(LoopPool, CallersOnSeveralThreadsShareTheHelpers)
{
    constexpr int kCallers = 4, kLoops = 50;
    LoopPool pool(3);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller)
        callers.emplace_back([&] {
            for (int i = 0; i < kLoops; ++i) {
                Counted loop(30, -1, &pool, 8);
                // Counts each loop that failed or missed an index; the test expects the total to
                // stay 0.
                wrong += loop.run(pool) != 0 || !loop.eachRanOnce();
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(0, wrong);
    // After four concurrent callers, the pool still holds exactly its three helpers.
    EXPECT_EQ(3u, pool.threads());
}

TEST(LoopPool, AfterItsEndLoopsRunOnTheirCallersAlone)
{
    LoopPool pool(3);
    Counted first(20, -1, nullptr, 0);
    ASSERT_EQ(0, first.run(pool));
    ASSERT_EQ(3u, pool.threads());
    // The process thread count before end; afterwards it must be exactly three lower.
    const int running = thread_count();
    pool.end();
    EXPECT_EQ(running - 3, thread_count());
    Counted later(20, 4, &pool, 5);
    // Failing index 4 returns 5 even after end, and eachRanOnce confirms that both outer and inner
    // loops still ran fully.
    EXPECT_EQ(5, later.run(pool));
    EXPECT_TRUE(later.eachRanOnce());
    EXPECT_EQ(0u, pool.threads());
}

}  // namespace
