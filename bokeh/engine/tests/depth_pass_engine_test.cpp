// The depth pass on a live engine: the idle wait, a stop before the outside
// call, a generated stereo scene from frames to the published mask (with and
// without a calibration), the mask history moved by the camera's motion, and
// the pacing of a pass through the engine's clock.
#include "calib_record_builder.h"
#include "depth_pass.h"
#include "fake_engine_clock.h"
#include "stereo_engine.h"
#include "stereo_scene.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

using twinbokeh_test::FakeEngineClock;

namespace {

constexpr int kW = 640, kH = 480;

// A stereo pair as the cameras would deliver it at the default input
// rotation of 270 degrees: the pass transposes the frames before matching,
// so the disparity runs along the frames' columns, the main camera's content
// lying lower in the frame than the auxiliary camera's. Rendered at a
// quarter of the frame size, where the pass matches, and scaled up.
struct FramePair {
    cv::Mat main, aux;
};

FramePair renderFrames(const cv::Rect& nearInFrame, float nearShift, float farShift)
{
    twinbokeh_test::StereoSceneParams params;
    params.size = cv::Size(kH / 4, kW / 4);
    params.nearObject = cv::Rect(nearInFrame.y / 4, nearInFrame.x / 4, nearInFrame.height / 4, nearInFrame.width / 4);
    params.nearDisparity = nearShift / 4;
    params.farDisparity = farShift / 4;
    const twinbokeh_test::StereoScene scene = twinbokeh_test::renderStereoScene(params);
    FramePair frames;
    cv::resize(scene.main.t(), frames.main, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    cv::resize(scene.aux.t(), frames.aux, cv::Size(kW, kH), 0, 0, cv::INTER_LINEAR);
    return frames;
}

// The scene of the tests: a near object left of and above the frame's
// centre, 20 frame rows of disparity, in front of a background at 4.
const cv::Rect kNearObject(100, 100, 240, 200);
constexpr float kNearShift = 20, kFarShift = 4;
// Disparities at the matcher's scale: the frames' rows reach it through a
// quarter-size pyramid level of 120 rows stretched to 262.
constexpr float kMatchScale = 262.0f / 120.0f;
constexpr float kNearDisparity = kNearShift / 4 * kMatchScale;
constexpr float kFarDisparity = kFarShift / 4 * kMatchScale;

class DepthPassEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Until a test follows a thread the clock stands still and every
        // sleep is real.
        clock.emplace(5000LL * 1000000);
        engine = new StereoEngine();
        ASSERT_EQ(1, engine->initStereoEngine(kW, kH, kW, kH, kW, kH, kW, kH, kW, kH, kW, kH));
        std::lock_guard<std::mutex> lock(engine->depth.pair.chromaMutex);
        std::fill(engine->depth.pair.uv.begin(), engine->depth.pair.uv.end(), 128);
    }
    void TearDown() override
    {
        // Nothing left for a followed test thread to wait out in the
        // release, where its sleeps would cost nothing.
        waitForGpuSetup();
        engine->releaseStereoEngine();
        delete engine;
        clock.reset();
    }

    // Blur-map pixels, in the orientation the per-frame call gives them.
    void setFocus(int x, int y, int w, int h)
    {
        std::lock_guard<std::mutex> lock(engine->depth.focus.mutex);
        const int rect[4] = {x, y, w, h};
        std::copy(rect, rect + 4, engine->depth.focus.parameters.focusRect);
    }
    void placePair(const FramePair& frames)
    {
        memcpy(engine->depth.pair.mainY.data(), frames.main.data, size_t(kW) * kH);
        memcpy(engine->depth.pair.auxY.data(), frames.aux.data, size_t(kW) * kH);
    }
    // Hands the pair to the depth thread as the per-frame call does and
    // waits until the pass gives it back.
    void runPass(const FramePair& frames)
    {
        {
            std::lock_guard<std::mutex> lock(engine->depth.pair.signal.mutex);
            placePair(frames);
            engine->depth.pair.pending = true;
            engine->depth.pair.signal.requestLocked();
        }
        for (int waited = 0; engine->depth.pair.pending; waited++) {
            ASSERT_LT(waited, 300000) << "the pass did not end";
            usleep(1000);
        }
    }
    void waitForGpuSetup()
    {
        for (int waited = 0; !engine->gpu.finished; waited++) {
            ASSERT_LT(waited, 300000) << "the GPU set-up did not end";
            usleep(1000);
        }
    }
    // What the blur stage does when it takes a mask.
    void consumeMask()
    {
        std::lock_guard<std::mutex> lock(engine->depth.published.mutex);
        engine->depth.published.fresh = false;
    }
    cv::Mat disparity() const
    {
        return cv::Mat(128, 128, CV_32FC1, engine->depth.disparityMap.data()).clone();
    }
    cv::Mat publishedMask()
    {
        std::lock_guard<std::mutex> lock(engine->depth.published.mutex);
        return cv::Mat(kH / 2, kW / 2, CV_8UC1, engine->depth.published.mask.data()).clone();
    }

