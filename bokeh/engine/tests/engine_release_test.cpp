// Releasing an engine while every worker is pacing a pass: the release must
// cut each pacing short, not wait for it, and still join every thread.
#include "dualcam_preview_bokeh_api.h"

#include "engine_seams.h"
#include "host_frame.h"
#include "stereo_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

using twinbokeh_test::focusedParam;
using twinbokeh_test::HostFrame;

namespace {

// Real sleeps throughout. The workers' clock runs backwards, kStretchUs at
// each reading, so that every pass looks as if it had just begun and had
// kStretchUs of its period still to go: each pacing would last about 20 s.
// The host's thread reads the real clock.
constexpr long long kStretchUs = 20LL * 1000000;

struct StretchedSeams {
    std::mutex mutex;
    std::condition_variable changed;
    pthread_t hostThread{};
    long long workerOffsetUs = 0;
    bool threadsKnown = false;
    pthread_t texture{}, depth{}, calib{};
    bool texturePacing = false, depthPacing = false, calibPacing = false;
};
StretchedSeams seams;

int stretchedTimeOfDay(struct timeval* now)
{
    gettimeofday(now, nullptr);
    std::lock_guard<std::mutex> lock(seams.mutex);
    if (pthread_equal(pthread_self(), seams.hostThread))
        return 0;
    seams.workerOffsetUs += kStretchUs;
    const long long micros = now->tv_sec * 1000000LL + now->tv_usec - seams.workerOffsetUs;
    now->tv_sec = micros / 1000000;
    now->tv_usec = micros % 1000000;
    return 0;
}

// Notes which worker has reached the pacing of a pass: every sleep of the
// texture and calibration threads is one, the depth pass paces in 30 ms
// slices.
void notingSleepMicros(unsigned micros)
{
    {
        std::lock_guard<std::mutex> lock(seams.mutex);
        if (seams.threadsKnown) {
            const pthread_t self = pthread_self();
            seams.texturePacing |= bool(pthread_equal(self, seams.texture));
            seams.calibPacing |= bool(pthread_equal(self, seams.calib));
            seams.depthPacing |= pthread_equal(self, seams.depth) && micros == 30000;
            seams.changed.notify_all();
        }
    }
    usleep(micros);
}

constexpr rtbImageDesc_t kGeometry = {320, 240, 352, 256};

TEST(EngineRelease, EndsEveryWorkerMidPacingPromptly)
{
    seams.hostThread = pthread_self();
    twinbokeh::engineSeams().timeOfDay = stretchedTimeOfDay;
    twinbokeh::engineSeams().sleepMicros = notingSleepMicros;
    void* handle = nullptr;
    ASSERT_EQ(0, rtbInitialize(&handle, &kGeometry, &kGeometry, &kGeometry));
    StereoEngine* engine = static_cast<StereoEngine*>(handle);
    {
        std::lock_guard<std::mutex> lock(seams.mutex);
        seams.texture = engine->textureThread;
        seams.depth = engine->depthThread;
        seams.calib = engine->calibThread;
        seams.threadsKnown = true;
    }

    // Three frames: the third goes to the depth and calibration threads.
    // Only one pair goes to the depth thread, so that it never idles with
    // the stretched clock.
    HostFrame main(kGeometry, 1), aux(kGeometry, 2), out(kGeometry, 3);
    const rtbBokehParam_t param = focusedParam(kGeometry);
    for (int i = 0; i < 3; i++) {
        int result = 0;
        ASSERT_EQ(0, rtbCalcDepthMap(handle, &main.record, &aux.record));
        ASSERT_EQ(0, rtbdoBokehEffect(handle, &main.record, &out.record, nullptr, &param, &result));
    }
    int mainOccluded = 0, auxOccluded = 0;
    ASSERT_EQ(0, rtbOcclusionDetect(handle, &main.record, &aux.record, &mainOccluded, &auxOccluded));
    {
        std::unique_lock<std::mutex> lock(seams.mutex);
        ASSERT_TRUE(seams.changed.wait_for(lock, std::chrono::seconds(120), [] {
            return seams.texturePacing && seams.depthPacing && seams.calibPacing;
        })) << "texture " << seams.texturePacing << " depth " << seams.depthPacing << " calibration "
            << seams.calibPacing;
    }

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, rtbdeInitialize(&handle));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    twinbokeh::resetEngineSeams();
}

}  // namespace
