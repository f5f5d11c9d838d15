// The depth pass's self-contained steps: rectangle clamping, the temporal
// filters of the disparity and the mask, the level grid, the focus level and
// the pacing target.
#include "depth_pass.h"
#include "textured_noise.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace {

TEST(ClampToMap, KeepsCornerAndFarEdgeInsideTheMap)
{
    const struct {
        int rect[4];
        int expected[4];
    } cases[] = {
        {{10, 20, 30, 40}, {10, 20, 30, 40}},
        {{-5, -9, 10, 12}, {0, 0, 10, 12}},
        {{200, 130, 5, 5}, {127, 127, 0, 0}},
        {{100, 0, 50, 200}, {100, 0, 27, 127}},
        {{0, 0, 127, 127}, {0, 0, 127, 127}},
        {{0, 0, 128, 128}, {0, 0, 127, 127}},
        {{10, 10, -3, -7}, {10, 10, 0, 0}},
        {{INT_MAX, INT_MIN, INT_MAX, INT_MAX}, {127, 0, 0, 127}},
    };
    for (const auto& c : cases) {
        int rect[4] = {c.rect[0], c.rect[1], c.rect[2], c.rect[3]};
        clampToMap(rect, 128);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(c.expected[k], rect[k]) << "case " << c.rect[0] << "," << c.rect[1] << " field " << k;
    }
}

TEST(TemporalMedian, FirstPassesRefillThenMedianOfThree)
{
    // One pixel, a history of three; the index starts at -3 and the first
    // three passes refill the history.
    const float values[] = {1, 2, 3, 9, 4, 4, 7};
    const float expected[] = {1, 2, 3, 3, 4, 4, 4};
    std::vector<float> history(3, -1.0f);
    int index = -3;
    for (size_t pass = 0; pass < std::size(values); pass++) {
        const bool refill = index < 0;
        index = (index + 1) % 3;
        float map = values[pass];
        temporalMedian(&map, history.data(), 1, 3, (3 + index) % 3, refill);
        EXPECT_EQ(expected[pass], map) << "pass " << pass;
    }
}

TEST(TemporalMedian, EveryPixelKeepsItsOwnHistory)
{
    std::vector<float> history(4 * 3);
    std::vector<float> map = {5, 6, 7, 8};
    temporalMedian(map.data(), history.data(), 4, 3, 1, true);
    map = {50, -6, 7, 0};
    temporalMedian(map.data(), history.data(), 4, 3, 2, false);
    EXPECT_EQ((std::vector<float>{5, 6, 7, 8}), map);
    map = {40, -1, 9, 3};
    temporalMedian(map.data(), history.data(), 4, 3, 0, false);
    EXPECT_EQ((std::vector<float>{40, -1, 7, 3}), map);
}

TEST(SoftMask, FullAtTheLevelFallingOffBelow)
{
    std::vector<float> lut(256);
    for (int i = 0; i < 256; i++)
        lut[i] = std::exp(-i / 20.0f);
    const struct {
        float level, value;
        int expected;
    } cases[] = {
        {100, 90, 154},   // 255 exp(-0.5)
        {100, 0, 1},      // 255 exp(-5)
        {100, 100, 255},
        {100, 99.5f, 255},  // less than one step below
        {100, 99, 242},     // 255 exp(-0.05)
        {100, 180, 255},
        {255, -1000, 0},  // beyond the table's end
        {100, NAN, 255},
    };
    for (const auto& c : cases) {
        unsigned char mask = 7;
        softMask(&c.value, &mask, 1, c.level, lut.data());
        EXPECT_EQ(c.expected, mask) << "level " << c.level << " value " << c.value;
    }
}

