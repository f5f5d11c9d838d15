/*
 * Tests the kit's C functions against OpenCV. Aligned allocation is checked first. Pyramid levels
 * are compared pixel for pixel with a cv::pyrDown chain. FAST-10 corners are checked on synthetic
 * squares, dots and textures, and against OpenCV's 9-of-16 detector. Lucas-Kanade tracking is
 * checked on images shifted by a known amount. The helpers squareImage and texture build the
 * inputs, and detect wraps the corner call and checks its count and writes. Each pyramid test
 * calls allocate, then create, then delete, in that order; the tracking test builds both pyramids
 * with an unallocated base before it tracks.
 */
#include "cvkit.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace {

using Corner = std::pair<uint32_t, uint32_t>;  // (x, y)

std::vector<Corner> detect(const cv::Mat& image, int barrier, uint32_t border,
                           uint32_t maxCorners = 1000)
{
    // One pair more than the limit is allocated, and the buffer is pre-filled with a marker value,
    // so a write past the reported corners would show.
    std::vector<uint32_t> xy(2 * maxCorners + 2, 0xDEADBEEF);
    // The count starts at a nonsense value, so the test fails if the call does not set it.
    uint32_t count = 12345;
    EXPECT_EQ(fcvCornerFast10u8(image.data, image.cols, image.rows, image.step, barrier, border,
                                xy.data(), maxCorners, &count),
              FCV_OK);
    EXPECT_LE(count, maxCorners);
    // Nothing is written past the reported corners.
    EXPECT_EQ(xy[2 * count], 0xDEADBEEF);
    std::vector<Corner> corners;
    for (uint32_t i = 0; i < count; ++i)
        corners.emplace_back(xy[2 * i], xy[2 * i + 1]);
    return corners;
}

// Dark frame with a bright square whose top-left pixel is (left, top).
cv::Mat squareImage(cv::Size size, cv::Rect square)
{
    cv::Mat image(size, CV_8UC1, cv::Scalar(20));
    image(square).setTo(220);
    return image;
}

// Matches when the corner lies within distance of (x, y) on both axes at once, which makes a
// square box rather than a circle.
bool near(const Corner& corner, int x, int y, int distance)
{
    return std::abs(int(corner.first) - x) <= distance && std::abs(int(corner.second) - y) <= distance;
}

// Smooth random texture, so that Lucas-Kanade has gradients everywhere.
cv::Mat texture(cv::Size size, uint64_t seed)
{
    cv::Mat noise(size, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    // The blur with sigma 2 removes pixel-level noise, and normalize then stretches the result
    // back to the full 0..255 range so that gradients are strong.
    cv::GaussianBlur(noise, smooth, cv::Size(0, 0), 2.0);
    cv::normalize(smooth, smooth, 0, 255, cv::NORM_MINMAX);
    return smooth;
}

TEST(CvkitMemory, AlignedBlocksAndRejectedAlignments)
{
    // An alignment of 1 must still succeed, because the allocator raises it to pointer size.
    // Filling all 1000 bytes checks that the whole block can be written.
    for (uint32_t alignment : {1u, 16u, 64u, 4096u}) {
        void* block = fcvMemAlloc(1000, alignment);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
        std::fill_n(static_cast<uint8_t*>(block), 1000, 7);
        fcvMemFree(block);
    }
    // Zero and values that are not powers of two give null; for 24, 24 & 23 is 16, which is not
    // zero.
    for (uint32_t alignment : {0u, 24u, 100u})
        EXPECT_EQ(fcvMemAlloc(1000, alignment), nullptr) << alignment;
    // Freeing null goes to std::free, which does nothing for null.
    fcvMemFree(nullptr);
}

TEST(CvkitPyramid, LevelsAreTheImageBlurredAndHalved)
{
    // The engine's form: one level, base not allocated; then deeper pyramids
    // with and without an allocated base.
    struct Case {
        uint32_t levels;
        int allocateBase;
    };
    for (const Case& c : {Case{1, 0}, Case{3, 0}, Case{3, 1}, Case{4, 1}}) {
        SCOPED_TRACE(std::to_string(c.levels) + " levels, base " + std::to_string(c.allocateBase));
        cv::Mat padded = texture({101, 77}, 3);
        // The view keeps the 101-byte row step while being 97 wide, so stride exceeds width; the
        // odd width halves to 97 >> 1 = 48.
        cv::Mat image = padded.colRange(0, 97);  // stride beyond the width
        std::vector<fcvPyramidLevel_v2> pyramid(c.levels);
        ASSERT_EQ(fcvPyramidAllocate_v2(pyramid.data(), image.cols, image.rows, image.step, 1,
                                        c.levels, c.allocateBase),
                  FCV_OK);
        for (int frame = 0; frame < 2; ++frame) {
            // A second frame through the same records follows the new image.
            cv::Mat source = frame == 0 ? image : texture({97, 77}, 4);
            ASSERT_EQ(fcvPyramidCreateu8_v2(source.data, source.cols, source.rows, source.step,
                                            c.levels, pyramid.data()),
                      FCV_OK);
            cv::Mat expected = source;
            for (uint32_t k = 0; k < c.levels; ++k) {
                const fcvPyramidLevel_v2& level = pyramid[k];
                ASSERT_EQ(level.width, uint32_t(source.cols) >> k);
                ASSERT_EQ(level.height, uint32_t(source.rows) >> k);
                if (k > 0)
                    cv::pyrDown(expected, expected, cv::Size(level.width, level.height));
                const cv::Mat actual(level.height, level.width, CV_8UC1, level.ptr, level.stride);
                EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0) << "level " << k;
            }
            if (!c.allocateBase) {
                EXPECT_EQ(pyramid[0].ptr, source.data);
            }
        }
        // Deletion starts at level 1 when the base is the caller's image; level 0 is included only
        // when the kit allocated it.
        fcvPyramidDelete_v2(pyramid.data(), c.levels, c.allocateBase ? 0 : 1);
        for (uint32_t k = c.allocateBase ? 0 : 1; k < c.levels; ++k)
            EXPECT_EQ(pyramid[k].ptr, nullptr);
    }
}

