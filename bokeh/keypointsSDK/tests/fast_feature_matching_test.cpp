/*
 * Tests the patch matcher from the pieces up. It checks the zero-mean SSD's brightness invariance
 * and border refusal, FindPatch's acceptance limit on hand-computed blocks and its window with and
 * without a row index, and FeatureExtract's border band, row index and neighbourhood thinning. It
 * also checks the Shi-Tomasi score on images with known gradient directions and RANSAC outlier
 * removal. End to end, an empty picture must leave the caller's lists alone and print one line,
 * and a known translation between two crops of one noise image must be recovered and reported in
 * six lines.
 */
#include "matching_utils/fast_feature_matching.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "textured_noise.h"

namespace {

using twinbokeh_test::textured_noise;
using Patch = FastFeatureMatching::Patch;

// An image of zeros with the 8 x 8 block centred at centre set to block.
cv::Mat image_with_block(cv::Size size, cv::Point centre, const cv::Mat& block)
{
    cv::Mat img(size, CV_8U, cv::Scalar(0));
    // Subtracting the half patch gives the top-left corner, so the block lands exactly where a
    // Patch centred at centre samples.
    block.copyTo(img(cv::Rect(centre - Patch::mHalfPatch, cv::Size(8, 8))));
    return img;
}

// An 8 x 8 block of zeros with a few pixels set.
cv::Mat block_with(std::initializer_list<std::pair<int, uchar>> pixels)
{
    cv::Mat block = cv::Mat::zeros(8, 8, CV_8U);
    // index is row-major: 9 is (row 1, col 1), 30 is (3, 6), 41 is (5, 1) and 50 is (6, 2).
    for (const auto& [index, value] : pixels)
        block.at<uchar>(index / 8, index % 8) = value;
    return block;
}

TEST(Patch, ZeroMeanSsdIgnoresBrightnessAndRefusesTheBorder)
{
    const cv::Mat scene = textured_noise(cv::Size(64, 48), 3);
    const Patch patch(cv::Point(20, 20), scene);
    const cv::Mat brighter = scene + 30;
    const cv::Mat other = textured_noise(cv::Size(64, 48), 4);

    EXPECT_EQ(patch.ZMSSDAtPoint(scene, {20, 20}), 0);
    // A uniform offset cancels out of the zero-mean SSD.
    EXPECT_EQ(patch.ZMSSDAtPoint(brighter, {20, 20}), 0);
    EXPECT_GT(patch.ZMSSDAtPoint(other, {20, 20}), 0);
    // Each point is one pixel past the accepted range, 4..59 in x or 4..43 in y.
    const cv::Point outside[] = {{3, 20}, {60, 20}, {20, 3}, {20, 44}};
    for (const cv::Point& q : outside)
        EXPECT_EQ(patch.ZMSSDAtPoint(scene, q), Patch::mMaxZMSSD + 1) << q;
    // The patches nearest to the border still count.
    for (const cv::Point q : {cv::Point(4, 4), cv::Point(59, 43)})
        EXPECT_EQ(Patch(q, scene).ZMSSDAtPoint(scene, q), 0) << q;
}

TEST(Patch, MatchNeedsZmssdBelowTheLimit)
{
    const cv::Size size(40, 40);
    const cv::Point centre(20, 20);
    const cv::Mat flat(size, CV_8U, cv::Scalar(0));
    const Patch patch(centre, flat);
    // Against an all-zero patch the score is sumSqB - sumB^2 / 64, truncated. For the first block,
    // 156^2 + 2 * 67^2 = 33314, minus 290^2 / 64 = 1314, gives exactly mMaxZMSSD, which is
    // rejected. For the second, 178^2 + 3 * 20^2 = 32884, minus 238^2 / 64 = 885, gives 31999,
    // which is accepted.
    const struct {
        cv::Mat block;
        int zmssd;
        bool found;
    } cases[] = {
        {block_with({{9, 156}, {30, 67}, {41, 67}}), Patch::mMaxZMSSD, false},
        {block_with({{9, 178}, {30, 20}, {41, 20}, {50, 20}}), Patch::mMaxZMSSD - 1, true},
    };
    for (const auto& c : cases) {
        const cv::Mat img = image_with_block(size, centre, c.block);
        ASSERT_EQ(patch.ZMSSDAtPoint(img, centre), c.zmssd);
        // (18, 21) is within 3 of centre on both axes (dx 2, dy 1), so the single candidate lies
        // inside the window.
        cv::Point p(18, 21);
        EXPECT_EQ(patch.FindPatch(p, img, 3, {centre}, nullptr), c.found);
        // On failure FindPatch leaves p as it was.
        EXPECT_EQ(p, c.found ? centre : cv::Point(18, 21));
    }
}

TEST(Patch, FindsTheBestCandidateWithinRange)
{
    const cv::Mat scene = textured_noise(cv::Size(120, 90), 5);
    const cv::Point truth(60, 45);
    const Patch patch(truth, scene);
    // The candidates are row-major. From (59, 44) with range 5, the points (58, 41), (60, 45) and
    // (61, 46) fall in the window, while (70, 44) is too far in x and (62, 52) too far in y; the
    // true place scores 0 and wins.
    const std::vector<cv::Point> candidates{{40, 30}, {58, 41}, {70, 44}, {60, 45}, {61, 46},
                                            {62, 52}, {30, 80}};
    // Built the same way as FeatureExtract's index: for each row, the first candidate on it or
    // below it.
    std::vector<int> rowIndex(scene.rows);
    for (int row = 0; row < scene.rows; ++row)
        rowIndex[row] = static_cast<int>(
            std::find_if(candidates.begin(), candidates.end(),
                         [&](const cv::Point& c) { return c.y >= row; }) -
            candidates.begin());

    // Both ways of finding where the scan starts must give the same results.
    const std::vector<int>* const indexes[] = {nullptr, &rowIndex};
    for (const std::vector<int>* index : indexes) {
        cv::Point p(59, 44);
        EXPECT_TRUE(patch.FindPatch(p, scene, 5, candidates, index));
        EXPECT_EQ(p, truth);

        // The true place lies 8 columns away: out of range.
        cv::Point far(52, 45);
        // With range 1 no candidate lies within a pixel of (52, 45), so the search fails and far
        // is unchanged.
        EXPECT_FALSE(patch.FindPatch(far, scene, 1, candidates, index));
        EXPECT_EQ(far, cv::Point(52, 45));
    }
}

TEST(FeatureExtract, KeepsCornersWithRoomForPatchAndGradients)
{
    cv::Mat img(480, 640, CV_8U, cv::Scalar(0));
    // Single bright pixels one step inside and one step outside the accepted band, 5..634 in x and
    // 5..474 in y, of a 640 x 480 image.
    const struct {
        cv::Point at;
        bool kept;
    } dots[] = {
        {{4, 100}, false}, {{5, 200}, true},   {{634, 300}, true}, {{635, 400}, false},
        {{300, 4}, false}, {{320, 5}, true},   {{340, 474}, true}, {{360, 475}, false},
    };
    std::vector<cv::Point> expected;
    for (const auto& dot : dots) {
        img.at<uchar>(dot.at) = 255;
        if (dot.kept)
            expected.push_back(dot.at);
    }
    // pts is compared with the expected dots in row-major order.
    std::sort(expected.begin(), expected.end(), FastFeatureMatching::CompareFeaturePoint);

    std::vector<cv::Point> pts;
    std::vector<int> rowIndex;
    EXPECT_EQ(FastFeatureMatching::FeatureExtract(img, pts, &rowIndex, 20, false),
              static_cast<int>(expected.size()));
    EXPECT_EQ(pts, expected);
    ASSERT_EQ(rowIndex.size(), 480u);
    for (int row = 0; row < 480; ++row) {
        const int first = rowIndex[row];
        // Each entry must be the first corner on its row or below: that corner is not above the
        // row, and the one before it is.
        ASSERT_TRUE(first == static_cast<int>(pts.size()) || pts[first].y >= row) << row;
        ASSERT_TRUE(first == 0 || pts[first - 1].y < row) << row;
    }
}

TEST(FeatureExtract, ScoredKeepsTheStrongestCornerOfEachNeighbourhood)
{
    const cv::Mat scene = textured_noise(cv::Size(320, 240), 6);
    // The same neighbourhood radius FeatureExtract derives: 560 / 100 + 1 = 6.
    const int radius = (320 + 240) / 100 + 1;
    std::vector<cv::Point> all, kept;
    FastFeatureMatching::FeatureExtract(scene, all, nullptr, 10, false);
    FastFeatureMatching::FeatureExtract(scene, kept, nullptr, 10, true);
    ASSERT_GT(kept.size(), 10u);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), FastFeatureMatching::CompareFeaturePoint));

    for (size_t a = 0; a < kept.size(); ++a) {
        EXPECT_GT(FastFeatureMatching::ComputeKLTScore(scene, kept[a]), 70.0f);
        for (size_t b = a + 1; b < kept.size(); ++b)
            EXPECT_GT(std::max(std::abs(kept[a].x - kept[b].x), std::abs(kept[a].y - kept[b].y)),
                      radius);
    }
    // Every strong corner left out lies near a kept one at least as strong.
    for (const cv::Point& p : all) {
        const float score = FastFeatureMatching::ComputeKLTScore(scene, p);
        if (score <= 70.0f || std::find(kept.begin(), kept.end(), p) != kept.end())
            continue;
        // Thinning claims squares strongest first, so a strong corner that was left out must lie
        // in the square of a kept corner scoring at least as much.
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const cv::Point& k) {
            return std::abs(k.x - p.x) <= radius && std::abs(k.y - p.y) <= radius &&
                   FastFeatureMatching::ComputeKLTScore(scene, k) >= score;
        })) << p;
    }
}

