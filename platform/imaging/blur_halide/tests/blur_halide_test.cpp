/*
 * Exercises the C entry points initHalideEngine, releaseHalideEngine and blur_ds_yuv_halide on
 * frames of random noise, flat values or bands. Each test builds a Frame whose Y, interleaved UV,
 * mask and level-map buffers match the layout exactly, keeps a copy, blurs the frame in place
 * through an engine made for its size, and compares bytes or statistics with the copy. A mask byte
 * of 255 keeps a pixel sharp and 0 blurs it fully, and lower levels blur more than higher ones.
 * The last test forks while two threads blur and counts the children that fail to exit.
 */
#include "blur_halide.h"

#include "child_process.h"
#include "polling.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using EngineHandle = std::unique_ptr<void, void (*)(void*)>;

// The handle calls releaseHalideEngine when it leaves scope, also when an ASSERT ends a test
// early; a null engine from a refused size is held as well, and unique_ptr then calls no deleter.
EngineHandle makeEngine(unsigned width, unsigned height)
{
    return EngineHandle(initHalideEngine(width, height), releaseHalideEngine);
}

// A frame, its mask and its level map in buffers of exactly the size the
// layout needs, so that any read past a plane shows under the sanitizer.
struct Frame {
    int width, height;
    std::vector<uint8_t> y, uv, mask, levels;

    Frame(int w, int h) : width(w), height(h)
    {
        const int halfWidth = w / 2, halfHeight = h / 2;
        y.resize(size_t(w) * h);
        // UV rows are read with a stride of the full width but hold only halfWidth byte pairs, so
        // the last row stops after 2 * halfWidth bytes: 23 * 64 + 64 = 1536 bytes for 64x48 and 1
        // * 7 + 6 = 13 for 7x5; a frame under two rows high gets no UV buffer.
        uv.resize(halfHeight ? size_t(halfHeight - 1) * w + 2 * halfWidth : 0);
        // The mask starts at 0, so by default the whole frame is background; the level map lies on
        // a quarter-size grid (16x12 for 64x48) and starts at level 1.
        mask.assign(size_t(halfWidth) * halfHeight, 0);
        levels.assign(size_t(halfWidth / 2) * (halfHeight / 2), 1);
    }

    void fillNoise(uint64_t seed)
    {
        cv::RNG rng(seed);
        // uniform(0, 256) excludes 256, so any byte value from 0 to 255 can appear.
        for (uint8_t& value : y)
            value = uint8_t(rng.uniform(0, 256));
        for (uint8_t& value : uv)
            value = uint8_t(rng.uniform(0, 256));
    }

    int blur(void* engine, int strength = 16, int mode = 0, int rotation = 0)
    {
        // Always three layers; an empty UV buffer or level map goes in as null, which is what
        // happens to the level map of 2x2, 3x3 and 5x2 frames.
        return blur_ds_yuv_halide(engine, strength, 3, y.data(), uv.empty() ? nullptr : uv.data(),
                                  width, height, mask.data(), levels.empty() ? nullptr : levels.data(),
                                  mode, rotation, nullptr, nullptr);
    }

    // Wraps y without copying, so the Mat shows the bytes the blur wrote and must not outlive the
    // Frame.
    cv::Mat luma() const { return cv::Mat(height, width, CV_8UC1, const_cast<uint8_t*>(y.data())); }
};

double meanAbsDifference(const cv::Mat& a, const cv::Mat& b)
{
    // L1 norm over the pixel count: the mean absolute byte difference of a one-channel plane.
    return cv::norm(a, b, cv::NORM_L1) / double(a.total());
}

double stdDev(const cv::Mat& image)
{
    cv::Scalar mean, deviation;
    cv::meanStdDev(image, mean, deviation);
    return deviation[0];
}

TEST(BlurHalide, SharpMaskLeavesFrameByteIdentical)
{
    auto engine = makeEngine(64, 48);
    // Mode 9 lies outside the known modes and rotation 90 is passed to every mode, so neither an
    // unknown mode nor a turned streak may touch a fully sharp frame.
    for (int mode : {0, 1, 2, 4, 9})
        for (int strength : {1, 16, 30}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " strength " + std::to_string(strength));
            Frame frame(64, 48);
            frame.fillNoise(1);
            std::fill(frame.mask.begin(), frame.mask.end(), 255);
            const Frame original = frame;
            ASSERT_EQ(frame.blur(engine.get(), strength, mode, 90), 0);
            EXPECT_EQ(frame.y, original.y);
            EXPECT_EQ(frame.uv, original.uv);
        }
}