TEST(CvkitPyramid, RejectsEmptyLevelsAndForeignRecords)
{
    std::vector<fcvPyramidLevel_v2> pyramid(4);
    // With 4 levels, the 6-pixel base gives a top level of 6 >> 3 = 0 pixels, so the call is
    // refused.
    EXPECT_EQ(fcvPyramidAllocate_v2(pyramid.data(), 6, 6, 6, 1, 4, 1), FCV_BAD_ARGUMENT);
    // A stride of 8 is smaller than the 16-pixel width.
    EXPECT_EQ(fcvPyramidAllocate_v2(pyramid.data(), 16, 16, 8, 1, 2, 0), FCV_BAD_ARGUMENT);
    EXPECT_EQ(fcvPyramidAllocate_v2(nullptr, 16, 16, 16, 1, 2, 0), FCV_BAD_ARGUMENT);

    // Records made for another geometry are refused, not written through.
    ASSERT_EQ(fcvPyramidAllocate_v2(pyramid.data(), 32, 32, 32, 1, 2, 0), FCV_OK);
    cv::Mat larger = texture({64, 64}, 5);
    // The 64-wide source does not match the 32-wide records, so the call fails in its check loop
    // before level 0 is touched, and level 0's ptr stays null.
    EXPECT_EQ(fcvPyramidCreateu8_v2(larger.data, 64, 64, 64, 2, pyramid.data()), FCV_BAD_ARGUMENT);
    EXPECT_EQ(pyramid[0].ptr, nullptr);

    // Deleting from level 0 frees the kit's levels and leaves the caller's base.
    cv::Mat image = texture({32, 32}, 6);
    ASSERT_EQ(fcvPyramidCreateu8_v2(image.data, 32, 32, 32, 2, pyramid.data()), FCV_OK);
    // Level 0 is not owned, so the delete skips it and leaves it pointing at the image.
    fcvPyramidDelete_v2(pyramid.data(), 2, 0);
    EXPECT_EQ(pyramid[0].ptr, image.data);
    EXPECT_EQ(pyramid[1].ptr, nullptr);
}

TEST(CvkitFast10, SquareCornersFoundAndNothingElse)
{
    // The square covers x 30..49 and y 25..40, so its corner pixels are (30,25), (49,25), (30,40)
    // and (49,40).
    const cv::Rect square(30, 25, 20, 16);
    cv::Mat image = squareImage({80, 60}, square);
    // The barrier of 70 is well under the 200 contrast between the 220 square and the 20
    // background.
    const std::vector<Corner> corners = detect(image, 70, 10);

    const int right = square.x + square.width - 1, bottom = square.y + square.height - 1;
    const std::pair<int, int> squareCorners[] = {
        {square.x, square.y}, {right, square.y}, {square.x, bottom}, {right, bottom}};
    for (const auto& [x, y] : squareCorners)
        EXPECT_NE(std::find(corners.begin(), corners.end(), Corner(x, y)), corners.end())
            << "corner " << x << "," << y;
    // Any detection other than the four corners must lie within 2 pixels of one of them; edges and
    // flat areas must give nothing.
    for (const Corner& corner : corners) {
        const bool atSquareCorner = std::any_of(
            std::begin(squareCorners), std::end(squareCorners),
            [&](const std::pair<int, int>& c) { return near(corner, c.first, c.second, 2); });
        EXPECT_TRUE(atSquareCorner) << corner.first << "," << corner.second;
    }
    // Corners come out in row-major order, so the pairs are compared as (y, x).
    EXPECT_TRUE(std::is_sorted(corners.begin(), corners.end(), [](const Corner& a, const Corner& b) {
        return std::make_pair(a.second, a.first) < std::make_pair(b.second, b.first);
    }));

    // A contrast at or below the barrier is no corner.
    EXPECT_TRUE(detect(image, 200, 10).empty());
}