TEST(ComputeKLTScore, IsTheSmallerEigenvalueOfTheGradients)
{
    cv::Mat flat(40, 40, CV_8U, cv::Scalar(90));
    cv::Mat ramp(40, 40, CV_8U);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ramp.at<uchar>(y, x) = static_cast<uchar>(3 * x + 2 * y);
    // Horizontal gradient above row 20, vertical below it: a window on one side
    // sees a single direction, a window across the seam sees both.
    cv::Mat crossing(40, 40, CV_8U);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            crossing.at<uchar>(y, x) = static_cast<uchar>(y < 20 ? 3 * x : 2 * y);

    // A flat image has zero gradients and scores exactly 0.
    EXPECT_EQ(FastFeatureMatching::ComputeKLTScore(flat, {20, 20}), 0.0f);
    // On the ramp gx is 6 and gy is 4 everywhere: a = 18, b = 8, c = 12, so det is 0 and the
    // smaller eigenvalue vanishes.
    EXPECT_NEAR(FastFeatureMatching::ComputeKLTScore(ramp, {20, 10}), 0.0f, 1e-3f);
    // Centre row 26 reads rows 21..30, all below the seam, where only vertical gradient exists;
    // centre row 12 reads rows 7..16, where only horizontal gradient exists. Centre row 20 spans
    // both and must score above 1.
    EXPECT_NEAR(FastFeatureMatching::ComputeKLTScore(crossing, {20, 26}), 0.0f, 1e-3f);
    EXPECT_NEAR(FastFeatureMatching::ComputeKLTScore(crossing, {20, 12}), 0.0f, 1e-3f);
    EXPECT_GT(FastFeatureMatching::ComputeKLTScore(crossing, {20, 20}), 1.0f);
}

