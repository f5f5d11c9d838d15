#include "loop_pool.h"

#include <sched.h>

#include <new>

namespace blur_halide {

LoopPool::LoopPool(int helpers) : most(helpers > 0 ? helpers : 0) {}

LoopPool::~LoopPool()
{
    end();
}

int LoopPool::run(Iteration iteration, void* userContext, int first, int count, uint8_t* closure)
{
    if (count <= 0)
        return 0;
    if (count == 1)
        return iteration(userContext, first, closure);
    Loop loop{iteration, userContext, closure, first, first + count};
    std::unique_lock<std::mutex> lock(mutex);
    startHelpers(count - 1);
    loop.older = newest;
    newest = &loop;
    work.notify_all();
    while (loop.next < loop.end)
        runNext(loop, lock);
    // While the helpers finish this loop's last iterations, the caller takes
    // on what else is listed (the loops nested in them among it).
    int yields = 0;
    while (loop.running > 0) {
        if (newest)
            runNext(*newest, lock);
        else if (!yieldedOnce(yields, lock))
            finished.wait(lock);
    }
    return loop.result;
}

size_t LoopPool::threads()
{
    std::lock_guard<std::mutex> lock(mutex);
    return helpers.size();
}

void LoopPool::end()
{
    std::vector<pthread_t> ended;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
        ended.swap(helpers);
        work.notify_all();
    }
    for (pthread_t helper : ended)
        pthread_join(helper, nullptr);
}

void LoopPool::lockForFork()
{
    mutex.lock();
}

void LoopPool::unlockAfterFork()
{
    mutex.unlock();
}

void LoopPool::forgetAfterFork()
{
    // The loops listed and the threads waiting belong to the parent's
    // threads; the child starts with none.
    helpers.clear();
    newest = nullptr;
    new (&work) std::condition_variable();
    new (&finished) std::condition_variable();
    mutex.unlock();
}

void* LoopPool::serve(void* pool)
{
    static_cast<LoopPool*>(pool)->serve();
    return nullptr;
}

void LoopPool::serve()
{
    int yields = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (!ending) {
        if (newest) {
            runNext(*newest, lock);
            yields = 0;
        } else if (!yieldedOnce(yields, lock)) {
            work.wait(lock);
        }
    }
}

bool LoopPool::yieldedOnce(int& yields, std::unique_lock<std::mutex>& lock)
{
    // A pipeline runs its loops one after another, and a loop's last
    // iterations end a few microseconds apart: a thread that has run out of
    // work yields a few times before it sleeps, so that what comes next
    // finds it awake, without the wake-up's delay.
    constexpr int kYieldsBeforeSleep = 40;
    if (yields++ >= kYieldsBeforeSleep)
        return false;
    lock.unlock();
    sched_yield();
    relock(lock);
    return true;
}

void LoopPool::relock(std::unique_lock<std::mutex>& lock)
{
    // The lock is held only to take an index or list a loop, and the threads
    // come back for it all at once: spinning a little is cheaper than
    // sleeping in the kernel for it.
    constexpr int kSpins = 200;
    for (int spins = 0; spins < kSpins; ++spins) {
        if (lock.try_lock())
            return;
        __builtin_ia32_pause();
    }
    lock.lock();
}

void LoopPool::startHelpers(int wanted)
{
    while (!ending && int(helpers.size()) < wanted && int(helpers.size()) < most) {
        pthread_t helper;
        if (pthread_create(&helper, nullptr, serve, this) != 0)
            return;  // the loops run on the threads there are
        helpers.push_back(helper);
    }
}

void LoopPool::runNext(Loop& loop, std::unique_lock<std::mutex>& lock)
{
    const int index = loop.next++;
    if (loop.next == loop.end)
        unlink(loop);
    loop.running++;
    lock.unlock();
    const int result = loop.iteration(loop.userContext, index, loop.closure);
    relock(lock);
    if (result != 0 && loop.result == 0)
        loop.result = result;
    if (--loop.running == 0 && loop.next == loop.end)
        finished.notify_all();
}

void LoopPool::unlink(Loop& loop)
{
    for (Loop** place = &newest; *place; place = &(*place)->older)
        if (*place == &loop) {
            *place = loop.older;
            return;
        }
}

}  // namespace blur_halide
