// Undistortion from a lens table: interpolation, the mirrored quadrants,
// what lies past the table, and every unusable input refused.
#include "lens_table_undistort.h"
#include "rectification_utils/image_undistort_impl.h"

#include "log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>

namespace {

cv::Mat identityX(cv::Size size)
{
    cv::Mat m(size, CV_32F);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            m.at<float>(y, x) = float(x);
    return m;
}

TEST(LensTableUndistort, ZeroPercentTableGivesTheIdentity)
{
    float table[3][2] = {{0.f, 0.f}, {0.5f, 0.f}, {2.f, 0.f}};
    const float fov[2] = {1.f, 1.f};
    cv::Mat mapX(6, 8, CV_32F, cv::Scalar(-7)), mapY(6, 8, CV_32F, cv::Scalar(-7));
    ASSERT_EQ(1, get_undistort_map_ldt(mapX, mapY, table, 3, fov, true));
    EXPECT_LT(cv::norm(mapX, identityX({8, 6}), cv::NORM_INF), 1e-5);
    cv::Mat mapYt = mapY.t();
    EXPECT_LT(cv::norm(mapYt, identityX({6, 8}), cv::NORM_INF), 1e-5);
}

TEST(LensTableUndistort, InterpolatesTheTableAndMirrorsTheQuadrant)
{
    // 4 x 4: centre (1.5, 1.5). With scale (1, 1) pixel (0, 0) lies at
    // rho = sqrt(2 * 1.5^2) / sqrt(2) = 1.5, pixel (1, 0) at sqrt(0.25 + 2.25) / sqrt(2) = 1.118.
    float table[2][2] = {{1.f, 10.f}, {2.f, 20.f}};
    float scale[2] = {1.f, 1.f};
    cv::Mat mapX(4, 4, CV_32F), mapY(4, 4, CV_32F);
    ASSERT_EQ(1, get_undistort_map_impl(mapX, mapY, table, 2, scale, true));
    const float K00 = 1.f + 0.15f;                                          // 15 percent at 1.5
    const float K10 = 1.f + (10.f + (std::sqrt(2.5f) / std::sqrt(2.f) - 1.f) * 10.f) * 0.01f;
    EXPECT_NEAR(mapX.at<float>(0, 0), 1.5f - 1.5f / K00, 1e-5);
    EXPECT_NEAR(mapY.at<float>(0, 0), 1.5f - 1.5f / K00, 1e-5);
    EXPECT_NEAR(mapX.at<float>(0, 1), 1.5f - 0.5f / K10, 1e-5);
    EXPECT_NEAR(mapY.at<float>(0, 1), 1.5f - 1.5f / K10, 1e-5);
    // Pixel (1, 1) at rho 0.5 lies below the table: the first row's 10 percent.
    EXPECT_NEAR(mapX.at<float>(1, 1), 1.5f - 0.5f / 1.1f, 1e-5);
    // Every pixel is the mirror image of its partner in the first quadrant.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int qx = std::min(x, 3 - x), qy = std::min(y, 3 - y);
            const float wantX = x == qx ? mapX.at<float>(qy, qx) : 3.f - mapX.at<float>(qy, qx);
            const float wantY = y == qy ? mapY.at<float>(qy, qx) : 3.f - mapY.at<float>(qy, qx);
            EXPECT_FLOAT_EQ(mapX.at<float>(y, x), wantX) << x << "," << y;
            EXPECT_FLOAT_EQ(mapY.at<float>(y, x), wantY) << x << "," << y;
        }

    // The other direction searches the corrected radii and pushes outwards.
    ASSERT_EQ(1, get_undistort_map_impl(mapX, mapY, table, 2, scale, false));
    EXPECT_GT(1.5f - mapX.at<float>(0, 0), 1.5f);
}

