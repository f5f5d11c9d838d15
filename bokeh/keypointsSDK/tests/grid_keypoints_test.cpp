/*
 * Checks the grid keypoint detector on hand-built images and textured noise scenes, with cv::FAST
 * as the reference (non-max suppression, 9/16 pattern). The cell visiting order and the
 * threshold-step rule are tested on their own first. detect_keypoints_in_grids is then tested for:
 * refusing empty and tiny inputs, returning corners at image coordinates grouped by cell, matching
 * plain FAST when one cell already meets its target, pulling a crowded scene down towards its
 * per-cell share, and giving the same corners for grey, three-channel and 16-bit copies.
 */
#include "grid_keypoints.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "keypoints_sdk.h"
#include "textured_noise.h"

namespace {

using twinbokeh_test::textured_noise;

// Keeps only positions, so comparisons ignore response, size and angle but still check order.
std::vector<cv::Point2f> positions(const std::vector<cv::KeyPoint>& kps)
{
    std::vector<cv::Point2f> pts;
    cv::KeyPoint::convert(kps, pts);
    return pts;
}

// Every grid up to 9 x 9 must be covered exactly once, and each step may move at most one row and
// one column, so diagonal steps count as adjacent.
TEST(ZigzagCellOrder, VisitsEveryCellOnceEachNextToTheLast)
{
    for (int rows = 1; rows <= 9; ++rows) {
        for (int cols = 1; cols <= 9; ++cols) {
            SCOPED_TRACE(testing::Message() << rows << " x " << cols);
            const std::vector<GridCell> order = zigzag_cell_order(rows, cols);
            ASSERT_EQ(order.size(), static_cast<size_t>(rows * cols));
            std::vector<int> visits(rows * cols, 0);
            for (size_t k = 0; k < order.size(); ++k) {
                const GridCell& cell = order[k];
                ASSERT_TRUE(cell.row >= 0 && cell.row < rows && cell.col >= 0 && cell.col < cols);
                // Counts are kept row-major; a repeated cell leaves a 2 and a skipped one a 0,
                // which the all_of check below catches.
                ++visits[cell.row * cols + cell.col];
                if (k > 0) {
                    EXPECT_LE(std::abs(cell.row - order[k - 1].row), 1);
                    EXPECT_LE(std::abs(cell.col - order[k - 1].col), 1);
                }
            }
            EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](int v) { return v == 1; }));
        }
    }
}

TEST(ZigzagCellOrder, RunsAlongTheAntiDiagonalsFromTheTopLeft)
{
    const std::vector<GridCell> order = zigzag_cell_order(8, 8);
    // These are the anti-diagonals with row + col of 0, 1, 2 and 3, alternating direction: (0,1)
    // to (1,0) goes down, (2,0) to (0,2) goes up, (0,3) to (3,0) goes down again.
    const GridCell start[] = {{0, 0}, {0, 1}, {1, 0}, {2, 0}, {1, 1},
                              {0, 2}, {0, 3}, {1, 2}, {2, 1}, {3, 0}};
    for (size_t k = 0; k < std::size(start); ++k) {
        EXPECT_EQ(order[k].row, start[k].row) << k;
        EXPECT_EQ(order[k].col, start[k].col) << k;
    }
    EXPECT_EQ(order.back().row, 7);
    EXPECT_EQ(order.back().col, 7);
}

TEST(FastThresholdStep, FollowsTheShareOfTheTarget)
{
    const struct {
        int count, target, threshold, step;
    } cases[] = {
        {3, 120, 5, -3},    // too few: 0.8 * 5 * (3 / 12 - 1)
        {0, 18, 40, -32},   // none at all, a tenth of the target is 1
        {10, 120, 5, 0},    // too few, but the step truncates to 0
        {11, 120, 5, 0},    // 12.1 is not below 12
        {132, 120, 40, 0},  // exactly 10 % too many is not too many
        {133, 120, 40, 3},  // 0.8 * 40 * (133 / 120 - 1)
        {300, 18, 5, 62},   // 0.8 * 5 * (300 / 18 - 1)
        {0, 9, 40, 0},      // a tenth of 9 is 0: never too few
        {50, 0, 5, 0},      // a cell too small for any target
    };
    // Taken together, the cases pin the rule: below a tenth of the target (integer division) the
    // step is negative, above 110 % it is positive and between them zero, truncated towards zero,
    // and a zero target gives zero.
    for (const auto& c : cases)
        EXPECT_EQ(fast_threshold_step(c.count, c.target, c.threshold), c.step)
            << c.count << " of " << c.target << " at " << c.threshold;
}

TEST(DetectFastCorners, ClampsThresholdsToTheByteRange)
{
    const cv::Mat scene = textured_noise(cv::Size(160, 120), 4);
    const struct {
        int threshold, clamped;
    } cases[] = {{300, 255}, {256, 255}, {-20, 0}, {40, 40}};
    // Each out-of-range threshold must give exactly the corners cv::FAST finds at the clamped
    // value, in the same order.
    for (const auto& c : cases) {
        std::vector<cv::KeyPoint> ours, reference;
        detect_fast_corners(scene, ours, c.threshold);
        cv::FAST(scene, reference, c.clamped, true, cv::FastFeatureDetector::TYPE_9_16);
        EXPECT_EQ(positions(ours), positions(reference)) << c.threshold;
    }
}