TEST(RemoveOutliers, KeepsThePairsOfOneHomographyInOrder)
{
    std::vector<cv::Point> pts1, pts2, inliers1;
    for (int k = 0; k < 24; ++k) {
        // Multiplying by 37 and 53 modulo the ranges spreads the 24 points over a 200 x 150 area.
        const cv::Point p(10 + (k * 37) % 200, 15 + (k * 53) % 150);
        // k = 5, 11, 17 and 23 give four outliers, each displaced differently, among 20 pairs
        // shifted by (5, -3).
        const bool outlier = k % 6 == 5;
        pts1.push_back(p);
        pts2.push_back(outlier ? cv::Point(p.x + 40 - 7 * k, p.y + 3 * k) : p + cv::Point(5, -3));
        if (!outlier)
            inliers1.push_back(p);
    }
    FastFeatureMatching::RemoveOutliers(pts1, pts2);
    EXPECT_EQ(pts1, inliers1);
    ASSERT_EQ(pts2.size(), pts1.size());
    for (size_t k = 0; k < pts1.size(); ++k)
        EXPECT_EQ(pts2[k] - pts1[k], cv::Point(5, -3));

    // Three pairs are fewer than a homography needs, so both lists come back unchanged.
    std::vector<cv::Point> few1{{1, 1}, {5, 9}, {30, 2}}, few2{{4, 4}, {0, 0}, {9, 9}};
    FastFeatureMatching::RemoveOutliers(few1, few2);
    EXPECT_EQ(few1.size(), 3u);
    EXPECT_EQ(few2.size(), 3u);
}

