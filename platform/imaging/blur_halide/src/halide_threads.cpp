// The threads of the Halide runtime's worker pool, made here in place of the
// runtime's own: the runtime joins every pool thread as the library is
// unloaded at exit, and a child forked after the pool started has none of
// its parent's threads, so joining them there crashes or waits for ever. A
// thread is joined only in the process that started it; a forked child lets
// its copy go.
#include <HalideRuntime.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

struct halide_thread {
    void (*body)(void*);
    void* closure;
    pid_t startedIn;
    bool started;
    pthread_t thread;
};

namespace {

void* runThreadBody(void* self)
{
    const halide_thread* thread = static_cast<halide_thread*>(self);
    thread->body(thread->closure);
    return nullptr;
}

}  // namespace

extern "C" {

halide_thread* halide_spawn_thread(void (*body)(void*), void* closure)
{
    halide_thread* thread = static_cast<halide_thread*>(std::calloc(1, sizeof(halide_thread)));
    if (thread == nullptr)
        return nullptr;
    thread->body = body;
    thread->closure = closure;
    thread->startedIn = getpid();
    thread->started = pthread_create(&thread->thread, nullptr, runThreadBody, thread) == 0;
    return thread;
}

void halide_join_thread(halide_thread* thread)
{
    if (thread == nullptr)
        return;
    if (thread->started && thread->startedIn == getpid())
        pthread_join(thread->thread, nullptr);
    std::free(thread);
}

}  // extern "C"
