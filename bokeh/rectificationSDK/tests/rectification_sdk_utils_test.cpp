// The toolkit's free helpers: version, motor correction, keypoint matching of
// two images, and the point and second-camera forms of the remap tables,
// each held against OpenCV's own routine for the same geometry.
#include "image_warps.h"
#include "rectification_maps.h"
#include "rectification_sdk_utils.h"

#include "calib_record_builder.h"
#include "log_capture.h"
#include "textured_noise.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

cv::Mat camera(double f, double cx, double cy)
{
    return (cv::Mat_<double>(3, 3) << f, 0, cx, 0, f, cy, 0, 0, 1);
}

TEST(RectificationSdkUtils, VersionText)
{
    EXPECT_EQ(get_rectificationsdk_version(), "rectification sdk v2.1.1");
}

TEST(RectificationSdkUtils, MotorShiftsBothFocalLengthsInTheMatrixType)
{
    const cv::Mat K = (cv::Mat_<float>(3, 3) << 1000, 0, 320, 0, 1000, 240, 0, 0, 1);
    cv::Mat out;
    EXPECT_EQ(0, adjust_camera_paras_with_motordata(K, 2.5f, out));
    ASSERT_EQ(out.type(), CV_32F);
    const cv::Mat want = (cv::Mat_<float>(3, 3) << 1002.5f, 0, 320, 0, 1002.5f, 240, 0, 0, 1);
    EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0.0);
}

TEST(RectificationSdkUtils, MatchesKeypointsOfEqualPixelCounts)
{
    // The second image is the first moved 6 columns left: every match says so.
    const cv::Mat first = twinbokeh_test::textured_noise(cv::Size(640, 480), 7);
    const cv::Mat second = cv::Mat::zeros(first.size(), CV_8U);
    first.colRange(6, first.cols).copyTo(second.colRange(0, first.cols - 6));
    std::vector<cv::Point2f> pts1, pts2;
    ASSERT_EQ(0, detect_and_match_keypoints(first, second, pts1, pts2));
    ASSERT_GT(pts1.size(), 50u);
    ASSERT_EQ(pts1.size(), pts2.size());
    int consistent = 0;
    for (size_t k = 0; k < pts1.size(); ++k)
        consistent += std::abs(pts1[k].x - pts2[k].x - 6.f) < 0.5f && std::abs(pts1[k].y - pts2[k].y) < 0.5f;
    EXPECT_GT(consistent, int(pts1.size() * 9 / 10));

    // The window reaches a fifth of the size each way: 122 of 640 columns and
    // 90 of 480 rows are still inside it.
    const cv::Mat far = twinbokeh_test::warp_by(first, cv::Matx33d(1, 0, 122, 0, 1, 90, 0, 0, 1));
    ASSERT_EQ(0, detect_and_match_keypoints(first, far, pts1, pts2));
    consistent = 0;
    for (size_t k = 0; k < pts1.size(); ++k)
        consistent += std::abs(pts1[k].x - pts2[k].x - 122.f) < 0.5f && std::abs(pts1[k].y - pts2[k].y - 90.f) < 0.5f;
    EXPECT_GT(consistent, 50);

    // 480 x 640 holds as many pixels: it proceeds.
    cv::Mat turned;
    cv::transpose(second, turned);
    EXPECT_EQ(0, detect_and_match_keypoints(first, turned, pts1, pts2));

    // Colour pictures with and without alpha find the same pairs as grey ones.
    cv::Mat colour, withAlpha;
    cv::cvtColor(first, colour, cv::COLOR_GRAY2BGR);
    cv::cvtColor(second, withAlpha, cv::COLOR_GRAY2BGRA);
    std::vector<cv::Point2f> grey1, grey2;
    detect_and_match_keypoints(first, second, grey1, grey2);
    pts1.clear();
    pts2.clear();
    EXPECT_EQ(0, detect_and_match_keypoints(colour, withAlpha, pts1, pts2));
    EXPECT_EQ(pts1, grey1);
    EXPECT_EQ(pts2, grey2);
}

TEST(RectificationSdkUtils, RefusesImagesOfDifferentPixelCounts)
{
    twinbokeh_test::LogCapture log;
    std::vector<cv::Point2f> pts1{{1, 2}}, pts2{{3, 4}};
    EXPECT_EQ(-1, detect_and_match_keypoints(cv::Mat::zeros(480, 640, CV_8U), cv::Mat::zeros(240, 320, CV_8U),
                                             pts1, pts2));
    EXPECT_EQ(pts1, (std::vector<cv::Point2f>{{1, 2}}));
    EXPECT_EQ(pts2, (std::vector<cv::Point2f>{{3, 4}}));
    EXPECT_TRUE(log.contains("stereosdk", "[ERROR] Image Sizes Unmatch."));

    // Only 8-bit pictures of 1, 3 or 4 channels are described.
    for (const int type : {CV_16UC1, CV_8UC2, CV_32FC3}) {
        SCOPED_TRACE(type);
        twinbokeh_test::LogCapture refused;
        EXPECT_EQ(-1, detect_and_match_keypoints(cv::Mat::zeros(480, 640, type), cv::Mat::zeros(480, 640, CV_8U),
                                                 pts1, pts2));
        EXPECT_EQ(pts1, (std::vector<cv::Point2f>{{1, 2}}));
        EXPECT_TRUE(refused.contains("stereosdk", "[ERROR] Unsupported image type."));
    }
}