TEST(FastFeatureMatching, EmptyPicturesMatchNothing)
{
    const cv::Mat scene = textured_noise(cv::Size(320, 240), 9);
    const struct {
        const char* name;
        cv::Mat first, second;
    } cases[] = {{"both empty", cv::Mat(), cv::Mat()}, {"first empty", cv::Mat(), scene},
                 {"second empty", scene, cv::Mat()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lists start with one pair each, so the test can see that they keep it and that the
        // return value is their existing size.
        std::vector<cv::Point> pts1{{-1, -1}}, pts2{{-2, -2}};
        testing::internal::CaptureStdout();
        int result = 0;
        EXPECT_NO_THROW(result = fast_feature_matching(c.first, c.second, cv::Mat(), cv::Mat(), cv::Mat(),
                                                       cv::Mat(), pts1, pts2));
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(said, "fast_feature_matching: empty picture\n");
        EXPECT_EQ(pts1.size(), 1u);
        EXPECT_EQ(pts2.size(), 1u);
    }
}

TEST(FastFeatureMatching, RecoversAKnownTranslationAndReportsIt)
{
    const cv::Mat scene = textured_noise(cv::Size(340, 260), 8);
    // Point p of the first image is p + (3, 2) in the second.
    const cv::Mat first = scene(cv::Rect(10, 10, 320, 240)).clone();
    // The crop origins differ by (-3, -2), so pixel (x, y) of first is (x + 3, y + 2) of second.
    const cv::Mat second = scene(cv::Rect(7, 8, 320, 240)).clone();
    std::vector<cv::Point> pts1{{-1, -1}}, pts2{{-2, -2}};

    testing::internal::CaptureStdout();
    const int result = fast_feature_matching(first, second, cv::Mat(), cv::Mat(), cv::Mat(),
                                             cv::Mat(), pts1, pts2);
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_EQ(result, static_cast<int>(pts1.size()));
    ASSERT_EQ(pts2.size(), pts1.size());
    // New pairs follow the caller's entry, which stays first.
    EXPECT_EQ(pts1[0], cv::Point(-1, -1));
    ASSERT_GT(result, 30);
    int exact = 0;
    for (size_t k = 1; k < pts1.size(); ++k)
        exact += pts2[k] - pts1[k] == cv::Point(3, 2);
    // At least 90% of the new pairs must show the exact translation.
    EXPECT_GE(exact, (result - 1) * 9 / 10);

    std::vector<std::string> seen;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        seen.push_back(line);
    // Five report lines, then the match count.
    ASSERT_EQ(seen.size(), 6u) << out;
    const struct {
        size_t line;
        const char* prefix;
        bool timed;  // milliseconds with two decimals, else a count
    } expected[] = {
        {0, "Feature extract cost ", true},   {1, "left image features ", false},
        {2, "right image features ", false},  {3, "Remove outliers cost ", true},
        {4, "Feature matching total cost ", true},
    };
    for (const auto& e : expected) {
        const std::string& text = seen[e.line];
        ASSERT_EQ(text.rfind(e.prefix, 0), 0u) << text;
        const std::string value = text.substr(std::strlen(e.prefix));
        if (e.timed) {
            // The shortest timed value is "0.00 ms", seven characters long, with the decimal point
            // six characters from the end.
            ASSERT_GE(value.size(), 7u) << text;
            EXPECT_EQ(value.substr(value.size() - 3), " ms") << text;
            EXPECT_EQ(value[value.size() - 6], '.') << text;
        } else {
            EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << text;
        }
    }
    // The last line repeats the returned count.
    EXPECT_EQ(seen[5], "Matches " + std::to_string(result));
}

}  // namespace
