/*
 * Tests the row-windowed descriptor matcher and the match_keypoints pipeline around it. Synthetic
 * descriptors of zeros with whole bytes flipped make every distance known, and a helper runs
 * scanline_matching on a 240-row image with offset bounds of -100..100 and an empty matcher
 * pointer. The cases pin the byte-counting distance, the 0.8 ratio test, mutual best matches, the
 * inclusive window and appending to the output. match_keypoints is checked for refusing mismatched
 * sizes, unusable channel counts and empty lists without touching its inputs, and for recovering a
 * known shift between two crops.
 */
#include <algorithm>
#include <cfloat>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "brief_descriptor.h"
#include "keypoints_sdk.h"
#include "textured_noise.h"

namespace {

using twinbokeh_test::textured_noise;

// This is the image height passed to scanline_matching; every keypoint here lies above row 240.
constexpr int kRows = 240;

std::vector<cv::KeyPoint> keypoints_at(const std::vector<cv::Point2f>& pts)
{
    std::vector<cv::KeyPoint> kps;
    cv::KeyPoint::convert(pts, kps);
    return kps;
}

// count descriptors of zeros, row k then flipped in its first flips[k] bytes by mask.
cv::Mat descriptors(const std::vector<int>& flips, uchar mask = 0xFF)
{
    // Example: descriptors({3, 0}) gives row 0 with bytes 0..2 set to 0xFF and row 1 all zero;
    // with mask 0x01 each flipped byte differs by one bit.
    cv::Mat desc = cv::Mat::zeros(static_cast<int>(flips.size()), kBriefBytes, CV_8U);
    for (size_t k = 0; k < flips.size(); ++k)
        for (int b = 0; b < flips[k]; ++b)
            desc.at<uchar>(static_cast<int>(k), b) ^= mask;
    return desc;
}

std::vector<cv::DMatch> match(const std::vector<cv::Point2f>& pts1, const cv::Mat& desc1,
                              const std::vector<cv::Point2f>& pts2, const cv::Mat& desc2)
{
    cv::Ptr<cv::DescriptorMatcher> unused;
    std::vector<cv::DMatch> matches;
    scanline_matching(unused, keypoints_at(pts1), keypoints_at(pts2), desc1, desc2, matches, kRows,
                      -100, 100, -100, 100);
    return matches;
}

TEST(ScanlineMatching, DistanceCountsDifferingBytesNotBits)
{
    // Candidate A differs in all bits of 3 bytes, B in one bit of each of 5.
    cv::Mat desc2 = descriptors({3, 0});
    // A differs from the zero query by 24 bits in 3 bytes, B by 5 bits in 5 bytes; counting bits
    // would pick B, counting bytes picks A, and 3 < 0.8 * 5 also passes the ratio test.
    descriptors({5}, 0x01).copyTo(desc2.row(1));
    const std::vector<cv::DMatch> matches =
        match({{50, 50}}, descriptors({0}), {{52, 50}, {48, 51}}, desc2);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].queryIdx, 0);
    EXPECT_EQ(matches[0].trainIdx, 0);
    EXPECT_EQ(matches[0].imgIdx, -1);
    // imgIdx and distance keep cv::DMatch's defaults of -1 and FLT_MAX, so the stored match
    // carries no distance.
    EXPECT_EQ(matches[0].distance, FLT_MAX);
}

TEST(ScanlineMatching, BestMustBeatTheSecondByTheRatio)
{
    const struct {
        int best, second;
        bool matched;
    } cases[] = {
        {10, 12, false},  // 10 < 9.6 fails
        {9, 12, true},
        {0, 0, false},  // a tie is never distinctive
        {0, 1, true},
        {2, 32, true},
    };
    // Both candidates lie beside the query, so only the ratio decides: the best passes only when
    // strictly below 0.8 times the second, which is why equal distances fail.
    for (const auto& c : cases) {
        const std::vector<cv::DMatch> matches = match(
            {{50, 50}}, descriptors({0}), {{50, 49}, {51, 50}}, descriptors({c.best, c.second}));
        EXPECT_EQ(matches.size(), c.matched ? 1u : 0u) << c.best << " vs " << c.second;
        if (c.matched && !matches.empty()) {
            EXPECT_EQ(matches[0].trainIdx, 0);
        }
    }
}