TEST(MaskHistoryFilter, AveragesOnlyFlickeringPixels)
{
    const struct {
        unsigned char newestFirst[4];
        int expected;
    } cases[] = {
        {{255, 0, 255, 0}, 169},    // three jumps: (153 + 0 + 38 + 0) / 1.125
        {{200, 190, 100, 95}, 200}, // one jump
        {{0, 255, 0, 0}, 67},       // two jumps: 76 / 1.125
        {{0, 200, 0, 200}, 66},     // (60 + 15) / 1.125
        {{100, 100, 100, 100}, 100},
        {{100, 171, 100, 171}, 122},  // steps of 71 count: (60 + 51 + 15 + 12) / 1.125
        {{100, 170, 100, 170}, 100},  // steps of 70 do not
    };
    for (const auto& c : cases) {
        const int got = filterMaskHistory(c.newestFirst);
        EXPECT_EQ(c.expected, got) << int(c.newestFirst[0]) << " " << int(c.newestFirst[1]) << " "
                                   << int(c.newestFirst[2]) << " " << int(c.newestFirst[3]);
    }
}

TEST(MaskHistoryShift, MovesWholeRecordsAndRepeatsTheEdges)
{
    // 4 x 3 pixels, two slots each: slot 0 = 10 y + x, slot 1 = 100 + 10 y + x.
    const int W = 4, H = 3;
    auto record = [](int x, int y) { return 10 * y + x; };
    const struct {
        int dx, dy;
    } cases[] = {{0, 0}, {1, 0}, {-2, 1}, {3, -2}, {0, 2}};
    for (const auto& c : cases) {
        std::vector<unsigned char> history(W * H * 2);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                history[(y * W + x) * 2] = static_cast<unsigned char>(record(x, y));
                history[(y * W + x) * 2 + 1] = static_cast<unsigned char>(100 + record(x, y));
            }
        shiftMaskHistory(history.data(), W, H, 2, c.dx, c.dy);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                // What lands on (x, y) came from (x - dx, y - dy), or from the
                // nearest moved pixel where nothing lands.
                const int from = record(std::clamp(x - c.dx, 0, W - 1), std::clamp(y - c.dy, 0, H - 1));
                EXPECT_EQ(from, history[(y * W + x) * 2]) << c.dx << "," << c.dy << " at " << x << "," << y;
                EXPECT_EQ(100 + from, history[(y * W + x) * 2 + 1]) << c.dx << "," << c.dy;
            }
    }
    // One case by value, so that the rule above is pinned as well.
    std::vector<unsigned char> row = {1, 2, 3, 4};
    shiftMaskHistory(row.data(), 4, 1, 1, 1, 0);
    EXPECT_EQ((std::vector<unsigned char>{1, 1, 2, 3}), row);
}

TEST(LevelGrid, RampsOverTheDilationDistance)
{
    const int W = 40, H = 30, planes = 9;
    cv::Mat eighth(H, W, CV_8UC1, cv::Scalar(128));  // 128 is not above the cut
    eighth(cv::Rect(18, 12, 4, 3)).setTo(129);
    eighth.at<unsigned char>(2, 2) = 200;  // a lone pixel near the border
    cv::Mat stack(H * planes, W, CV_8UC1, cv::Scalar(0));
    cv::Mat grid(H, W, CV_8UC1, cv::Scalar(0));
    buildLevelGrid(eighth, stack, grid);

    // The 3 x 3 ellipse is a cross: each dilation grows by one step of the
    // city-block distance.
    cv::Mat outside = eighth <= 128, distance;
    cv::distanceTransform(outside, distance, cv::DIST_L1, 3, CV_32F);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int d = int(distance.at<float>(y, x));
            const int covered = std::max(planes - d, 0);  // planes reaching the pixel
            const int expected = (covered * 255 + (planes - covered)) / planes;
            ASSERT_EQ(expected, grid.at<unsigned char>(y, x)) << "at " << x << "," << y << " distance " << d;
        }
    EXPECT_EQ(255, grid.at<unsigned char>(13, 19));
    EXPECT_EQ(1, grid.at<unsigned char>(29, 0));
    EXPECT_EQ(cv::countNonZero(eighth > 128), cv::countNonZero(stack.rowRange(0, H) == 255));
    EXPECT_EQ(0, cv::countNonZero(stack == 0)) << "every plane holds only 1 and 255";
}

