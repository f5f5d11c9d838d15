// A test whose engine, started through the C interface, runs on a fresh fake
// clock that follows one of the engine's worker threads. The clock outlives
// the engine: stopEngine lets a held sleep go and releases the engine first.
#pragma once

#include "dualcam_preview_bokeh_api.h"
#include "fake_engine_clock.h"
#include "stereo_engine.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <optional>

namespace twinbokeh_test {

class EngineOnFakeClockTest : public ::testing::Test {
protected:
    void TearDown() override { stopEngine(); }

    // A fresh clock, then a fresh engine whose `worker` thread it follows.
    void startOnFakeClock(const rtbImageDesc_t& main, const rtbImageDesc_t& aux, pthread_t StereoEngine::*worker);
    void stopEngine();

    StereoEngine* engine() const { return static_cast<StereoEngine*>(handle); }

    std::optional<FakeEngineClock> clock;
    void* handle = nullptr;
};

}  // namespace twinbokeh_test