TEST(LensTableUndistort, PastTheTableSamplesOutsideTheImage)
{
    // The table ends at radius 1.2: the corners (rho 1.5) fall past it and
    // sample nothing; the inner ring (rho 0.5) keeps its pixels.
    float table[2][2] = {{0.f, 0.f}, {1.2f, 0.f}};
    float scale[2] = {1.f, 1.f};
    cv::Mat mapX(4, 4, CV_32F), mapY(4, 4, CV_32F);
    ASSERT_EQ(1, get_undistort_map_impl(mapX, mapY, table, 2, scale, true));
    EXPECT_EQ(mapX.at<float>(0, 0), -1.f);
    EXPECT_EQ(mapY.at<float>(0, 0), -1.f);
    EXPECT_EQ(mapX.at<float>(3, 3), 4.f);  // mirrored: outside on the other side
    EXPECT_FLOAT_EQ(mapX.at<float>(1, 1), 1.f);

    const cv::Mat src(4, 4, CV_8U, cv::Scalar(200));
    cv::Mat dst;
    const float fov[2] = {0.5f, 0.5f};  // 2 / 4 / 0.5: the same scale of 1
    ASSERT_EQ(1, undistort_image_ldt(src, dst, table, 2, fov, true));
    EXPECT_EQ(dst.at<uchar>(0, 0), 0);
    EXPECT_EQ(dst.at<uchar>(1, 1), 200);
}

TEST(LensTableUndistort, UnusableInputIsRefusedWithItsReason)
{
    float table[2][2] = {{0.f, 0.f}, {2.f, 5.f}};
    const float fov[2] = {1.f, 1.f}, zeroFov[2] = {0.f, 1.f};
    cv::Mat mapX(4, 4, CV_32F), mapY(4, 4, CV_32F), small(3, 4, CV_32F), bytes(4, 4, CV_8U), empty;
    const cv::Mat src(4, 4, CV_8U, cv::Scalar(1));
    const char* bad = "[ERROR]: bad input.";
    const char* unallocated = "[ERROR]: empty remapping matrix. please allocate memory first!";
    const char* unmatched = "[ERROR]: unmatched remapping matrix. check usage!";
    const struct {
        const char* name;
        std::function<int()> call;
        const char* said;
    } cases[] = {
        {"empty source", [&] { cv::Mat dst; return undistort_image_ldt(empty, dst, table, 2, fov, true); }, bad},
        {"no rows", [&] { cv::Mat dst; return undistort_image_ldt(src, dst, table, 0, fov, true); }, bad},
        {"negative rows", [&] { return get_undistort_map_ldt(mapX, mapY, table, -3, fov, true); }, bad},
        {"null table", [&] { return get_undistort_map_ldt(mapX, mapY, nullptr, 2, fov, true); }, bad},
        {"null fov", [&] { return get_undistort_map_ldt(mapX, mapY, table, 2, nullptr, true); }, bad},
        {"zero fov", [&] { cv::Mat dst; return undistort_image_ldt(src, dst, table, 2, zeroFov, true); }, bad},
        {"empty tables", [&] { return get_undistort_map_ldt(empty, mapY, table, 2, fov, true); }, unallocated},
        {"unequal tables", [&] { return get_undistort_map_ldt(mapX, small, table, 2, fov, true); }, unmatched},
        {"byte tables", [&] { return get_undistort_map_ldt(bytes, bytes, table, 2, fov, true); }, unmatched},
        {"byte tables, direct", [&] {
             float scale[2] = {1.f, 1.f};
             return get_undistort_map_impl(bytes, bytes, table, 2, scale, true);
         }, bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        twinbokeh_test::LogCapture log;
        EXPECT_EQ(0, c.call());
        EXPECT_TRUE(log.contains("stereosdk", c.said));
    }

    // Called directly, empty or unequal tables are the caller's contract.
    float scale[2] = {1.f, 1.f};
    EXPECT_THROW(get_undistort_map_impl(empty, mapY, table, 2, scale, true), cv::Exception);
    EXPECT_THROW(get_undistort_map_impl(mapX, small, table, 2, scale, true), cv::Exception);
}

}  // namespace