TEST(RectificationSdkUtils, PointFormOfTheWarpTables)
{
    cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
    const std::vector<cv::Point2f> pts{{0, 0}, {12.5f, 7.25f}, {639, 479}};
    std::vector<cv::Point2f> out{{9, 9}, {9, 9}, {9, 9}, {9, 9}};
    remap_image_points(pts, identity, out, 320, 240, 640, 480, false);
    ASSERT_EQ(out.size(), pts.size());
    for (size_t k = 0; k < pts.size(); ++k)
        EXPECT_LT(cv::norm(out[k] - pts[k]), 1e-3);

    // Against the tables themselves, at a model size of half the image.
    cv::Mat H = (cv::Mat_<double>(3, 3) << 1.01, 0.002, 3.5, -0.001, 0.99, -2.0, 1e-5, 2e-5, 1);
    cv::Mat mapX, mapY, margin;
    for (const bool direct : {false, true}) {
        cvt_homography_to_remapping(H, 320, 240, 640, 480, mapX, mapY, margin, direct);
        const std::vector<cv::Point2f> grid{{0, 0}, {100, 50}, {638, 478}, {320, 240}};
        remap_image_points(grid, H, out, 320, 240, 640, 480, direct);
        for (size_t k = 0; k < grid.size(); ++k) {
            const int x = int(grid[k].x), y = int(grid[k].y);
            EXPECT_NEAR(out[k].x, mapX.at<float>(y, x), 2e-3) << direct << " " << grid[k];
            EXPECT_NEAR(out[k].y, mapY.at<float>(y, x), 2e-3) << direct << " " << grid[k];
        }
    }
}

struct Geometry {
    cv::Mat K = camera(520, 322.5, 241.5);
    cv::Mat D = (cv::Mat_<double>(5, 1) << -0.09, 0.04, 0.0006, -0.0003, -0.005);
    cv::Mat R = camera_scene::rotation_from_angles({0.012, -0.01, 0.006});
    cv::Mat P = (cv::Mat_<double>(3, 4) << 500, 0, 300, 0, 0, 500, 230, 0, 0, 0, 1, 0);
};

TEST(RectificationSdkUtils, PointFormUndoesOpenCvPointUndistortion)
{
    // The point form goes from the rectified plane to the camera frame;
    // cv::undistortPoints goes back. Full frame: no view window, roi at 0.
    const Geometry g;
    const cv::Rect roi(0, 0, 640, 480);
    for (const cv::Point2f in : {cv::Point2f(320, 240), cv::Point2f(12.5f, 30.f), cv::Point2f(600, 450)}) {
        cv::Point2f out;
        remap_image_points_ocv(g.K, g.D, g.R, g.P, 640, 480, 640, 480, 640, 480, in, out, roi);
        std::vector<cv::Point2f> back;
        cv::undistortPoints(std::vector<cv::Point2f>{out}, back, g.K, g.D, g.R, g.P);
        EXPECT_LT(cv::norm(back[0] - in), 0.05) << in << " -> " << out << " -> " << back[0];
    }
}

TEST(RectificationSdkUtils, SecondCameraTablesMatchOpenCvWithOrWithoutAFirstLens)
{
    // With no lens on the first camera, the tables are OpenCV's undistort-
    // rectify tables of the second camera turned by inv(R).
    const Geometry g;
    const cv::Rect roi(0, 0, 640, 480);
    cv::Mat mapX(10, 10, CV_8U), mapY;  // of another size and type: remade
    cvt_matrice_to_remapping_slave(cv::Mat(), cv::Mat::zeros(5, 1, CV_64F), g.K, g.D, g.R, g.P, 640, 480, 640, 480,
                                   640, 480, mapX, mapY, roi);
    ASSERT_EQ(mapX.type(), CV_32F);
    ASSERT_EQ(mapX.size(), cv::Size(640, 480));
    ASSERT_EQ(mapY.size(), cv::Size(640, 480));

    cv::Mat wantX, wantY;
    cv::initUndistortRectifyMap(g.K, g.D, g.R.inv(), g.P.colRange(0, 3), cv::Size(640, 480), CV_32FC1, wantX,
                                wantY);
    EXPECT_LT(cv::norm(mapX, wantX, cv::NORM_INF), 0.02);
    EXPECT_LT(cv::norm(mapY, wantY, cv::NORM_INF), 0.02);

    // A lens on the first camera: its point is freed of that lens first.
    const cv::Mat D1 = (cv::Mat_<double>(5, 1) << -0.03, 0.01, 0.0004, -0.0002, 0);
    cvt_matrice_to_remapping_slave(cv::Mat(), D1, g.K, g.D, g.R, g.P, 640, 480, 640, 480, 640, 480, mapX, mapY, roi);
    for (const cv::Point ij : {cv::Point(20, 15), cv::Point(610, 460), cv::Point(320, 240)}) {
        const cv::Point2f normalised((ij.x - 300) / 500.f, (ij.y - 230) / 500.f);
        std::vector<cv::Point2f> freed;
        cv::undistortPoints(std::vector<cv::Point2f>{normalised}, freed, cv::Mat::eye(3, 3, CV_64F), D1);
        const cv::Mat turned = g.R * (cv::Mat_<double>(3, 1) << freed[0].x, freed[0].y, 1);
        std::vector<cv::Point2d> want;
        cv::projectPoints(std::vector<cv::Point3d>{{turned.at<double>(0), turned.at<double>(1), turned.at<double>(2)}},
                          cv::Mat::zeros(3, 1, CV_64F), cv::Mat::zeros(3, 1, CV_64F), g.K, g.D, want);
        EXPECT_NEAR(mapX.at<float>(ij), want[0].x, 0.05) << ij;
        EXPECT_NEAR(mapY.at<float>(ij), want[0].y, 0.05) << ij;
    }
}

}  // namespace
