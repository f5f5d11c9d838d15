/*
 * Checks the rectification tables and regions that cvt_matrice_to_remapping and get_Roi produce.
 * Forward tables are compared with cv::initUndistortRectifyMap after re-expressing OpenCV's
 * projection in working pixels over the region. Reverse tables are checked by sampling them at the
 * forward positions to get back each output pixel. A stereo pair is read back from a calibration
 * record and rectified by cv::stereoRectify, and its reverse tables must put matching points on
 * one row. Further cases cover region bounds for cropped windows, distortion and singular
 * projections, and how output tables of the wrong shape are replaced.
 */
#include "rectification_maps.h"

#include "camera_paras.h"

#include "calib_record_builder.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

namespace {

// Intrinsic matrix with zero skew.
cv::Mat camera(double fx, double fy, double cx, double cy)
{
    return (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
}

// [K' | 0] of a rectified camera.
cv::Mat projection(double f, double cx, double cy)
{
    // The fourth column is zero, so no baseline term enters the projection.
    return (cv::Mat_<double>(3, 4) << f, 0, cx, 0, 0, f, cy, 0, 0, 0, 1, 0);
}

double max_difference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat())
{
    // NORM_INF gives the largest absolute element difference, counted only where the mask is
    // nonzero; an empty mask compares every element.
    return cv::norm(a, b, cv::NORM_INF, mask);
}

TEST(RectificationMaps, ForwardTablesMatchOpenCvUndistortRectify)
{
    const cv::Mat five = (cv::Mat_<double>(5, 1) << -0.08, 0.03, 0.0007, -0.0004, -0.004);
    // Eight coefficients exercise the rational model, whose last three terms divide the radial
    // factor, beside the plain five-coefficient model.
    const cv::Mat eight = (cv::Mat_<double>(8, 1) << 0.4, -0.1, 0.0005, 0.0003, 0.01, 0.45, -0.08, 0.02);
    const cv::Mat R = camera_scene::rotation_from_angles({0.01, -0.015, 0.004});
    struct Case {
        const char* name;
        cv::Mat K, D, P;
        // K is in calibration pixels, the window is a centred crop of it, working is the table
        // size and roi is in rectified pixels.
        cv::Size calibration, window, working;
        cv::Rect roi;
    };
    // Regions whose size is a power of two times the working size, so that
    // the stepped positions are exact and only the lens arithmetic differs.
    const Case cases[] = {
        {"5 coefficients, full size", camera(520, 515, 318.5, 241.25), five, projection(500, 322, 236), {640, 480},
         {640, 480}, {640, 480}, {0, 0, 640, 480}},
        {"8 coefficients, full size", camera(520, 515, 318.5, 241.25), eight, projection(500, 322, 236), {640, 480},
         {640, 480}, {640, 480}, {0, 0, 640, 480}},
        {"5 coefficients, window and working size", camera(3100, 3100, 2003, 1497), five,
         projection(3000, 1990, 1510), {4000, 3000}, {4000, 2250}, {512, 288}, {-8, 360, 4096, 2304}},
        {"8 coefficients, window and working size", camera(3100, 3100, 2003, 1497), eight,
         projection(3000, 1990, 1510), {4000, 3000}, {3000, 3000}, {384, 384}, {512, 0, 3072, 3072}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cv::Mat mapX, mapY;
        // The final true asks for forward tables, one working.width by working.height float entry
        // per output pixel.
        cvt_matrice_to_remapping(k.K, k.D, R, k.P, k.calibration.width, k.calibration.height, k.working.width,
                                 k.working.height, k.window.width, k.window.height, mapX, mapY, k.roi, true);

        // OpenCV's tables for a projection whose pixels are the working
        // pixels over roi, then moved into working pixels of the window.
        const double stepX = double(k.roi.width) / k.working.width, stepY = double(k.roi.height) / k.working.height;
        // For the third case stepX = stepY = 4096 / 512 = 8, so fx' = 3000 / 8 = 375, cx' = (1990
        // + 8) / 8 = 249.75 and cy' = (1510 - 360) / 8 = 143.75.
        const cv::Mat workingP = camera(k.P.at<double>(0, 0) / stepX, k.P.at<double>(1, 1) / stepY,
                                        (k.P.at<double>(0, 2) - k.roi.x) / stepX,
                                        (k.P.at<double>(1, 2) - k.roi.y) / stepY);
        cv::Mat cvX, cvY;
        cv::initUndistortRectifyMap(k.K, k.D, R, workingP, k.working, CV_32FC1, cvX, cvY);
        // OpenCV's positions are calibration pixels: subtract the crop offset, e.g. (3000 - 2250)
        // / 2 = 375 rows, then scale by working over window, e.g. 288 / 2250.
        cvX = (cvX - (k.calibration.width - k.window.width) / 2.0) * (double(k.working.width) / k.window.width);
        cvY = (cvY - (k.calibration.height - k.window.height) / 2.0) * (double(k.working.height) / k.window.height);
        EXPECT_LT(max_difference(mapX, cvX), 1e-3);
        EXPECT_LT(max_difference(mapY, cvY), 1e-3);
    }
}

TEST(RectificationMaps, ReverseTablesUndoTheForwardTables)
{
    const cv::Mat K = camera(3050, 3040, 1995, 1508);
    const cv::Mat R = camera_scene::rotation_from_angles({0.006, 0.012, -0.003});
    const cv::Mat P = projection(2980, 2010, 1490);
    for (const cv::Mat& D : {cv::Mat((cv::Mat_<double>(5, 1) << -0.02, 0.005, 0.0002, -0.0001, 0)),
                             cv::Mat((cv::Mat_<double>(8, 1) << -0.02, 0.005, 0.0002, -0.0001, 0, 0.01, 0, 0))}) {
        SCOPED_TRACE(std::to_string(D.rows) + " coefficients");
        const int w = 4000, h = 3000, w2 = 4000, h2 = 2250, mapW = 384, mapH = 216;
        cv::Rect roi;
        // The region is taken for the w2 by h2 window, and both tables below use it.
        get_Roi(K, D, R, P, w, h, w2, h2, roi);
        cv::Mat forwardX, forwardY, reverseX, reverseY;
        cvt_matrice_to_remapping(K, D, R, P, w, h, mapW, mapH, w2, h2, forwardX, forwardY, roi, true);
        cvt_matrice_to_remapping(K, D, R, P, w, h, mapW, mapH, w2, h2, reverseX, reverseY, roi, false);

        // Where each output pixel came from, taken back through the reverse
        // tables, is the output pixel again.
        cv::Mat backX, backY;
        // Positions outside the reverse table take -1e6, which would fail any comparison, so the
        // inside mask must exclude them.
        cv::remap(reverseX, backX, forwardX, forwardY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(-1e6));
        cv::remap(reverseY, backY, forwardX, forwardY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(-1e6));
        cv::Mat columns(mapH, mapW, CV_32F), rows(mapH, mapW, CV_32F);
        for (int i = 0; i < mapH; ++i)
            for (int j = 0; j < mapW; ++j) {
                columns.at<float>(i, j) = static_cast<float>(j);
                rows.at<float>(i, j) = static_cast<float>(i);
            }
        // Only output pixels whose source lies within the table can be taken back.
        const cv::Mat inside = (forwardX >= 0) & (forwardX <= mapW - 1) & (forwardY >= 0) & (forwardY <= mapH - 1);
        // At least 384 * 216 * 3 / 4 = 62208 pixels must count, so the check cannot pass on a
        // near-empty mask.
        ASSERT_GT(cv::countNonZero(inside), mapW * mapH * 3 / 4);
        EXPECT_LT(max_difference(backX, columns, inside), 0.05);
        EXPECT_LT(max_difference(backY, rows, inside), 0.05);
    }
}

// Bilinear sample of a float table at (x, y).
float sample(const cv::Mat& table, cv::Point2f at)
{
    cv::Mat value;
    // A 1 by 1 patch centred at a subpixel point is the bilinear value there.
    cv::getRectSubPix(table, cv::Size(1, 1), at, value, CV_32F);
    return value.at<float>(0, 0);
}

TEST(RectificationMaps, MatchingPointsShareARowAfterRectification)
{
    // The depth pass's road: a calibration record, cv::stereoRectify, the
    // main camera's region for both cameras.
    const cv::Size calibration(1280, 960);
    camera_scene::StereoCalibration pair = camera_scene::ideal_stereo_pair(calibration, 1000, 20);
    // A second focal length unlike the first makes rectification rescale one camera.
    pair.K2.at<double>(0, 0) = pair.K2.at<double>(1, 1) = 1012;
    pair.D1 = (cv::Mat_<double>(5, 1) << -0.03, 0.01, 0, 0, 0.001);
    pair.D2 = (cv::Mat_<double>(5, 1) << -0.025, 0.008, 0, 0, 0);
    pair.R = camera_scene::rotation_from_angles({0.012, -0.02, 0.006});
    const std::vector<uint8_t> record = camera_scene::build_otp_calib_record(pair);
    cv::Mat K1, D1, K2, D2, R, T, R1, R2, P1, P2, Q;
    // The matrices are read back from the packed record rather than taken from pair, so the
    // record's round trip is tested too.
    ASSERT_EQ(0, get_camera_paras_from_buffer(calib_record_otp, record.data(), record.size(), K1, D1, K2, D2, R, T));
    // Alpha 1.0 keeps all source pixels, and the rectified size equals the calibration size.
    cv::stereoRectify(K1, D1, K2, D2, calibration, R, T, R1, R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY, 1.0,
                      calibration);

    const int mapW = 320, mapH = 240;
    cv::Rect roi;
    // Reusing one region puts both cameras' tables in the same rectified pixel grid, so their rows
    // compare directly.
    get_Roi(K1, D1, R1, P1, calibration.width, calibration.height, calibration.width, calibration.height, roi);
    cv::Mat backX1, backY1, backX2, backY2;
    cvt_matrice_to_remapping(K1, D1, R1, P1, calibration.width, calibration.height, mapW, mapH, calibration.width,
                             calibration.height, backX1, backY1, roi, false);
    cvt_matrice_to_remapping(K2, D2, R2, P2, calibration.width, calibration.height, mapW, mapH, calibration.width,
                             calibration.height, backX2, backY2, roi, false);

    // Scene points in front of the first camera, seen by both.
    std::vector<cv::Point3d> scene;
    // Bounds just past 0.4 and 0.3 let the accumulated floating steps still reach the last value,
    // giving 5 by 5 = 25 points at depths 620 to 780.
    for (double x = -0.4; x <= 0.41; x += 0.2)
        for (double y = -0.3; y <= 0.31; y += 0.15)
            scene.emplace_back(x * 500, y * 500, 700 + 200 * x);
    std::vector<cv::Point2d> seen1, seen2;
    // The first camera sits at the origin with no rotation.
    cv::projectPoints(scene, cv::Vec3d(), cv::Vec3d(), K1, D1, seen1);
    cv::Vec3d rotation;
    cv::Rodrigues(R, rotation);
    cv::projectPoints(scene, rotation, cv::Vec3d(T), K2, D2, seen2);

    // 320 / 1280 = 0.25, and 240 / 960 is the same, so one factor serves both axes.
    const double toWorking = double(mapW) / calibration.width;
    for (size_t i = 0; i < scene.size(); ++i) {
        const cv::Point2f at1(seen1[i].x * toWorking, seen1[i].y * toWorking);
        const cv::Point2f at2(seen2[i].x * toWorking, seen2[i].y * toWorking);
        SCOPED_TRACE(i);
        // Asserted so that no sample below is read outside the table.
        ASSERT_TRUE(cv::Rect(0, 0, mapW, mapH).contains(at1) && cv::Rect(0, 0, mapW, mapH).contains(at2));
        // Reverse tables turn each seen position into its rectified position, so matches must
        // agree in y.
        EXPECT_NEAR(sample(backY1, at1), sample(backY2, at2), 0.05);
        // Nearer points have the larger disparity; all lie in front.
        EXPECT_GT(sample(backX1, at1), sample(backX2, at2));
    }
}

TEST(RegionOfInterest, BoundsTheRectifiedViewWindow)
{
    const cv::Mat none = cv::Mat::zeros(5, 1, CV_64F);
    const cv::Mat barrel = (cv::Mat_<double>(5, 1) << -0.1, 0.01, 0, 0, 0);
    const cv::Mat I = cv::Mat::eye(3, 3, CV_64F);
    struct Case {
        const char* name;
        cv::Mat D, P;
        int w, h, w2, h2;
        cv::Rect expected;
    };
    // A 2250-row window centred in 3000 rows starts at (3000 - 2250) / 2 = 375; a 3000-column
    // window in 4000 starts at 500.
    const Case cases[] = {
        {"4:3 calibration, 16:9 window", none, projection(3000, 2000, 1500), 4000, 3000, 4000, 2250,
         {0, 375, 4000, 2250}},
        {"square window", none, projection(3000, 2000, 1500), 4000, 3000, 3000, 3000, {500, 0, 3000, 3000}},
        {"negative corner truncates toward zero", none, projection(3000, 2000 - 3.7, 1500 - 3.7), 4000, 3000, 4000,
         3000, {-3, -3, 4000, 3000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cv::Rect roi;
        get_Roi(camera(3000, 3000, 2000, 1500), k.D, I, k.P, k.w, k.h, k.w2, k.h2, roi);
        EXPECT_EQ(roi, k.expected);
    }

    cv::Rect roi;
    // Barrel distortion with k1 = -0.1 pushes the needed region past the undistorted window on
    // every side.
    get_Roi(camera(3000, 3000, 2000, 1500), barrel, I, projection(3000, 2000, 1500), 4000, 3000, 4000, 2250, roi);
    EXPECT_LT(roi.x, 0);
    EXPECT_LT(roi.y, 375);
    EXPECT_GT(roi.width, 4000);
    EXPECT_GT(roi.height, 2250);
}

TEST(RegionOfInterest, SingularGeometryGivesAnEmptyRegion)
{
    twinbokeh_test::LogCapture log;
    // Preset to a nonempty rectangle so that resetting it is visible.
    cv::Rect roi(1, 2, 3, 4);
    // An all-zero projection cannot be inverted, and exactly one rect_debug message is logged.
    get_Roi(camera(3000, 3000, 2000, 1500), cv::Mat::zeros(5, 1, CV_64F), cv::Mat::eye(3, 3, CV_64F),
            cv::Mat::zeros(3, 4, CV_64F), 4000, 3000, 4000, 3000, roi);
    EXPECT_EQ(roi, cv::Rect());
    EXPECT_EQ(log.texts("rect_debug").size(), 1u);
}

TEST(RectificationMaps, TablesAreMadeAtTheSizeTheyAreWritten)
{
    const cv::Mat K = camera(500, 500, 320, 240);
    const cv::Mat D = cv::Mat::zeros(5, 1, CV_64F);
    const cv::Mat I = cv::Mat::eye(3, 3, CV_64F);
    const cv::Mat P = projection(500, 320, 240);
    const cv::Rect roi(0, 0, 640, 480);
    const int mapW = 160, mapH = 120;

    // Filled with -5 so an entry that is not written stays visibly wrong.
    cv::Mat storage(mapH, mapW, CV_32F, cv::Scalar(-5)), storageY(mapH, mapW, CV_32F);
    // Header copies share storage's buffer, so writing through mapX shows in storage.
    cv::Mat mapX = storage, mapY = storageY;
    cvt_matrice_to_remapping(K, D, I, P, 640, 480, mapW, mapH, 640, 480, mapX, mapY, roi, true);
    EXPECT_EQ(mapX.data, storage.data) << "a table of the right shape is written in place";
    // With identity geometry the forward x table holds the column index, 9 at row 7 column 9.
    EXPECT_FLOAT_EQ(storage.at<float>(7, 9), 9.f);

    cv::Mat small(10, 10, CV_32F), wrongType(mapH, mapW, CV_64F), empty;
    // A too-small table, a double table and an empty one must each be replaced by a mapH by mapW
    // float table.
    for (cv::Mat* table : {&small, &wrongType, &empty}) {
        cv::Mat other;
        cvt_matrice_to_remapping(K, D, I, P, 640, 480, mapW, mapH, 640, 480, *table, other, roi, false);
        EXPECT_EQ(table->size(), cv::Size(mapW, mapH));
        EXPECT_EQ(table->type(), CV_32F);
        EXPECT_EQ(other.size(), cv::Size(mapW, mapH));
        // No distortion, no rotation, P = K: both directions are the identity
        // at the working scale.
        EXPECT_NEAR(table->at<float>(mapH - 1, mapW - 1), mapW - 1, 1e-3);
        // The second table holds y, so its last entry is the last row index, 119.
        EXPECT_NEAR(other.at<float>(mapH - 1, mapW - 1), mapH - 1, 1e-3);
    }
}

}  // namespace