TEST(ScanlineMatching, KeepsOnlyMutualBestMatches)
{
    // l's best is b, but b's best is l2: only l2 gets b.
    const std::vector<cv::DMatch> matches =
        match({{30, 10}, {35, 12}}, descriptors({5, 1}), {{32, 11}}, descriptors({0}));
    // Seen from the right point, distances 5 and 1 pass the ratio test (1 < 4), so it pairs with
    // the second left point alone, although both left points choose it.
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].queryIdx, 1);
    EXPECT_EQ(matches[0].trainIdx, 0);
}

TEST(ScanlineMatching, ComparesOnlyWithinTheRowWindowAndColumnBound)
{
    const struct {
        cv::Point2f candidate;
        bool considered;
    } cases[] = {
        {{100, 110}, true},  // last row of the window, nothing on the row after it
        {{100, 111}, false},
        {{100, 0}, true},  // the window starts at row 0, not at -90
        {{200, 50}, true},
        {{0, 50}, true},
        {{201, 50}, false},
        {{-1, 50}, false},
    };
    // Around the query at (100, 10) the accepted columns run 0..200 and the rows 0..110, so both
    // ±100 offsets are inclusive.
    for (const auto& c : cases) {
        // A far keypoint with another look keeps the row table busy.
        const std::vector<cv::DMatch> matches =
            match({{100, 10}}, descriptors({0}), {c.candidate, {100, 200}}, descriptors({0, 32}));
        EXPECT_EQ(matches.size(), c.considered ? 1u : 0u)
            << "(" << c.candidate.x << ", " << c.candidate.y << ")";
    }
}

TEST(ScanlineMatching, AppendsAndIgnoresEmptyLists)
{
    cv::Ptr<cv::DescriptorMatcher> unused;
    std::vector<cv::DMatch> matches{cv::DMatch(7, 8, 1.0f)};
    scanline_matching(unused, keypoints_at({{10, 10}}), keypoints_at({{10, 10}}), descriptors({0}),
                      descriptors({0}), matches, kRows, -100, 100, -100, 100);
    // New matches are appended after the existing one, which stays first.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].queryIdx, 7);

    // An empty keypoint list on either side, with an empty descriptor Mat, adds no match.
    scanline_matching(unused, keypoints_at({{10, 10}}), {}, descriptors({0}), cv::Mat(), matches,
                      kRows, -100, 100, -100, 100);
    scanline_matching(unused, {}, keypoints_at({{10, 10}}), cv::Mat(), descriptors({0}), matches,
                      kRows, -100, 100, -100, 100);
    EXPECT_EQ(matches.size(), 2u);
}

TEST(MatchKeypoints, RefusesImagesOfDifferentSizes)
{
    const cv::Mat first = textured_noise(cv::Size(200, 150), 1);
    // The transpose is 150 x 200: same area, different size. The call must fail with the lists and
    // matches left as they were.
    const cv::Mat second = first.t();
    std::vector<cv::KeyPoint> kps1 = keypoints_at({{100, 80}, {60, 40}});
    std::vector<cv::KeyPoint> kps2 = kps1;
    std::vector<cv::DMatch> matches;
    EXPECT_EQ(match_keypoints(first, second, kps1, kps2, matches, -100, 100, -100, 100, "BRIEF",
                              "BruteForce-Hamming"),
              -1);
    EXPECT_EQ(kps1[0].pt, cv::Point2f(100, 80));
    EXPECT_EQ(kps2.size(), 2u);
    EXPECT_TRUE(matches.empty());
}

TEST(MatchKeypoints, RefusesPicturesItCannotDescribe)
{
    // Grey and BGR pictures become grey; two or four channels stay as they
    // are and have no descriptor.
    const cv::Mat grey = textured_noise(cv::Size(200, 150), 3);
    cv::Mat bgra, pair;
    cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
    cv::merge(std::vector<cv::Mat>{grey, grey}, pair);
    for (const cv::Mat& picture : {bgra, pair}) {
        SCOPED_TRACE(picture.channels());
        std::vector<cv::KeyPoint> kps1 = keypoints_at({{100, 80}, {60, 40}});
        std::vector<cv::KeyPoint> kps2 = kps1;
        std::vector<cv::DMatch> matches;
        testing::internal::CaptureStdout();
        int result = 0;
        EXPECT_NO_THROW(result = match_keypoints(picture, picture, kps1, kps2, matches, -100, 100, -100, 100,
                                                 "BRIEF", "BruteForce-Hamming"));
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(said, "match_keypoints: pictures must have 1 or 3 channels\n");
        EXPECT_EQ(kps1[0].pt, cv::Point2f(100, 80));
        EXPECT_TRUE(matches.empty());
    }
}