TEST(BlurHalide, BackgroundMaskBlursTextureAndKeepsFlatAreasFlat)
{
    auto engine = makeEngine(64, 48);
    for (int mode : {0, 1, 2, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Frame frame(64, 48);
        frame.fillNoise(2);
        const Frame original = frame;
        ASSERT_EQ(frame.blur(engine.get(), 16, mode), 0);
        // With the mask left at 0 the whole frame is background: noise at strength 16 must move
        // the average byte by more than 30 and lose over half its spread.
        EXPECT_GT(meanAbsDifference(frame.luma(), original.luma()), 30);
        EXPECT_LT(stdDev(frame.luma()), 0.5 * stdDev(original.luma()));
        EXPECT_NE(frame.uv, original.uv);

        Frame flat(64, 48);
        // A constant Y of 90 and UV pairs of 170 and 60 must come back byte for byte under every
        // kernel, so the fixed-point blend has to round a constant to itself.
        std::fill(flat.y.begin(), flat.y.end(), 90);
        for (size_t i = 0; i < flat.uv.size(); ++i)
            flat.uv[i] = i % 2 ? 60 : 170;
        const Frame flatOriginal = flat;
        ASSERT_EQ(flat.blur(engine.get(), 16, mode), 0);
        EXPECT_EQ(flat.y, flatOriginal.y);
        EXPECT_EQ(flat.uv, flatOriginal.uv);
    }
}

TEST(BlurHalide, StrengthAndLevelMapSetHowMuchIsBlurred)
{
    auto engine = makeEngine(64, 48);
    // Every byte of the level map gets one value so the whole frame blurs at that level; the noise
    // seed matches untouched's, so the deviations compare like with like.
    auto deviationAfter = [&](int strength, uint8_t level) {
        Frame frame(64, 48);
        frame.fillNoise(3);
        std::fill(frame.levels.begin(), frame.levels.end(), level);
        EXPECT_EQ(frame.blur(engine.get(), strength), 0);
        return stdDev(frame.luma());
    };
    Frame untouched(64, 48);
    untouched.fillNoise(3);
    const double original = stdDev(untouched.luma());

    // A higher strength, or a lower level at the same strength, must leave less spread, and level
    // 128 must still blur some.
    EXPECT_LT(deviationAfter(30, 1), deviationAfter(4, 1));
    EXPECT_LT(deviationAfter(16, 1), deviationAfter(16, 128));
    EXPECT_LT(deviationAfter(16, 128), original);
    // A level of 255 asks for no blur at all.
    EXPECT_EQ(deviationAfter(16, 255), original);
}

TEST(BlurHalide, HalfSharpMaskBlursOnlyTheBackgroundHalf)
{
    auto engine = makeEngine(64, 48);
    Frame frame(64, 48);
    frame.fillNoise(4);
    const int maskWidth = 32;
    for (size_t i = 0; i < frame.mask.size(); ++i)
        frame.mask[i] = int(i % maskWidth) < maskWidth / 2 ? 255 : 0;
    const Frame original = frame;
    ASSERT_EQ(frame.blur(engine.get()), 0);

    const cv::Mat blurred = frame.luma(), before = original.luma();
    EXPECT_EQ(cv::norm(blurred.colRange(0, 32), before.colRange(0, 32), cv::NORM_INF), 0);
    EXPECT_GT(meanAbsDifference(blurred.colRange(32, 64), before.colRange(32, 64)), 30);
    // UV is seen as 24 rows of 32 byte pairs with a 64-byte stride; it lies on the mask's half
    // grid, so its sharp columns are 0..15 like the mask's.
    const cv::Mat uvAfter(24, 32, CV_8UC2, frame.uv.data(), 64);
    const cv::Mat uvBefore(24, 32, CV_8UC2, const_cast<uint8_t*>(original.uv.data()), 64);
    EXPECT_EQ(cv::norm(uvAfter.colRange(0, 16), uvBefore.colRange(0, 16), cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(uvAfter.colRange(16, 32), uvBefore.colRange(16, 32), cv::NORM_INF), 0);
}

TEST(BlurHalide, StreakRunsAlongTheViewersHorizontal)
{
    // Horizontal bands: a streak along the rows barely changes them, one
    // along the columns washes them out.
    auto engine = makeEngine(64, 64);
    auto changeWithRotation = [&](int rotation) {
        Frame frame(64, 64);
        for (int y = 0; y < 64; ++y)
            std::fill_n(frame.y.begin() + y * 64, 64, (y / 8) % 2 ? 200 : 40);
        const Frame original = frame;
        EXPECT_EQ(frame.blur(engine.get(), 12, 4, rotation), 0);
        return meanAbsDifference(frame.luma(), original.luma());
    };
    EXPECT_GT(changeWithRotation(90), 3 * changeWithRotation(0));
    EXPECT_GT(changeWithRotation(270), 3 * changeWithRotation(180));
}

TEST(BlurHalide, OutOfRangeArgumentsBlurAsTheirClampedValues)
{
    // Strength clamps to 1..30, the layer count to 1..8; an unknown mode
    // blurs as a disc; a rotation other than 90, 180 or 270 counts as 0.
    const struct {
        int strength, layers, mode, rotation;
        int sameStrength, sameLayers, sameMode, sameRotation;
    } cases[] = {
        {0, 3, 0, 0, 1, 3, 0, 0},     {-5, 3, 0, 0, 1, 3, 0, 0},  {31, 3, 0, 0, 30, 3, 0, 0},
        {99, 3, 0, 0, 30, 3, 0, 0},   {16, 0, 0, 0, 16, 1, 0, 0}, {16, 9, 0, 0, 16, 8, 0, 0},
        {16, 3, 3, 0, 16, 3, 0, 0},   {16, 3, -1, 0, 16, 3, 0, 0}, {12, 3, 4, 45, 12, 3, 4, 0},
        {12, 3, 4, -90, 12, 3, 4, 0}, {12, 3, 4, 450, 12, 3, 4, 0},
    };
    auto engine = makeEngine(64, 48);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.strength) + " " + std::to_string(c.layers) + " " + std::to_string(c.mode) +
                     " " + std::to_string(c.rotation));
        Frame asked(64, 48);
        asked.fillNoise(7);
        for (size_t i = 0; i < asked.levels.size(); ++i)
            asked.levels[i] = uint8_t(1 + i % 200);
        // Copied before either blur, so both calls start from the same bytes and must give
        // byte-identical planes.
        Frame clamped = asked;
        ASSERT_EQ(blur_ds_yuv_halide(engine.get(), c.strength, c.layers, asked.y.data(), asked.uv.data(), 64, 48,
                                     asked.mask.data(), asked.levels.data(), c.mode, c.rotation, nullptr, nullptr),
                  0);
        ASSERT_EQ(blur_ds_yuv_halide(engine.get(), c.sameStrength, c.sameLayers, clamped.y.data(), clamped.uv.data(),
                                     64, 48, clamped.mask.data(), clamped.levels.data(), c.sameMode, c.sameRotation,
                                     nullptr, nullptr),
                  0);
        EXPECT_EQ(asked.y, clamped.y);
        EXPECT_EQ(asked.uv, clamped.uv);
    }
}