TEST(Pacing, TargetFollowsTheLargerMotion)
{
    const struct {
        float x, y;
        int ms;
    } cases[] = {
        {10, 3, 200}, {3, 3, 300}, {30, 0, 130}, {0, 0, 300},   {7.99f, -7.99f, 300},
        {8, 0, 200},  {0, -8, 200}, {24.9f, 24.9f, 200}, {-25, 0, 130}, {0, 25, 130},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ms, pacingTargetMs(c.x, c.y)) << c.x << ", " << c.y;
}

// A normalised map: `far` everywhere, with rectangles of other values.
cv::Mat mapWith(float far, std::initializer_list<std::pair<cv::Rect, float>> areas)
{
    cv::Mat N(128, 128, CV_32FC1, cv::Scalar(far));
    for (const auto& [rect, value] : areas)
        N(rect).setTo(value);
    return N;
}

DepthPass focusOn(int x, int y, int w, int h)
{
    DepthPass pass;
    const int rect[4] = {x, y, w, h};
    std::copy(rect, rect + 4, pass.focus.focusRect);
    return pass;
}

TEST(FocusLevel, NearPlateauInTheFocusRectangle)
{
    // The centre third holds the plateau (200, flat: its mean); the cross
    // sample splits at the background (40); the centre is then far above it,
    // so the sample's level becomes 0.8 * 200 = 160, and L = 160 * 1.13.
    const cv::Mat N = mapWith(40, {{cv::Rect(40, 40, 48, 48), 200}});
    const float level = focusLevel(N, focusOn(48, 48, 32, 32));
    EXPECT_NEAR(160 * 1.13, level, 1e-3);
    EXPECT_GT(level, 40);
    EXPECT_LT(level, 200);
}

TEST(FocusLevel, UniformMapFallsBackToTheMeans)
{
    const struct {
        float value, level;
    } cases[] = {{100, 113}, {0, 0}, {250, 255}};  // the last is capped
    for (const auto& c : cases) {
        const cv::Mat N = mapWith(c.value, {});
        EXPECT_NEAR(c.level, focusLevel(N, focusOn(48, 48, 32, 32)), 1e-3) << c.value;
    }
}

TEST(FocusLevel, AroundAFace)
{
    // Face at 240 in a 200 surrounding that fills the region around it
    // (rows 30..80, columns 40..80); outside that region 0.
    // t1: the region, capped at the face's mean, splits 200 | 240 -> 200.
    // t2: the cross around the region splits 0 | 200, 240 -> 0, no fallback;
    //     200 - 0 > 100 -> 0.9 * 200.
    // t3: the cross around the face splits at 0 too, falls back to its mean
    //     (304000 / 4720 = 64.4); 200 - 64.4 > 100 -> 0.9 * 200.
    const cv::Mat N = mapWith(0, {{cv::Rect(40, 30, 41, 51), 200}, {cv::Rect(50, 50, 20, 20), 240}});
    DepthPass pass = focusOn(0, 0, 10, 10);
    const int face[4] = {50, 50, 20, 20};
    std::copy(face, face + 4, pass.focus.faceRectBlurMap);
    pass.focus.faceCount = 1;
    pass.focus.faceFocusOverlap = 0.5f;
    pass.faceMode = true;
    const struct {
        int faceSizeLevel;
        double factor;
    } cases[] = {{10, 1.2}, {15, 1.2}, {16, 1.19}};
    for (const auto& c : cases) {
        pass.focus.faceSizeLevel = c.faceSizeLevel;
        EXPECT_NEAR(180 * c.factor, focusLevel(N, pass), 1e-3) << c.faceSizeLevel;
    }

    // A face rectangle clamped to nothing has no mean and no cross: both
    // levels around it fall to 0, and so does the focus level.
    pass.focus.faceRectBlurMap[2] = pass.focus.faceRectBlurMap[3] = 0;
    EXPECT_EQ(0.0f, focusLevel(N, pass));
    // Likewise an empty focus rectangle on the map's edge.
    EXPECT_NEAR(0.0, focusLevel(N, focusOn(127, 127, 0, 0)), 1e-6);
}

