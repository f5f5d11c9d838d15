// Occlusion and texture detection as the camera host drives it: frame pairs
// offered through rtbOcclusionDetect, passes on the texture thread paced by
// the engine's clock, and the textureless result of the per-frame call.
#include "dualcam_preview_bokeh_api.h"

#include "engine_on_fake_clock.h"
#include "host_frame.h"
#include "stereo_engine.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

using twinbokeh_test::EngineOnFakeClockTest;
using camera_scene::HostFrame;

namespace {

constexpr rtbImageDesc_t kMain = {320, 240, 352, 256};
constexpr rtbImageDesc_t kAux = {256, 192, 288, 200};

using Pattern = std::function<cv::Mat(int width, int height)>;

Pattern flat(unsigned char value)
{
    return [value](int width, int height) { return cv::Mat(height, width, CV_8UC1, cv::Scalar(value)); };
}

// Bands of 16 rows at two levels: strong edges across the rows only, mean
// between the levels.
Pattern stripes(unsigned char dark, unsigned char light)
{
    return [=](int width, int height) {
        cv::Mat y(height, width, CV_8UC1, cv::Scalar(dark));
        for (int row = 16; row < height; row += 32)
            y.rowRange(row, std::min(row + 16, height)).setTo(light);
        return y;
    };
}

// A host frame whose Y plane holds the pattern; its padding keeps the
// helper's noise, so that a copy ignoring the stride shows.
HostFrame frameOf(const rtbImageDesc_t& g, const Pattern& luma)
{
    HostFrame frame(g);
    frame.setPlanes(luma(g.width, g.height), cv::Mat(g.height / 2, g.width, CV_8UC1, cv::Scalar(128)));
    return frame;
}

bool holds(const std::vector<unsigned char>& plane, const rtbImageDesc_t& g, const Pattern& luma)
{
    const cv::Mat held(g.height, g.width, CV_8UC1, const_cast<unsigned char*>(plane.data()));
    return cv::norm(held, luma(g.width, g.height), cv::NORM_INF) == 0;
}

struct Flags {
    int main, aux;
};

class TextureDetection : public EngineOnFakeClockTest {
protected:
    void SetUp() override { startEngine(); }

    // A fresh engine on the fake clock: no pass, no dimming history. Each
    // clock reading of the texture thread moves the time on by the pass work
    // a case sets; its sleeps are recorded and can be held.
    void startEngine() { startOnFakeClock(kMain, kAux, &StereoEngine::textureThread); }

    Flags offer(const HostFrame& main, const HostFrame& aux)
    {
        Flags flags{-1, -1};
        EXPECT_EQ(0, rtbOcclusionDetect(handle, &main.record, &aux.record, &flags.main, &flags.aux));
        return flags;
    }

    // Waits for the pass under way to end; the deadline only keeps a broken
    // hand-off from hanging the suite.
    void waitForIdle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (engine()->texture.handOff.busy) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "texture pass never ended";
            std::this_thread::yield();
        }
    }

    void runPass(const HostFrame& main, const HostFrame& aux)
    {
        offer(main, aux);
        waitForIdle();
    }

    std::vector<unsigned> textureSleeps() const { return clock->sleeps(); }
    // While the gate is closed, every sleep of the texture thread waits.
    void closeGate() { clock->holdAtSleep(1); }
    void openGate() { clock->holdAtSleep(0); }
    void waitUntilPassIsPacing() { ASSERT_TRUE(clock->waitUntilHeld(std::chrono::seconds(60))); }
};

TEST_F(TextureDetection, ScenesGiveTheirFlagsOverTwoPasses)
{
    const struct {
        const char* scene;
        Pattern main, aux;
        Flags first, second;
        bool textureless;
    } scenes[] = {
        {"both cameras textured", stripes(40, 160), stripes(40, 160), {0, 0}, {0, 0}, false},
        {"main camera covered", flat(20), stripes(40, 160), {0, 0}, {1, 0}, false},
        {"auxiliary camera covered", stripes(40, 160), flat(20), {0, 0}, {0, 1}, false},
        {"textureless scene", flat(128), flat(128), {0, 0}, {0, 0}, true},
        {"main covered beside a bright scene", flat(20), stripes(150, 250), {1, 0}, {1, 0}, false},
        // Two flat images are a flat scene, whatever their brightness.
        {"flat scene, auxiliary darker", flat(100), flat(20), {0, 0}, {0, 0}, true},
        {"flat scene, auxiliary bright", flat(20), flat(200), {0, 0}, {0, 0}, true},
    };
    for (const auto& s : scenes) {
        SCOPED_TRACE(s.scene);
        stopEngine();
        startEngine();
        const HostFrame main = frameOf(kMain, s.main), aux = frameOf(kAux, s.aux);

        EXPECT_EQ(0, offer(main, aux).main) << "no pass has finished yet";
        waitForIdle();
        const Flags first = offer(main, aux);
        EXPECT_EQ(s.first.main, first.main);
        EXPECT_EQ(s.first.aux, first.aux);
        EXPECT_EQ(s.textureless, engine()->texture.handOff.textureless.load());
        waitForIdle();
        const Flags second = offer(main, aux);
        EXPECT_EQ(s.second.main, second.main);
        EXPECT_EQ(s.second.aux, second.aux);
        EXPECT_EQ(s.textureless, engine()->texture.handOff.textureless.load());
        waitForIdle();
    }
}