TEST(MatchKeypoints, WithoutKeypointsFindsNothing)
{
    const cv::Mat scene = textured_noise(cv::Size(200, 150), 2);
    std::vector<cv::KeyPoint> kps1, kps2 = keypoints_at({{100, 80}});
    std::vector<cv::DMatch> matches;
    // An empty first list is enough to return -1.
    EXPECT_EQ(match_keypoints(scene, scene, kps1, kps2, matches, -100, 100, -100, 100, "BRIEF",
                              "BruteForce-Hamming"),
              -1);
    EXPECT_TRUE(matches.empty());
}

TEST(MatchKeypoints, FindsAKnownDisplacement)
{
    const cv::Mat scene = textured_noise(cv::Size(420, 320), 7);
    // Point p of the first image is p + (-6, 3) in the second.
    const cv::Mat first = scene(cv::Rect(10, 5, 400, 300)).clone();
    const cv::Mat second = scene(cv::Rect(16, 2, 400, 300)).clone();
    std::vector<cv::KeyPoint> kps1, kps2;
    ASSERT_GT(detect_keypoints_in_grids(first, kps1, 8, 8, 0.01f, "FAST"), 0);
    ASSERT_GT(detect_keypoints_in_grids(second, kps2, 8, 8, 0.01f, "FAST"), 0);

    std::vector<cv::DMatch> matches;
    const int result = match_keypoints(first, second, kps1, kps2, matches, -100, 100, -100, 100,
                                       "BRIEF", "BruteForce-Hamming");
    ASSERT_EQ(result, static_cast<int>(matches.size()));
    ASSERT_GT(result, 100);

    for (const std::vector<cv::KeyPoint>* kps : {&kps1, &kps2}) {
        // match_keypoints rewrites both lists in place, sorted by y and cut to points at least
        // kBriefBorder inside the image, so match indices refer to the new lists.
        EXPECT_TRUE(std::is_sorted(kps->begin(), kps->end(), compare_keypoint_byY));
        for (const cv::KeyPoint& kp : *kps) {
            ASSERT_TRUE(kp.pt.x >= kBriefBorder && kp.pt.x < 400 - kBriefBorder &&
                        kp.pt.y >= kBriefBorder && kp.pt.y < 300 - kBriefBorder);
        }
    }

    std::vector<cv::Point2f> pts1, pts2;
    extract_matched_points(kps1, kps2, matches, pts1, pts2);
    ASSERT_EQ(pts1.size(), matches.size());
    ASSERT_EQ(pts2.size(), matches.size());
    size_t exact = 0;
    for (size_t k = 0; k < pts1.size(); ++k) {
        EXPECT_EQ(pts1[k], kps1[matches[k].queryIdx].pt);
        EXPECT_EQ(pts2[k], kps2[matches[k].trainIdx].pt);
        // The bool adds 1 for each pair displaced by exactly (-6, 3); at least 95 % of them must
        // be.
        exact += pts2[k] - pts1[k] == cv::Point2f(-6, 3);
    }
    EXPECT_GE(exact, pts1.size() * 95 / 100);
}

TEST(ExtractMatchedPoints, ReplacesTheListsOnlyWhenThereAreMatches)
{
    const std::vector<cv::KeyPoint> kps1 = keypoints_at({{1, 2}, {3, 4}});
    const std::vector<cv::KeyPoint> kps2 = keypoints_at({{5, 6}, {7, 8}, {9, 10}});
    std::vector<cv::Point2f> pts1{{-1, -1}}, pts2{{-2, -2}};

    // No matches leave the outputs untouched; any matches replace them in match order, DMatch(1,
    // 2) giving (3, 4) and (9, 10).
    extract_matched_points(kps1, kps2, {}, pts1, pts2);
    EXPECT_EQ(pts1, (std::vector<cv::Point2f>{{-1, -1}}));
    EXPECT_EQ(pts2, (std::vector<cv::Point2f>{{-2, -2}}));

    extract_matched_points(kps1, kps2, {cv::DMatch(1, 2, 0.0f), cv::DMatch(0, 0, 0.0f)}, pts1,
                           pts2);
    EXPECT_EQ(pts1, (std::vector<cv::Point2f>{{3, 4}, {1, 2}}));
    EXPECT_EQ(pts2, (std::vector<cv::Point2f>{{9, 10}, {5, 6}}));
}

}  // namespace