    void expectSceneSeparated(const FramePair& frames);

    // Outlives the engine's threads: TearDown releases the engine first.
    std::optional<FakeEngineClock> clock;
    StereoEngine* engine = nullptr;
};

TEST_F(DepthPassEngine, SoftMaskWithTheEnginesTable)
{
    const float values[] = {90, 0, 100};
    unsigned char mask[3];
    softMask(values, mask, 3, 100, engine->depth.rangeWeightLut.data());
    EXPECT_EQ(154, mask[0]);
    EXPECT_EQ(1, mask[1]);
    EXPECT_EQ(255, mask[2]);
}

TEST_F(DepthPassEngine, IdleCallWaitsOutItsTenMillisecondsAndTouchesNothing)
{
    // The pair sits there but is not flagged: an idle call must not read it.
    placePair(renderFrames(kNearObject, kNearShift, kFarShift));
    const std::vector<unsigned char> padMain = engine->depth.padMainB, mask = engine->depth.published.mask;
    const std::vector<float> map = engine->depth.disparityMap;
    const struct {
        long long stepMicros, sleptMicros;
    } cases[] = {{0, 10000}, {3000, 7000}, {9000, 1000}, {12000, 0}};
    clock->follow(pthread_self());
    for (const auto& c : cases) {
        clock->setWorkPerReadingUs(c.stepMicros);
        clock->clearSleeps();
        engine->processDepth();
        EXPECT_EQ(c.sleptMicros, clock->sleptUs()) << "clock step " << c.stepMicros;
    }
    EXPECT_FALSE(engine->depth.busy);
    EXPECT_EQ(-3, engine->depth.published.dispHistoryIndex);
    EXPECT_EQ(-3, engine->depth.published.maskHistoryIndex);
    EXPECT_EQ(padMain, engine->depth.padMainB);
    EXPECT_EQ(mask, engine->depth.published.mask);
    EXPECT_EQ(map, engine->depth.disparityMap);
}

TEST_F(DepthPassEngine, StopBeforeTheDisparityCallKeepsThePairAndPublishesNothing)
{
    // Run on the test thread: the depth thread is idle and never woken.
    {
        std::lock_guard<std::mutex> lock(engine->depth.pair.signal.mutex);
        placePair(renderFrames(kNearObject, kNearShift, kFarShift));
        engine->depth.pair.pending = true;
    }
    engine->depth.stop = true;
    clock->follow(pthread_self());
    engine->processDepth();

    EXPECT_TRUE(engine->depth.pair.pending);
    EXPECT_TRUE(engine->depth.busy) << "set by the pass, cleared only by a publication";
    EXPECT_FALSE(engine->depth.published.fresh);
    EXPECT_FALSE(engine->depth.published.newMaskReady);
    EXPECT_TRUE(clock->sleeps().empty()) << "no pacing";
    EXPECT_EQ(-3, engine->depth.published.dispHistoryIndex);
    EXPECT_EQ(0, cv::countNonZero(cv::Mat(1, int(engine->depth.disparityMap.size()), CV_32FC1,
                                          engine->depth.disparityMap.data())));
    EXPECT_EQ(0, cv::countNonZero(cv::Mat(engine->depth.published.mask)));
    // The pass got as far as the pre-filtered inputs.
    EXPECT_GT(cv::countNonZero(cv::Mat(256, 256, CV_8UC1, engine->depth.padMainB.data())), 60000);
}

