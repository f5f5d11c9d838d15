// The uncalibrated kit's homography road: the second image alone put on its
// match's rows, its sample sizes, the horizontal shift, and its cache.
#include "rectify_kit_uncalibrated.h"

#include "log_capture.h"
#include "synthetic_stereo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using Points = std::vector<cv::Point2f>;
using twinbokeh_test::LogCapture;

// A pair of the same rows, the second image scaled a little about its centre
// and moved by a disparity of 5 to 40 pixels.
void row_pairs(int count, uint64_t seed, Points& pts1, Points& pts2, float rowShift = 0.f)
{
    cv::RNG rng(seed);
    pts1.clear();
    pts2.clear();
    for (int k = 0; k < count; ++k) {
        const cv::Point2f p(rng.uniform(40.f, 600.f), rng.uniform(10.f, 470.f));
        pts1.push_back(p);
        pts2.emplace_back(p.x - rng.uniform(5.f, 40.f), p.y + rowShift);
    }
}

double row_error(const cv::Mat& H2, const cv::Point2f& p1, const cv::Point2f& p2)
{
    const cv::Mat x = H2 * (cv::Mat_<double>(3, 1) << p2.x, p2.y, 1);
    return std::fabs(x.at<double>(1) / x.at<double>(2) - p1.y);
}

TEST(KitHomography, SampleSizesAndTheShiftPick)
{
    const struct {
        size_t pairs;
        int sample;
    } sizes[] = {{100, 20}, {400, 20}, {419, 20}, {420, 21}, {1000, 50}};
    for (const auto& s : sizes)
        EXPECT_EQ(homography_sample_size(s.pairs), s.sample) << s.pairs;

    EXPECT_EQ(pick_horizontal_shift({1000, 40, 12, 11, 10.5}), 10.5);
    EXPECT_EQ(pick_horizontal_shift({1000, 40, 12}), 0.0);
    EXPECT_EQ(pick_horizontal_shift({1000}), 0.0);
    EXPECT_EQ(pick_horizontal_shift({1000, 998.5}), 998.5);
}

TEST(KitHomography, TooFewPairsAreRefused)
{
    Points pts1, pts2;
    row_pairs(99, 1, pts1, pts2);
    pts2.push_back({1, 1});  // one more on one side only: still 99 pairs
    for (const bool cached : {false, true}) {
        rectifyKitUncalibrated kit;
        cv::Mat H1 = cv::Mat::ones(2, 2, CV_8U), H2;
        LogCapture log;
        const int result = cached ? kit.get_transform_mat_partialcalibrated_zq_cali(pts1, pts2, 640, 480, H1, H2)
                                  : kit.get_transform_mat_partialcalibrated(pts1, pts2, 640, 480, H1, H2);
        EXPECT_EQ(-1, result);
        EXPECT_EQ(1, kit.get_error_type());
        EXPECT_EQ(H1.type(), CV_8U) << "untouched";
        EXPECT_TRUE(log.contains("rect_debug", "[ERROR]Insuffcient keypointed detected."));
    }
}