// A pair of disparity inputs whose upper half lies `upper` columns apart and
// whose lower half `lower` (the auxiliary input shows the scene further
// left), and a mask at another scale over one half.
struct ShiftedPair {
    cv::Mat main, aux;
};

ShiftedPair shiftedPair(int upper, int lower)
{
    const cv::Mat scene = twinbokeh_test::textured_noise(cv::Size(352, 256), 7);
    ShiftedPair pair{scene(cv::Rect(32, 0, 256, 256)).clone(), cv::Mat(256, 256, CV_8UC1)};
    scene(cv::Rect(32 + upper, 0, 256, 128)).copyTo(pair.aux.rowRange(0, 128));
    scene(cv::Rect(32 + lower, 128, 256, 128)).copyTo(pair.aux.rowRange(128, 256));
    return pair;
}

cv::Mat halfMask(bool lower)
{
    cv::Mat mask = cv::Mat::zeros(64, 64, CV_8UC1);
    mask.rowRange(lower ? 32 : 0, lower ? 64 : 32).setTo(255);
    return mask;
}

TEST(KeypointDisparity, MeasuresTheRegionWithinAndFarPastTheLibrarysRange)
{
    const struct {
        int upper, lower;
    } pairs[] = {{0, 10}, {12, 24}, {30, 5}, {50, 60}};
    for (const auto& p : pairs) {
        const ShiftedPair pair = shiftedPair(p.upper, p.lower);
        for (const bool lower : {false, true}) {
            SCOPED_TRACE(testing::Message() << p.upper << "/" << p.lower << (lower ? " lower" : " upper"));
            const std::optional<float> measured = keypointDisparity(pair.main, pair.aux, halfMask(lower));
            ASSERT_TRUE(measured.has_value());
            EXPECT_NEAR(lower ? p.lower : p.upper, *measured, 1.0);
        }
    }
}

// A pair of disparity inputs showing a pattern of light and dark cells,
// `cell` pixels wide, that repeats along the rows (a checkerboard, or
// stripes across the rows), the auxiliary input `disparity` pixels further
// left, drawn four times finer and shrunk so that edges fall between pixels.
// Pixel noise of its own on each, of standard deviation `noise`.
ShiftedPair repeatingPair(double cell, double disparity, bool stripes, double phase, double noise, uint64_t seed)
{
    auto draw = [&](double shift) {
        constexpr int kFiner = 4;
        cv::Mat fine(256 * kFiner, 256 * kFiner, CV_32F);
        for (int y = 0; y < fine.rows; y++)
            for (int x = 0; x < fine.cols; x++) {
                const int across = int(std::floor(((x + 0.5) / kFiner + shift + phase) / cell));
                const int down = stripes ? 0 : int(std::floor(((y + 0.5) / kFiner + phase) / cell));
                fine.at<float>(y, x) = float(60 + 140 * ((across + down) & 1));
            }
        cv::Mat image;
        cv::resize(fine, image, cv::Size(256, 256), 0, 0, cv::INTER_AREA);
        return image;
    };
    cv::RNG rng(seed);
    ShiftedPair pair;
    for (auto [image, shift] : {std::pair{&pair.main, 0.0}, std::pair{&pair.aux, disparity}}) {
        cv::Mat grey = draw(shift), pixelNoise(grey.size(), CV_32F);
        rng.fill(pixelNoise, cv::RNG::NORMAL, 0.0, noise);
        cv::Mat(grey + pixelNoise).convertTo(*image, CV_8U);
    }
    return pair;
}