TEST_F(TextureDetection, CoveredCameraNeedsConsecutiveDimmedPasses)
{
    const HostFrame dark = frameOf(kMain, flat(20)), textured = frameOf(kMain, stripes(40, 160));
    const HostFrame aux = frameOf(kAux, stripes(40, 160));
    const struct {
        const HostFrame& main;
        bool mainOccluded;
    } passes[] = {{dark, false}, {dark, true}, {textured, false}, {dark, false}, {dark, true}};
    for (size_t i = 0; i < std::size(passes); i++) {
        runPass(passes[i].main, aux);
        EXPECT_EQ(passes[i].mainOccluded, engine()->texture.handOff.mainOccluded.load()) << "pass " << i + 1;
        EXPECT_FALSE(engine()->texture.handOff.auxOccluded.load()) << "pass " << i + 1;
    }
}

TEST_F(TextureDetection, PassIsPacedToThreeHundredMilliseconds)
{
    const HostFrame main = frameOf(kMain, stripes(40, 160)), aux = frameOf(kAux, stripes(40, 160));
    const struct {
        long long workUs;
        size_t slices;
        unsigned sliceUs;
    } cases[] = {
        {0, 100, 3000}, {120000, 100, 1800}, {299500, 100, 5}, {300000, 0, 0}, {450000, 0, 0},
    };
    for (const auto& c : cases) {
        clock->setWorkPerReadingUs(c.workUs);
        clock->clearSleeps();
        offer(main, aux);
        waitForIdle();
        const std::vector<unsigned> sleeps = textureSleeps();
        EXPECT_EQ(c.slices, sleeps.size()) << "pass work " << c.workUs << " us";
        for (unsigned slice : sleeps)
            EXPECT_EQ(c.sliceUs, slice) << "pass work " << c.workUs << " us";
    }
}

TEST_F(TextureDetection, StopEndsThePacingEarly)
{
    const HostFrame main = frameOf(kMain, stripes(40, 160)), aux = frameOf(kAux, stripes(40, 160));
    StereoEngine* const stopped = engine();
    clock->onSleep([stopped](size_t sleeps, unsigned) {
        if (sleeps == 10)
            stopped->texture.handOff.stop = true;
    });
    offer(main, aux);
    waitForIdle();
    EXPECT_EQ(10u, textureSleeps().size());
}

TEST_F(TextureDetection, PairOfferedDuringAPassIsNotTaken)
{
    // A flat main camera beside a bright auxiliary one is reported covered
    // after one pass.
    const HostFrame coveredMain = frameOf(kMain, flat(20)), brightAux = frameOf(kAux, stripes(150, 250));
    const HostFrame main = frameOf(kMain, stripes(40, 160)), aux = frameOf(kAux, stripes(40, 160));

    closeGate();
    offer(coveredMain, brightAux);
    waitUntilPassIsPacing();
    const Flags during = offer(main, aux);
    EXPECT_EQ(1, during.main) << "the flags the pass has already written";
    EXPECT_EQ(0, during.aux);
    EXPECT_TRUE(engine()->texture.handOff.busy);
    EXPECT_TRUE(holds(engine()->texture.handOff.mainY, kMain, flat(20))) << "nothing is copied during a pass";
    openGate();
    waitForIdle();
    EXPECT_TRUE(holds(engine()->texture.handOff.mainY, kMain, flat(20))) << "the refused pair starts no pass";

    const Flags after = offer(main, aux);
    EXPECT_EQ(1, after.main);
    EXPECT_TRUE(holds(engine()->texture.handOff.mainY, kMain, stripes(40, 160))) << "an idle thread takes the pair";
    EXPECT_TRUE(holds(engine()->texture.handOff.auxY, kAux, stripes(40, 160)));
    waitForIdle();
    EXPECT_FALSE(engine()->texture.handOff.mainOccluded.load());
}

TEST_F(TextureDetection, TexturelessSceneReportsMinus50AndNoBlur)
{
    const HostFrame grey = frameOf(kMain, flat(128)), greyAux = frameOf(kAux, flat(128));
    const HostFrame textured = frameOf(kMain, stripes(40, 160)), texturedAux = frameOf(kAux, stripes(40, 160));
    HostFrame out(kMain);
    rtbBokehParam_t param{};
    param.blurLevel = 60;

    const struct {
        const HostFrame& main;
        const HostFrame& aux;
        bool textureless;
    } scenes[] = {{grey, greyAux, true}, {textured, texturedAux, false}};
    for (const auto& s : scenes) {
        runPass(s.main, s.aux);
        ASSERT_EQ(0, rtbCalcDepthMap(handle, &s.main.record, &s.aux.record));
        int result = 0;
        ASSERT_EQ(0, rtbdoBokehEffect(handle, &s.main.record, &out.record, nullptr, &param, &result));
        if (s.textureless) {
            EXPECT_EQ(-50, result);
            EXPECT_EQ(0, engine()->blur.blurLevel);
        } else {
            EXPECT_NE(-50, result);
            EXPECT_EQ(60, engine()->blur.blurLevel);
        }
    }
}

}  // namespace
