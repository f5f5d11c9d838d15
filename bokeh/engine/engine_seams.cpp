#include "engine_seams.h"

#include <unistd.h>

namespace twinbokeh {
namespace {

int systemTimeOfDay(struct timeval* now)
{
    return gettimeofday(now, nullptr);
}

void systemSleepMicros(unsigned int micros)
{
    usleep(micros);
}

int systemStartThread(pthread_t* thread, void* (*entry)(void*), void* argument)
{
    return pthread_create(thread, nullptr, entry, argument);
}

constexpr EngineSeams systemSeams = {systemTimeOfDay, systemSleepMicros, systemStartThread};
EngineSeams liveSeams = systemSeams;

}  // namespace

EngineSeams& engineSeams()
{
    return liveSeams;
}

void resetEngineSeams()
{
    liveSeams = systemSeams;
}

struct timeval engineNow()
{
    struct timeval now = {};
    liveSeams.timeOfDay(&now);
    return now;
}

double elapsedMs(const struct timeval& since, const struct timeval& until)
{
    return double(until.tv_usec - since.tv_usec) / 1000.0 + double(until.tv_sec - since.tv_sec) * 1000.0;
}

double elapsedMsSince(const struct timeval& since)
{
    return elapsedMs(since, engineNow());
}

void engineSleepMicros(unsigned int micros)
{
    liveSeams.sleepMicros(micros);
}

}  // namespace twinbokeh