TEST(KitHomography, PairsOnTheirRowsKeepTheirRows)
{
    Points pts1, pts2;
    row_pairs(200, 2, pts1, pts2);
    rectifyKitUncalibrated kit;
    cv::Mat H1, H2;
    // A refused call before leaves nothing behind: every call sets the error type.
    Points few(pts1.begin(), pts1.begin() + 50);
    ASSERT_EQ(-1, kit.get_transform_mat_partialcalibrated(few, few, 640, 480, H1, H2));
    ASSERT_EQ(1, kit.get_error_type());
    srand48(3);
    // Every other pair lies on its row: the first sample is already perfect.
    EXPECT_EQ(1, kit.get_transform_mat_partialcalibrated(pts1, pts2, 640, 480, H1, H2));
    EXPECT_DOUBLE_EQ(kit.get_score(), 1.0);
    EXPECT_EQ(0, kit.get_error_type());
    EXPECT_EQ(cv::norm(H1, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
    for (size_t k = 0; k < pts1.size(); ++k)
        EXPECT_LT(row_error(H2, pts1[k], pts2[k]), 1e-3) << k;

    // Rows 3 pixels apart come back together the same way.
    row_pairs(200, 4, pts1, pts2, 3.f);
    srand48(3);
    EXPECT_EQ(1, kit.get_transform_mat_partialcalibrated(pts1, pts2, 640, 480, H1, H2));
    for (size_t k = 0; k < pts1.size(); ++k)
        EXPECT_LT(row_error(H2, pts1[k], pts2[k]), 1e-3) << k;

    // Only pairs within a pixel of their row choose the shift: disparities
    // falling from 40 to 20 on their rows, then 5 and 4 a row and a half off.
    pts1.clear();
    pts2.clear();
    cv::RNG rng(5);
    for (int k = 0; k < 150; ++k) {
        const cv::Point2f p(rng.uniform(60.f, 600.f), rng.uniform(10.f, 470.f));
        pts1.push_back(p);
        pts2.emplace_back(p.x - (40.f - k * 20.f / 149), p.y);
    }
    for (const float disparity : {5.f, 4.f}) {
        pts1.emplace_back(300.f, 200.f);
        pts2.emplace_back(300.f - disparity, 201.5f);
    }
    srand48(3);
    EXPECT_EQ(1, kit.get_transform_mat_partialcalibrated(pts1, pts2, 640, 480, H1, H2));
    const cv::Mat last = H2 * (cv::Mat_<double>(3, 1) << pts2[149].x, pts2[149].y, 1);
    EXPECT_NEAR(last.at<double>(0) / last.at<double>(2), pts1[149].x, 0.5);
}

TEST(KitHomography, NoModelAtAllIsAFailure)
{
    // Rows scattered over a billion pixels: no sample puts any other pair
    // on its row.
    Points pts1, pts2;
    cv::RNG rng(7);
    for (int k = 0; k < 120; ++k) {
        pts1.emplace_back(rng.uniform(0.f, 640.f), rng.uniform(0.f, 1e9f));
        pts2.emplace_back(rng.uniform(0.f, 640.f), rng.uniform(0.f, 480.f));
    }
    rectifyKitUncalibrated kit;
    cv::Mat H1, H2;
    srand48(8);
    EXPECT_EQ(-1, kit.get_transform_mat_partialcalibrated(pts1, pts2, 640, 480, H1, H2));
    EXPECT_EQ(2, kit.get_error_type());
    EXPECT_EQ(cv::norm(H2, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);

    // Poor but present: of 200 pairs, those not on their rows are 6 rows
    // apart. A score below 0.6 is reported and the caller decides.
    const struct {
        int onRows;
        bool poor;
    } mixes[] = {{100, true}, {125, false}};
    for (const auto& mix : mixes) {
        SCOPED_TRACE(mix.onRows);
        Points off1, off2;
        row_pairs(mix.onRows, 9, pts1, pts2);
        row_pairs(200 - mix.onRows, 10, off1, off2, 6.f);
        pts1.insert(pts1.end(), off1.begin(), off1.end());
        pts2.insert(pts2.end(), off2.begin(), off2.end());
        srand48(8);
        EXPECT_EQ(1, kit.get_transform_mat_partialcalibrated(pts1, pts2, 640, 480, H1, H2));
        EXPECT_EQ(mix.poor, kit.get_score() < 0.6) << kit.get_score();
        EXPECT_EQ(mix.poor ? 2 : 0, kit.get_error_type());
    }
}

TEST(KitHomography, CopiesOfFourPairsGiveNoModelAndStoreNothing)
{
    // Four distinct pairs cannot fix the five unknowns of a row homography:
    // every sample solves to entries that are not numbers.
    Points four1, four2;
    row_pairs(4, 16, four1, four2, 3.f);
    Points pts1, pts2;
    for (int k = 0; k < 30; ++k) {
        pts1.insert(pts1.end(), four1.begin(), four1.end());
        pts2.insert(pts2.end(), four2.begin(), four2.end());
    }
    rectifyKitUncalibrated kit;
    cv::Mat H1, H2;
    srand48(17);
    EXPECT_EQ(-1, kit.get_transform_mat_partialcalibrated(pts1, pts2, 640, 480, H1, H2));
    EXPECT_EQ(2, kit.get_error_type());
    EXPECT_EQ(cv::norm(H2, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);

    auto record = std::make_unique<ZqCalibParas>();
    record->version[0] = '\0';
    record->count = 0;
    rectifyKitUncalibrated cached(record.get());
    srand48(17);
    EXPECT_EQ(-1, cached.get_transform_mat_partialcalibrated_zq_cali(pts1, pts2, 640, 480, H1, H2));
    EXPECT_EQ(2, cached.get_error_type());
    EXPECT_EQ(cv::norm(H2, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
    EXPECT_STREQ(record->version, "");
    EXPECT_EQ(record->count, 0);
}

TEST(KitHomography, CachedEstimate)
{
    Points pts1, pts2;
    row_pairs(300, 11, pts1, pts2, 2.5f);
    auto record = std::make_unique<ZqCalibParas>();
    record->version[0] = '\0';
    cv::Mat H1, H2;
    {
        rectifyKitUncalibrated kit(record.get());
        LogCapture log;
        srand48(12);
        EXPECT_EQ(0, kit.get_transform_mat_partialcalibrated_zq_cali(pts1, pts2, 640, 480, H1, H2));
        EXPECT_TRUE(log.mentions("rect_debug", "[Rectification] Use New paras (#inliers = 100.00%)."));
        EXPECT_STREQ(record->version, "v0.3");
        EXPECT_EQ(record->count, 300);
    }
    const cv::Mat stored = H2.clone();
    {
        // A loaded H that keeps 95% of new pairs on their rows is used at once.
        Points new1, new2;
        row_pairs(200, 13, new1, new2, 2.5f);
        for (int k = 0; k < 10; ++k)
            new2[k].y += 30;
        rectifyKitUncalibrated kit(record.get());
        LogCapture log;
        EXPECT_EQ(0, kit.get_transform_mat_partialcalibrated_zq_cali(new1, new2, 640, 480, H1, H2));
        EXPECT_TRUE(log.mentions("rect_debug", "[Rectification] Loaded parameter is good enough (#inliers = 95.00%)."));
        EXPECT_EQ(cv::norm(H2, stored, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(H1, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
    }
    {
        // A poor fit is no result, and the cache is left as it was.
        Points noise1, noise2;
        twinbokeh_test::random_pairs(150, 14, noise1, noise2);
        const ZqCalibParas before = *record;
        rectifyKitUncalibrated kit(record.get());
        LogCapture log;
        srand48(15);
        EXPECT_EQ(-1, kit.get_transform_mat_partialcalibrated_zq_cali(noise1, noise2, 640, 480, H1, H2));
        EXPECT_TRUE(log.contains("rect_debug", "[Rectification] New paras is still too worse to use. exit."));
        EXPECT_EQ(cv::norm(H2, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
        EXPECT_EQ(0, std::memcmp(&before, record.get(), sizeof(ZqCalibParas)));

        // The same kit's next call, on the stored scene, succeeds and says so.
        EXPECT_EQ(0, kit.get_transform_mat_partialcalibrated_zq_cali(pts1, pts2, 640, 480, H1, H2));
        EXPECT_EQ(0, kit.get_error_type());
        EXPECT_EQ(cv::norm(H2, stored, cv::NORM_INF), 0.0);
    }
}

}  // namespace