TEST(BlurHalide, RefusedCallsLeaveTheFrameUntouched)
{
    // A zero width or height yields no engine, and releasing a null engine must be accepted.
    EXPECT_EQ(initHalideEngine(0, 48), nullptr);
    EXPECT_EQ(initHalideEngine(64, 0), nullptr);
    releaseHalideEngine(nullptr);

    auto engine = makeEngine(64, 48);
    Frame frame(64, 48);
    frame.fillNoise(5);
    const Frame original = frame;
    // Each call here returns -1: no engine, no mask, no Y plane, or an engine made for 32x48
    // against a 64x48 frame; the checks after all four show that none wrote a byte.
    EXPECT_EQ(frame.blur(nullptr), -1);
    EXPECT_EQ(blur_ds_yuv_halide(engine.get(), 16, 3, frame.y.data(), frame.uv.data(), 64, 48,
                                 nullptr, frame.levels.data(), 0, 0, nullptr, nullptr),
              -1);
    EXPECT_EQ(blur_ds_yuv_halide(engine.get(), 16, 3, nullptr, frame.uv.data(), 64, 48,
                                 frame.mask.data(), frame.levels.data(), 0, 0, nullptr, nullptr),
              -1);
    auto otherSize = makeEngine(32, 48);
    EXPECT_EQ(frame.blur(otherSize.get()), -1);
    EXPECT_EQ(frame.y, original.y);
    EXPECT_EQ(frame.uv, original.uv);

    // A frame one pixel wide has a half width of 0, so its mask holds no bytes, and its blur is
    // refused.
    Frame sliver(1, 9);
    auto sliverEngine = makeEngine(1, 9);
    EXPECT_EQ(sliver.blur(sliverEngine.get()), -1);
}