// A pass over the scene of the tests, focused on the near object, and what
// it must have found.
void DepthPassEngine::expectSceneSeparated(const FramePair& frames)
{
    // On the near object both as the per-frame call gives it, turned (its
    // centre, where the focus disparity is read, at frame column 250, row
    // 274), and as the focus level applies it to the map (frame rows
    // 150..225, columns 220..320).
    setFocus(44, 40, 20, 20);
    // Blur-map rows follow the frame's rows, columns its columns.
    const cv::Rect nearInMap(26, 35, 32, 36), farInMap(95, 95, 25, 20);
    const cv::Rect subjectInMask(70, 65, 80, 70), backgroundInMask(260, 190, 50, 40);
    const cv::Point2d objectCentre(kNearObject.x / 2 + kNearObject.width / 4,
                                   kNearObject.y / 2 + kNearObject.height / 4);

    consumeMask();
    runPass(frames);
    const cv::Mat D = disparity();
    EXPECT_NEAR(kNearDisparity, cv::mean(D(nearInMap))[0], 1.5);
    EXPECT_NEAR(kFarDisparity, cv::mean(D(farInMap))[0], 1.0);
    EXPECT_NEAR(kNearDisparity, engine->depth.focusDisparity.load(), 1.5);

    EXPECT_TRUE(engine->depth.published.fresh);
    EXPECT_TRUE(engine->depth.published.newMaskReady);
    EXPECT_FALSE(engine->depth.busy);
    const cv::Mat mask = publishedMask();
    EXPECT_GT(cv::mean(mask(subjectInMask))[0], 240);
    EXPECT_LT(cv::mean(mask(backgroundInMask))[0], 20);
    // The sharp area covers the object, in frame geometry at half size.
    const cv::Moments sharp = cv::moments(mask > 128, true);
    ASSERT_GT(sharp.m00, 0);
    EXPECT_NEAR(objectCentre.x, sharp.m10 / sharp.m00, 6);
    EXPECT_NEAR(objectCentre.y, sharp.m01 / sharp.m00, 6);
    EXPECT_NEAR(kNearObject.area() / 4, sharp.m00, kNearObject.area() / 4 * 0.15);
}

TEST_F(DepthPassEngine, SceneSeparatesNearFromFarAndMasksTheSubject)
{
    const FramePair frames = renderFrames(kNearObject, kNearShift, kFarShift);
    waitForGpuSetup();
    ASSERT_TRUE(engine->gpu.ready);
    for (const bool gpu : {true, false}) {
        engine->gpu.ready = gpu;
        {
            // Restart both histories, as the blur stage does after a reset.
            std::lock_guard<std::mutex> lock(engine->depth.published.mutex);
            engine->depth.published.dispHistoryIndex = -3;
            engine->depth.published.maskHistoryIndex = -3;
        }
        // From the third pass on the disparity is smoothed too.
        for (int pass = 1; pass <= 4; pass++) {
            SCOPED_TRACE(testing::Message() << (gpu ? "GPU" : "CPU") << " pass " << pass);
            expectSceneSeparated(frames);
        }
    }
    EXPECT_FALSE(engine->depth.rectMapsBuilt);
    EXPECT_FALSE(engine->depth.dispMapBuilt);

    auto levelGrid = [&] {
        std::lock_guard<std::mutex> lock(engine->depth.published.mutex);
        return cv::Mat(kH / 8, kW / 8, CV_8UC1, engine->depth.published.grid.data()).clone();
    };
    // The level grid follows: full inside the subject, lowest far from it.
    const cv::Mat grid = levelGrid();
    EXPECT_EQ(255, grid.at<unsigned char>(kNearObject.y / 8 + 12, kNearObject.x / 8 + 15));
    EXPECT_EQ(1, grid.at<unsigned char>(kH / 8 - 3, kW / 8 - 3));

    // A focus wholly outside the map: its centre goes to the nearest corner,
    // the frame's bottom right, where only four neighbours are inside. The
    // level comes from the background, so the whole frame turns sharp; the
    // blur stage has not taken the last mask, so this one is not published,
    // but the level grid is rebuilt.
    const cv::Mat unconsumed = publishedMask();
    setFocus(-50, 300, 10, 10);
    runPass(frames);
    EXPECT_NEAR(kFarDisparity, engine->depth.focusDisparity.load(), 1.0);
    EXPECT_TRUE(engine->depth.busy);
    EXPECT_EQ(0, cv::norm(unconsumed, publishedMask(), cv::NORM_INF));
    EXPECT_LT(cv::countNonZero(grid == 255), int(grid.total()) / 4);
    EXPECT_GT(cv::countNonZero(levelGrid() == 255), int(grid.total()) * 99 / 100);

    // Focus on the background: the focus disparity follows it.
    setFocus(7, 104, 16, 16);  // centre at frame column 560, row 420
    consumeMask();
    runPass(frames);
    EXPECT_NEAR(kFarDisparity, engine->depth.focusDisparity.load(), 1.0);
    EXPECT_FALSE(engine->depth.busy);
}

