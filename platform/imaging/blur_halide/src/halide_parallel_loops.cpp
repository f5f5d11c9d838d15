// The Halide runtime's parallel loops, run on a pool of the library's own in
// place of the runtime's: the runtime takes its pool's lock as the library is
// unloaded at exit, and a child forked while another thread held that lock
// waited for it for ever. A forked child forgets this pool, so it holds no
// lock of its parent's threads and ends with exit as with _exit.
#include "blur_paths.h"
#include "loop_pool.h"

#include <HalideRuntime.h>

#include <pthread.h>

#include <cstdlib>

namespace {

using blur_halide::LoopPool;

LoopPool* pool = nullptr;

void lockForFork()
{
    pool->lockForFork();
}

void unlockAfterFork()
{
    pool->unlockAfterFork();
}

void forgetAfterFork()
{
    pool->forgetAfterFork();
}

// At exit, or when the library is unloaded: a leak checker that runs at exit
// scans every live thread.
void endPool()
{
    pool->end();
}

// Never destroyed: a loop may still run on another thread while the process
// ends. The calling thread works beside the helpers.
LoopPool* makePool()
{
    pool = new LoopPool(blur_halide::halideThreads() - 1);
    pthread_atfork(lockForFork, unlockAfterFork, forgetAfterFork);
    std::atexit(endPool);
    return pool;
}

LoopPool& blurPool()
{
    static LoopPool* const made = makePool();
    return *made;
}

}  // namespace

extern "C" int halide_do_par_for(void* userContext, halide_task_t task, int min, int size, uint8_t* closure)
{
    return blurPool().run(task, userContext, min, size, closure);
}