TEST(CvkitFast10, FlatAndGentleImagesGiveNoCorners)
{
    cv::Mat flat(60, 80, CV_8UC1, cv::Scalar(128));
    EXPECT_TRUE(detect(flat, 70, 10).empty());
    // The ramp rises 3 per pixel, so two points on the radius-3 circle differ by at most 18, which
    // is far under 70.
    cv::Mat ramp(60, 80, CV_8UC1);
    for (int y = 0; y < ramp.rows; ++y)
        for (int x = 0; x < ramp.cols; ++x)
            ramp.at<uint8_t>(y, x) = uint8_t(x * 3);
    EXPECT_TRUE(detect(ramp, 70, 10).empty());
}

TEST(CvkitFast10, BorderRespected)
{
    // Squares whose corners sit at different distances from the edges.
    cv::Mat image(60, 80, CV_8UC1, cv::Scalar(20));
    // This square's top-left corner at (5,5) is found only when the margin is 5 or less.
    image(cv::Rect(5, 5, 20, 20)).setTo(220);
    // This square reaches the right and bottom edges, so only its top-left corner at (60,40) can
    // lie inside any margin tested.
    image(cv::Rect(60, 40, 20, 20)).setTo(220);
    image(cv::Rect(35, 15, 10, 10)).setTo(220);
    for (uint32_t border : {0u, 3u, 10u, 16u}) {
        SCOPED_TRACE(border);
        // Mirrors the detector's rule that a border below 3 is raised to the circle radius of 3.
        const uint32_t margin = std::max(border, 3u);
        const std::vector<Corner> corners = detect(image, 70, border);
        EXPECT_FALSE(corners.empty());
        for (const Corner& corner : corners) {
            EXPECT_GE(corner.first, margin);
            EXPECT_GE(corner.second, margin);
            EXPECT_LT(corner.first, 80 - margin);
            EXPECT_LT(corner.second, 60 - margin);
        }
        const bool cornerAt5 = std::find(corners.begin(), corners.end(), Corner(5, 5)) != corners.end();
        // The borders 0, 3, 10 and 16 give margins 3, 3, 10 and 16, so (5,5) is expected for the
        // first two cases only.
        EXPECT_EQ(cornerAt5, margin <= 5);
    }
}

TEST(CvkitFast10, TenOfSixteenIsStricterThanOpenCvNineOfSixteen)
{
    cv::Mat image = texture({120, 90}, 9);
    cv::Mat blocks;
    // The thresholded copy has hard-edged blocks with sharp corners, while the smooth texture has
    // soft ones.
    cv::threshold(image, blocks, 128, 255, cv::THRESH_BINARY);
    for (cv::Mat scene : {image, blocks}) {
        std::vector<cv::KeyPoint> nineOfSixteen;
        // Non-maximum suppression is off, as in our detector, so both report every passing pixel.
        cv::FAST(scene, nineOfSixteen, 40, false, cv::FastFeatureDetector::TYPE_9_16);
        std::set<Corner> openCv;
        for (const cv::KeyPoint& k : nineOfSixteen)
            openCv.emplace(uint32_t(k.pt.x), uint32_t(k.pt.y));
        const std::vector<Corner> ours = detect(scene, 40, 3, 100000);
        EXPECT_FALSE(ours.empty());
        // Every arc of 10 contains an arc of 9, so our corners form a subset of OpenCV's; on these
        // scenes the subset must also be strictly smaller.
        EXPECT_LT(ours.size(), openCv.size());
        for (const Corner& corner : ours)
            EXPECT_TRUE(openCv.count(corner)) << corner.first << "," << corner.second;
    }
}

TEST(CvkitFast10, StopsAtTheCornerLimitKeepingRowMajorOrder)
{
    cv::Mat dots(64, 64, CV_8UC1, cv::Scalar(10));
    // Places 5 x 5 bright dots at 4, 16, 28, 40 and 52 on each axis, giving many corners spread
    // over several rows.
    for (int y = 4; y < 56; y += 12)
        for (int x = 4; x < 56; x += 12)
            dots(cv::Rect(x, y, 5, 5)).setTo(230);
    const std::vector<Corner> all = detect(dots, 70, 3);
    ASSERT_GT(all.size(), 5u);
    const std::vector<Corner> firstFive = detect(dots, 70, 3, 5);
    // With a limit of 5, the scan stops early but returns exactly the first five of the full
    // row-major list.
    EXPECT_EQ(firstFive, std::vector<Corner>(all.begin(), all.begin() + 5));
}