TEST(BlurHalide, OddAndTinyFramesStayInsideTheirPlanes)
{
    struct Size {
        int width, height;
    };
    // Odd sizes drop their last row or column on the half grid (7x5 gives a 3x2 mask), and 2x2,
    // 3x3 and 5x2 have no level map at all.
    for (const Size& size : {Size{7, 5}, Size{3, 3}, Size{5, 2}, Size{2, 2}, Size{33, 17}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        auto engine = makeEngine(size.width, size.height);
        Frame frame(size.width, size.height);
        frame.fillNoise(6);
        const Frame original = frame;
        EXPECT_EQ(frame.blur(engine.get(), 30), 0);
        // Without the chroma plane only Y is touched.
        Frame lumaOnly = original;
        // No UV and no level map: Y must equal the full call's, whose level map was all 1 where it
        // existed, so a missing map blurs as level 1 and luma does not depend on the chroma plane.
        EXPECT_EQ(blur_ds_yuv_halide(engine.get(), 30, 3, lumaOnly.y.data(), nullptr, size.width,
                                     size.height, lumaOnly.mask.data(), nullptr, 0, 0, nullptr,
                                     nullptr),
                  0);
        EXPECT_EQ(lumaOnly.uv, original.uv);
        EXPECT_EQ(lumaOnly.y, frame.y);
    }
}

// A service forks while other threads of it blur: each child holds none of
// the blur's locks, so it ends with exit as any process does.
TEST(BlurHalide, AChildForkedWhileOtherThreadsBlurEndsWithExit)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "this compiler's sanitizers keep their own allocators' locks across fork, so a child can wait "
                    "at exit for one that a blurring thread held";
#endif
    // Each child only calls exit(0); at any of the 200 forks a blurring thread may be inside a
    // parallel loop.
    constexpr int kForks = 200, kBlurringThreads = 2;
    constexpr int kWidth = 320, kHeight = 240;
    std::atomic<bool> stop{false};
    std::atomic<int> blurs{0};
    std::vector<std::thread> blurring;
    for (int thread = 0; thread < kBlurringThreads; ++thread)
        blurring.emplace_back([&] {
            auto engine = makeEngine(kWidth, kHeight);
            Frame frame(kWidth, kHeight);
            frame.fillNoise(8);
            while (!stop) {
                frame.blur(engine.get());
                ++blurs;
            }
        });
    // Forking starts only after a blur has returned, so every child is a copy of a process that is
    // already blurring.
    EXPECT_TRUE(eventually([&] { return blurs > 0; }));
    int hung = 0;
    for (int fork = 0; fork < kForks; ++fork) {
        const pid_t child = start_child([] {
            // exit does not return, so the return 1 is never reached; exit runs the handlers
            // registered with atexit, the loop pool's among them once that pool has been made.
            std::exit(0);
            return 1;
        });
        // A nonzero result from wait_child_within counts as a child that did not end within 30
        // seconds.
        hung += wait_child_within(child, std::chrono::seconds(30)) != 0;
    }
    // The blurring threads are stopped and joined before the count is checked, so no thread
    // outlives the test even when it fails.
    stop = true;
    for (std::thread& thread : blurring)
        thread.join();
    EXPECT_EQ(0, hung) << "children of " << kForks << " that did not end";
}

}  // namespace