TEST_F(DepthPassEngine, CalibratedPassRectifiesAndCarriesTheMapBack)
{
    // Two ideal cameras side by side: rectification and its reverse leave
    // the scene where it is.
    const auto calibration = camera_scene::ideal_stereo_pair(cv::Size(kW, kH), 500.0, 10.0);
    const std::vector<uint8_t> record = camera_scene::build_otp_calib_record(calibration);
    engine->initCalibBuffer(record.data(), int(record.size()));
    const int info[8] = {kW, kH, kW, kH, kW, kH, kW, kH};
    std::copy(info, info + 8, engine->settings.cameraImageInfo);

    const FramePair frames = renderFrames(kNearObject, kNearShift, kFarShift);
    for (int pass = 1; pass <= 3; pass++) {
        SCOPED_TRACE(pass);
        expectSceneSeparated(frames);
        EXPECT_TRUE(engine->depth.rectMapsBuilt);
        EXPECT_TRUE(engine->depth.dispMapBuilt);
    }
}

TEST_F(DepthPassEngine, MaskHistoryMovesWithTheCameraMotion)
{
    const FramePair frames = renderFrames(kNearObject, kNearShift, kFarShift);
    setFocus(44, 40, 20, 20);
    const int W = 128, H = 128, length = 4;
    auto slotAt = [&](const std::vector<unsigned char>& history, int x, int y, int slot) {
        return history[(size_t(std::clamp(y, 0, H - 1)) * W + std::clamp(x, 0, W - 1)) * length + slot];
    };
    const struct {
        int dx, dy;  // blur-map pixels
        int newSlot;
        bool wholeMap;
    } passes[] = {
        {10, -5, 2, false},  // the history, just refilled, moves too
        {0, 0, 3, false},
        {0, 0, 0, false},
        {-7, 12, 1, false},  // the first pass that keeps older masks
        {200, 0, 2, true},   // nothing of the old history is left: refilled
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(testing::Message() << "motion " << p.dx << ", " << p.dy);
        {
            // Third-size pixels, as motion tracking publishes them.
            std::lock_guard<std::mutex> lock(engine->motion.toDepthFrame.mutex);
            engine->motion.toDepthFrame.sumX = float(p.dx) * float(engine->geometry.thirdWidth) / W;
            engine->motion.toDepthFrame.sumY = float(p.dy) * float(engine->geometry.thirdHeight) / H;
        }
        const std::vector<unsigned char> before = engine->depth.maskHistory;
        consumeMask();
        runPass(frames);
        const std::vector<unsigned char>& after = engine->depth.maskHistory;
        const bool refilled = &p - passes < 3 || p.wholeMap;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                for (int slot = 0; slot < length; slot++) {
                    if (slot == p.newSlot)
                        continue;
                    const int expected = p.wholeMap ? slotAt(after, x, y, p.newSlot)
                                         : refilled ? slotAt(after, x - p.dx, y - p.dy, p.newSlot)
                                                    : slotAt(before, x - p.dx, y - p.dy, slot);
                    ASSERT_EQ(expected, slotAt(after, x, y, slot)) << "at " << x << "," << y << " slot " << slot;
                }
    }
}

TEST_F(DepthPassEngine, PacingSlicesFollowTheMotionAndTheClock)
{
    const FramePair frames = renderFrames(kNearObject, kNearShift, kFarShift);
    const struct {
        const char* what;
        long long clockStepMicros;  // the pass's own duration
        float shiftX;
        int motionAfter;  // slices before fast motion shows; -1: never
        int slices;
    } cases[] = {
        {"1 ms short of 300 ms", 299000, 0, -1, 1},
        {"1 ms over 300 ms", 301000, 0, -1, 0},
        {"200 ms left of 300 ms", 100000, 0, -1, 7},
        {"moderate motion: 200 ms", 0, 10, -1, 7},
        {"motion above 12 ends the first slice", 0, 13, -1, 1},
        {"fast motion: 130 ms, ended at once", 0, 30, -1, 1},
        {"motion appearing during the wait", 0, 0, 2, 2},
    };
    // The depth thread's pacing slices cost nothing and are counted; after
    // motionAfter of them the blur stage is made to report fast motion.
    std::atomic<int> pacingSlices{0}, motionAfterSlices{-1};
    StereoEngine* const paced = engine;
    clock->onSleep([&pacingSlices, &motionAfterSlices, paced](size_t, unsigned micros) {
        if (micros != 30000 || ++pacingSlices != motionAfterSlices)
            return;
        std::lock_guard<std::mutex> lock(paced->depth.published.mutex);
        paced->depth.published.shiftY = 20.0f;
    });
    waitForGpuSetup();
    clock->follow(engine->depthThread);
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> lock(engine->depth.published.mutex);
            engine->depth.published.shiftX = c.shiftX;
            engine->depth.published.shiftY = 0;
        }
        clock->setWorkPerReadingUs(c.clockStepMicros);
        pacingSlices = 0;
        motionAfterSlices = c.motionAfter;
        runPass(frames);
        EXPECT_EQ(c.slices, pacingSlices) << c.what;
    }
}

}  // namespace
