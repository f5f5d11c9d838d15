// The toolkit's entry points around the uncalibrated kit.
#include "rectification_sdk_uncalibrated.h"

#include "log_capture.h"
#include "synthetic_stereo.h"
#include "textured_noise.h"
#include "zq_calib_file_util.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

namespace {

using Points = std::vector<cv::Point2f>;

TEST(RectificationSdkUncalibrated, MismatchWindowAndSizeChecks)
{
    EXPECT_EQ(mismatch_search_window(640, 480), cv::Vec4i(-42, 59, -120, 120));

    twinbokeh_test::LogCapture log;
    const cv::Mat a = twinbokeh_test::textured_noise({640, 480}, 1);
    EXPECT_EQ(-1, get_mismatched_points(a, cv::Mat::zeros(481, 640, CV_8U)));
    // As many pixels, laid out otherwise, is another size too.
    EXPECT_EQ(-1, get_mismatched_points(a, cv::Mat::zeros(640, 480, CV_8U)));
    EXPECT_TRUE(log.contains("rect_debug", "[ERROR] Image Sizes Unmatch."));

    EXPECT_EQ(0, get_mismatched_points(a, a));
    cv::Mat withAlpha;
    cv::cvtColor(a, withAlpha, cv::COLOR_GRAY2BGRA);
    EXPECT_EQ(0, get_mismatched_points(withAlpha, withAlpha));
    EXPECT_EQ(-1, get_mismatched_points(cv::Mat(), cv::Mat()));
    EXPECT_EQ(-1, get_mismatched_points(cv::Mat::zeros(a.size(), CV_16U), a));
    EXPECT_TRUE(log.contains("rect_debug", "[ERROR] Unsupported image type."));
    // A second image lower by some rows: its matches disagree by as many, and
    // only more than 2 counts.
    for (const int rows : {2, 3}) {
        // Tags any failure with the shift being tried, so a report shows whether 2 or 3 rows
        // broke.
        SCOPED_TRACE(rows);
        cv::Mat lower = cv::Mat::zeros(a.size(), CV_8U);
        // Moves the content down by `rows` and leaves the top rows zero; with rows = 3, row 0 of
        // `a` lands on row 3 of `lower`.
        a.rowRange(0, 480 - rows).copyTo(lower.rowRange(rows, 480));
        const int mismatched = get_mismatched_points(a, lower);
        // The count is expected to jump between these two shifts: 0 mismatches for 2 rows, more
        // than 20 for 3.
        if (rows > 2)
            EXPECT_GT(mismatched, 20);
        else
            EXPECT_EQ(0, mismatched);
    }
}

TEST(RectificationSdkUncalibrated, PointFormsRectifyOrSayNo)
{
    // Every call below is expected to work without a stored record, so the test stops here if one
    // is already set.
    ASSERT_EQ(nullptr, zq_calib_paras) << "no cache in these calls";
    auto scene = twinbokeh_test::synthetic_stereo_pairs({});
    cv::Mat H1, H2;
    // Reseeding drand48's generator before each estimate makes any sampling it draws from repeat
    // from run to run.
    srand48(31);
    EXPECT_EQ(1, get_rectification_mat_intrinsic_calibrated(scene.pts1, scene.pts2, 640, 480, scene.K, scene.K, H1,
                                                             H2));
    srand48(32);
    EXPECT_EQ(1, get_rectification_mat_uncalibrated_old(scene.pts1, scene.pts2, 640, 480, H1, H2));
    for (size_t k = 0; k < scene.pts1.size(); ++k) {
        // Maps each point through its homography in homogeneous form; the rectified row is the
        // second coordinate divided by the third.
        const cv::Mat x1 = H1 * (cv::Mat_<double>(3, 1) << scene.pts1[k].x, scene.pts1[k].y, 1);
        const cv::Mat x2 = H2 * (cv::Mat_<double>(3, 1) << scene.pts2[k].x, scene.pts2[k].y, 1);
        // Each pair's rectified rows must agree to within 0.05 pixel.
        EXPECT_NEAR(x1.at<double>(1) / x1.at<double>(2), x2.at<double>(1) / x2.at<double>(2), 0.05);
    }

    Points noise1, noise2;
    twinbokeh_test::random_pairs(100, 33, noise1, noise2);
    srand48(34);
    // Pairs with no common geometry give 0, and both homographies come back exactly as the
    // identity.
    EXPECT_EQ(0, get_rectification_mat_uncalibrated_old(noise1, noise2, 640, 480, H1, H2));
    EXPECT_EQ(cv::norm(H1, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(H2, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 0.0);
}

TEST(RectificationSdkUncalibrated, ImageFormFindsItsOwnPairs)
{
    // The second camera sees a textured plane 8 columns and 5 rows away, turned
    // a little: the estimate must bring every point back to its match's row.
    const cv::Mat first = twinbokeh_test::textured_noise({640, 480}, 5);
    // In the check below, pixel p2 of the second image matches M * p2 in the first; for example,
    // p2 = (40, 40) gives (48.08, 44.96).
    const cv::Matx33d M(1.0, 0.002, 8.0, -0.001, 1.0, 5.0, 0, 0, 1);
    const cv::Mat second = twinbokeh_test::warp_by(first, M);
    cv::Mat K = twinbokeh_test::test_camera(), H1, H2;
    srand48(35);
    // ASSERT rather than EXPECT, because the grid below needs both homographies.
    ASSERT_EQ(1, get_rectification_mat_intrinsic_calibrated(first, second, K, K, H1, H2));
    double worst = 0;
    // The grid runs from 40 to 400 in rows and 40 to 560 in columns, every 40 pixels, so it stays
    // away from the border.
    for (int y = 40; y < 440; y += 40)
        for (int x = 40; x < 600; x += 40) {
            const cv::Vec3d p2(x, y, 1), p1 = M * p2;
            const cv::Mat r1 = H1 * cv::Mat(p1), r2 = H2 * cv::Mat(p2);
            worst = std::max(worst, std::fabs(r1.at<double>(1) / r1.at<double>(2) - r2.at<double>(1) / r2.at<double>(2)));
        }
    // The worst row disagreement over the grid must stay under one pixel.
    EXPECT_LT(worst, 1.0);
}

}  // namespace