TEST(DetectKeypointsInGrids, SixteenPixelImageHasNone)
{
    const cv::Mat tiny = textured_noise(cv::Size(16, 16), 2);
    // The list is pre-filled so the test shows the output is cleared when -1 is returned.
    std::vector<cv::KeyPoint> kps(3);
    EXPECT_EQ(detect_keypoints_in_grids(tiny, kps, 8, 8, 0.01f, "FAST"), -1);
    EXPECT_TRUE(kps.empty());
}

TEST(DetectKeypointsInGrids, EmptyImageHasNone)
{
    std::vector<cv::KeyPoint> kps(2);
    EXPECT_EQ(detect_keypoints_in_grids(cv::Mat(), kps, 8, 8, 0.01f, "FAST"), -1);
    EXPECT_TRUE(kps.empty());
}

TEST(DetectKeypointsInGrids, CornersLandAtTheirImagePositionsInCellOrder)
{
    // Single bright pixels are corners at any threshold; cells are 40 x 30.
    const cv::Point dots[] = {{300, 20}, {42, 34}, {60, 70}, {70, 65}, {10, 200}, {205, 100}};
    cv::Mat img(240, 320, CV_8U, cv::Scalar(0));
    for (const cv::Point& dot : dots)
        img.at<uchar>(dot) = 255;

    // The expected order is by row-major cell index, then y, then x: (300,20) is cell 7, (42,34)
    // cell 9, (70,65) and (60,70) both cell 17 with the smaller y first, (205,100) cell 29 and
    // (10,200) cell 48.
    std::vector<cv::Point2f> expected(std::begin(dots), std::end(dots));
    std::sort(expected.begin(), expected.end(), [](const cv::Point2f& a, const cv::Point2f& b) {
        const int cellA = static_cast<int>(a.y) / 30 * 8 + static_cast<int>(a.x) / 40;
        const int cellB = static_cast<int>(b.y) / 30 * 8 + static_cast<int>(b.x) / 40;
        return cellA != cellB ? cellA < cellB : (a.y != b.y ? a.y < b.y : a.x < b.x);
    });

    std::vector<cv::KeyPoint> kps;
    ASSERT_EQ(detect_keypoints_in_grids(img, kps, 8, 8, 0.01f, "FAST"),
              static_cast<int>(std::size(dots)));
    EXPECT_EQ(positions(kps), expected);
}

TEST(DetectKeypointsInGrids, OneCellOnTargetIsPlainFast)
{
    const cv::Mat scene = textured_noise(cv::Size(200, 150), 9);
    std::vector<cv::KeyPoint> reference;
    cv::FAST(scene, reference, 5, true, cv::FastFeatureDetector::TYPE_9_16);
    ASSERT_GT(reference.size(), 100u);
    // A target equal to what threshold 5 finds leaves the threshold alone.
    const float ratio = (static_cast<float>(reference.size()) + 0.5f) / (200.0f * 150.0f);

    // The extra half makes area times ratio about n + 0.5, so a truncated target comes out as n
    // rather than n - 1 after float rounding.
    std::vector<cv::KeyPoint> kps;
    EXPECT_EQ(detect_keypoints_in_grids(scene, kps, 1, 1, ratio, "FAST"),
              static_cast<int>(reference.size()));
    EXPECT_EQ(positions(kps), positions(reference));
}

TEST(DetectKeypointsInGrids, AdaptsTowardsEachCellsShare)
{
    const cv::Mat scene = textured_noise(cv::Size(400, 300), 6);
    std::vector<cv::KeyPoint> atFirstThreshold;
    detect_fast_corners(scene, atFirstThreshold, 5);
    // Cells of 400 / 8 = 50 by 300 / 8 = 37 (truncated) hold int(1850 * 0.01) = 18 each, so 64
    // cells give a target of 1152.
    const int target = 64 * static_cast<int>(37 * 50 * 0.01f);

    std::vector<cv::KeyPoint> kps;
    const int count = detect_keypoints_in_grids(scene, kps, 8, 8, 0.01f, "FAST");
    // Threshold 5 must find over 3456 corners so the thresholds really have to rise; the final
    // count must land between 288 and 1728.
    EXPECT_GT(static_cast<int>(atFirstThreshold.size()), 3 * target);
    EXPECT_GE(count, target / 4);
    EXPECT_LE(count, target * 3 / 2);
    for (const cv::KeyPoint& kp : kps) {
        ASSERT_TRUE(kp.pt.x >= 0 && kp.pt.x < scene.cols && kp.pt.y >= 0 && kp.pt.y < scene.rows);
    }
}

TEST(DetectKeypointsInGrids, ConvertsColourAndDeepImagesToGrey)
{
    const cv::Mat grey = textured_noise(cv::Size(200, 150), 12);
    cv::Mat colour, deep;
    // Three identical planes and an unscaled 16-bit copy hold the same values as the grey image.
    cv::merge(std::vector<cv::Mat>(3, grey), colour);
    grey.convertTo(deep, CV_16U);

    std::vector<cv::KeyPoint> expected;
    ASSERT_GT(detect_keypoints_in_grids(grey, expected, 4, 4, 0.01f, "FAST"), 0);
    for (const cv::Mat& img : {colour, deep}) {
        std::vector<cv::KeyPoint> kps;
        detect_keypoints_in_grids(img, kps, 4, 4, 0.01f, "FAST");
        EXPECT_EQ(positions(kps), positions(expected)) << "type " << img.type();
    }
}

}  // namespace