TEST(CvkitTrack, KnownTranslationTrackedWithStatusOne)
{
    struct Case {
        int dx, dy;
        uint32_t levels;
    };
    // The engine's one level with 11 x 11 windows and 5 iterations, and a
    // larger shift through a three-level pyramid.
    for (const Case& c : {Case{2, -1, 1}, Case{-3, 2, 1}, Case{7, -6, 3}}) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        cv::Mat large = texture({260, 200}, 11);
        const cv::Rect view(30, 30, 200, 140);
        cv::Mat previous = large(view).clone();
        // The current view is the previous view moved back by (dx, dy), so content at p in
        // previous appears at p + (dx, dy) in current.
        cv::Mat current = large(view - cv::Point(c.dx, c.dy)).clone();

        std::vector<fcvPyramidLevel_v2> prevPyramid(c.levels), curPyramid(c.levels);
        // The base is not allocated, so level 0 of each pyramid points at the test's clones, which
        // stay alive until the end of each case.
        ASSERT_EQ(fcvPyramidAllocate_v2(prevPyramid.data(), 200, 140, 200, 1, c.levels, 0), FCV_OK);
        ASSERT_EQ(fcvPyramidAllocate_v2(curPyramid.data(), 200, 140, 200, 1, c.levels, 0), FCV_OK);
        ASSERT_EQ(fcvPyramidCreateu8_v2(previous.data, 200, 140, 200, c.levels, prevPyramid.data()),
                  FCV_OK);
        ASSERT_EQ(fcvPyramidCreateu8_v2(current.data, 200, 140, 200, c.levels, curPyramid.data()),
                  FCV_OK);

        std::vector<float> points;
        // Builds a grid of 5 x 4 points, at least 40 pixels from every edge, so each window stays
        // on texture after the shift.
        for (int y = 40; y <= 100; y += 20)
            for (int x = 40; x <= 160; x += 30) {
                points.push_back(float(x));
                points.push_back(float(y));
            }
        // One point far outside the image cannot be tracked.
        points.push_back(-500.f);
        points.push_back(-500.f);
        const int count = int(points.size() / 2);
        // The outputs are pre-filled with -1 and the statuses with -1, so any entry the call
        // leaves unwritten would show.
        std::vector<float> out(points.size(), -1.f);
        std::vector<int32_t> status(count, -1);
        ASSERT_EQ(fcvTrackLKOpticalFlowu8_v2(previous.data, current.data, 200, 140, 200,
                                             prevPyramid.data(), curPyramid.data(), points.data(),
                                             out.data(), status.data(), count, 11, 11, 5, c.levels),
                  FCV_OK);
        // The loop stops one short of count to skip the final point, which lies outside the image.
        for (int i = 0; i + 1 < count; ++i) {
            EXPECT_EQ(status[i], 1) << "point " << i;
            EXPECT_NEAR(out[2 * i] - points[2 * i], c.dx, 0.1) << "point " << i;
            EXPECT_NEAR(out[2 * i + 1] - points[2 * i + 1], c.dy, 0.1) << "point " << i;
        }
        EXPECT_EQ(status[count - 1], 0);
        // A lost point's output is its input position.
        EXPECT_EQ(out[2 * (count - 1)], -500.f);

        // Deletion starts at level 1 because level 0 is the caller's image.
        fcvPyramidDelete_v2(prevPyramid.data(), c.levels, 1);
        fcvPyramidDelete_v2(curPyramid.data(), c.levels, 1);
    }
}

TEST(CvkitTrack, RejectsMissingPyramidLevels)
{
    cv::Mat image = texture({64, 64}, 13);
    float point[2] = {32, 32}, out[2];
    int32_t status = -1;
    // Two levels with null pyramids are refused before anything is written, so status keeps its
    // -1.
    EXPECT_EQ(fcvTrackLKOpticalFlowu8_v2(image.data, image.data, 64, 64, 64, nullptr, nullptr,
                                         point, out, &status, 1, 11, 11, 5, 2),
              FCV_BAD_ARGUMENT);
    EXPECT_EQ(status, -1);
    // With one level, no pyramid is needed; tracking a point into the same image leaves it at 32.
    EXPECT_EQ(fcvTrackLKOpticalFlowu8_v2(image.data, image.data, 64, 64, 64, nullptr, nullptr,
                                         point, out, &status, 1, 11, 11, 5, 1),
              FCV_OK);
    EXPECT_EQ(status, 1);
    EXPECT_NEAR(out[0], 32, 0.01);
}

}  // namespace