TEST(KeypointDisparity, RepeatingPatternIsNotTakenForARepeatBeyondTheRange)
{
    // Periods (two cells) from 6 to 40 pixels, among them periods near the
    // range; cases that read 18 to 48 before matches had to stand out.
    const struct {
        double cell, disparity;
        bool stripes;
        double phase, noise;
    } cases[] = {
        {3.0, 2.5, false, 0.37, 0}, {3.0, 4.0, false, 0.37, 0}, {3.0, 0.0, true, 0.0, 10},
        {6.0, 15.0, false, 0.0, 10}, {7.0, 4.0, false, 0.0, 25}, {7.0, 2.5, true, 0.37, 10},
        {7.0, 15.0, false, 0.0, 25}, {8.7, 8.0, false, 0.0, 0}, {8.7, 8.0, false, 0.37, 25},
        {8.7, 11.3, false, 0.37, 10}, {8.7, 2.5, true, 0.0, 10}, {10.0, 0.0, false, 0.37, 25},
        {10.0, 2.5, false, 0.0, 10}, {13.0, 4.0, true, 0.37, 25}, {13.0, 8.0, true, 0.0, 10},
        {13.0, 11.3, false, 0.0, 10}, {16.0, 15.0, false, 0.0, 10}, {20.0, 8.0, false, 0.37, 25},
    };
    uint64_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.stripes ? "stripes" : "checkerboard") << " of " << c.cell << " at "
                                        << c.disparity << ", phase " << c.phase << ", noise " << c.noise);
        const ShiftedPair pair = repeatingPair(c.cell, c.disparity, c.stripes, c.phase, c.noise, seed++);
        const std::optional<float> measured = keypointDisparity(pair.main, pair.aux, halfMask(false));
        if (measured)
            EXPECT_NEAR(c.disparity, *measured, 1.0);
    }
}

TEST(KeypointDisparity, RepeatingPatternBeyondTheRangeWithARepeatInsideItIsNotMeasured)
{
    // 30 pixels apart with a period of 17.4: the repeat at 12.6 fits as
    // well, and nothing tells the two apart.
    const ShiftedPair pair = repeatingPair(8.7, 30.0, false, 0.0, 0, 1);
    EXPECT_FALSE(keypointDisparity(pair.main, pair.aux, halfMask(false)).has_value());
}

TEST(KeypointDisparity, NoisyTextureFarPastTheRangeIsStillMeasured)
{
    for (const int shift : {24, 45}) {
        ShiftedPair pair = shiftedPair(shift, shift);
        cv::RNG rng(shift);
        for (cv::Mat* image : {&pair.main, &pair.aux}) {
            cv::Mat pixelNoise(image->size(), CV_16S);
            rng.fill(pixelNoise, cv::RNG::NORMAL, 0.0, 10.0);
            cv::Mat noisy;
            cv::add(*image, pixelNoise, noisy, cv::noArray(), CV_16S);
            noisy.convertTo(*image, CV_8U);
        }
        const std::optional<float> measured = keypointDisparity(pair.main, pair.aux, halfMask(true));
        ASSERT_TRUE(measured.has_value()) << shift;
        EXPECT_NEAR(shift, *measured, 1.0);
    }
}

TEST(KeypointDisparity, NothingToSayWithoutMatchesInTheRegion)
{
    const ShiftedPair pair = shiftedPair(24, 24);
    EXPECT_FALSE(keypointDisparity(pair.main, pair.aux, cv::Mat::zeros(64, 64, CV_8UC1)).has_value());
    const cv::Mat flat(256, 256, CV_8UC1, cv::Scalar(90));
    EXPECT_FALSE(keypointDisparity(flat, flat, halfMask(true)).has_value());
}

}  // namespace

