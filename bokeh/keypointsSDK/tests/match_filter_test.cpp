// The displacement filter of matched pairs and the debug pictures' colours.
#include "debug_drawing.h"
#include "match_filter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

bool allOf(const cv::Mat& image, const cv::Vec3b& colour)
{
    // countNonZero needs a single-channel array, so both the image and a same-sized fill of the
    // colour are reshaped to one channel and compared element by element; only the first three
    // colour entries are used.
    cv::Mat differs;
    cv::compare(image.reshape(1), cv::Mat(image.size(), image.type(), cv::Scalar(colour[0], colour[1], colour[2])).reshape(1),
                differs, cv::CMP_NE);
    return cv::countNonZero(differs) == 0;
}

TEST(MatchFilter, DropsPlantedOutliersAndPairsOutsideTheWindow)
{
    std::vector<cv::Point2f> pts1, pts2;
    // Forty good pairs with displacements of 10, 10.2 or 10.4 across and 0 or 0.2 down, so their
    // mean is near (10.2, 0.1).
    for (int k = 0; k < 40; ++k) {
        const cv::Point2f p(10.f + k * 7, 20.f + (k % 5) * 9);
        pts1.push_back(p);
        pts2.push_back(p - cv::Point2f(10.f + (k % 3) * 0.2f, (k % 2) * 0.2f));
    }
    pts1.push_back({100, 30});  // displaced far from the others
    pts2.push_back({40, 30});
    pts1.push_back({120, 40});
    pts2.push_back({110, 50});
    pts1.push_back({500, 30});  // a good displacement, outside the window
    pts2.push_back({490, 30});
    pts2.push_back({1, 1});  // a second list one longer: cut

    // The first four bounds are the window on the first points (x 0..400, y 0..100), then come the
    // displacement bounds; the outliers (60, 0) and (10, -10) lie inside those bounds but many
    // deviations from the rest.
    filter_matches(pts1, pts2, 0, 400, 0, 100, -100, 100, -100, 100);
    ASSERT_EQ(pts1.size(), 40u);
    ASSERT_EQ(pts2.size(), 40u);
    for (size_t k = 0; k < pts1.size(); ++k) {
        const cv::Point2f d = pts1[k] - pts2[k];
        EXPECT_NEAR(d.x, 10.2f, 0.25f);
        EXPECT_NEAR(d.y, 0.1f, 0.15f);
        EXPECT_LE(pts1[k].x, 400.f);
    }
}

TEST(MatchFilter, KeepsDisplacementsWithinThreeAndAHalfDeviations)
{
    // A hundred displacements of 10 +- 1 and one more: 13.4 lies within 3.5
    // deviations of the mean, 13.9 beyond them.
    const struct {
        float last;
        size_t kept;
    } cases[] = {{13.4f, 101}, {13.9f, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        std::vector<cv::Point2f> pts1, pts2;
        for (int k = 0; k <= 100; ++k) {
            pts1.emplace_back(100.f + k, 50.f);
            // Even k gives 11 and odd k gives 9, fifty of each, so before the last pair the mean
            // is 10 and the deviation 1.
            const float dx = k == 100 ? c.last : (k % 2 ? 9.f : 11.f);
            pts2.push_back(pts1.back() - cv::Point2f(dx, 0));
        }
        filter_matches(pts1, pts2, 0, 400, 0, 100, -50, 50, -50, 50);
        EXPECT_EQ(pts1.size(), c.kept);
    }
}

TEST(MatchFilter, ExactDisplacementKeepsEveryPairInTheWindow)
{
    std::vector<cv::Point2f> pts1{{5, 5}, {50, 60}, {90, 10}, {200, 5}}, pts2;
    for (const auto& p : pts1)
        pts2.push_back(p - cv::Point2f(10, 0));
    cv::Point2f mean, stddev;
    std::vector<cv::Point2f> d(4, cv::Point2f(10, 0));
    calcGaussianOfDistance(d, {0, 0}, {20, 0}, mean, stddev);  // bounds included
    EXPECT_EQ(mean, cv::Point2f(10, 0));
    EXPECT_EQ(stddev, cv::Point2f(0, 0));

    // Zero deviation still keeps pairs whose displacement equals the mean exactly; only (200, 5),
    // outside the 0..100 x window, goes.
    filter_matches(pts1, pts2, 0, 100, 0, 100, -50, 50, -50, 50);
    EXPECT_EQ(pts1.size(), 3u);
    for (const auto& p : pts1)
        EXPECT_LE(p.x, 100.f);
}

TEST(MatchFilter, NoDisplacementInTheBoxKeepsNothing)
{
    cv::Point2f mean, stddev;
    // No displacement falls inside the box, so mean and deviation come out NaN, and filter_matches
    // then keeps no pair.
    calcGaussianOfDistance({{50, 50}}, {0, 0}, {10, 10}, mean, stddev);
    EXPECT_TRUE(std::isnan(mean.x) && std::isnan(stddev.y));
    std::vector<cv::Point2f> pts1{{60, 60}}, pts2{{10, 10}};
    filter_matches(pts1, pts2, 0, 100, 0, 100, 0, 10, 0, 10);
    EXPECT_TRUE(pts1.empty() && pts2.empty());
    // A displacement equal to both bounds is valid, so the bounds are inclusive.
    EXPECT_TRUE(isValidDistance({1, 2}, {1, 2}, {1, 2}));
}

TEST(DebugDrawing, ColourRamp)
{
    const struct {
        float v;
        cv::Scalar colour;
    } cases[] = {
        {0.f, {143, 0, 0}},     {0.12f, {255, 0, 0}},  {0.375f, {255, 255, 0}},
        {0.5f, {119.3617, 255, 135.6383}},              {0.62f, {0, 255, 255}},
        {0.87f, {0, 0, 255}},   {1.f, {0, 0, 128}},    {1.5f, {0, 0, 0}},
        {-0.1f, {0, 0, 0}},
    };
    // Read as BGR, the ramp runs dark blue at 0, blue at 0.12, cyan at 0.375, yellow at 0.62, red
    // at 0.87 and dark red at 1, interpolating between these, with black for anything outside
    // 0..1.
    for (const auto& c : cases) {
        cv::Scalar colour;
        num2color_blue_gree_red(c.v, colour);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(colour[i], c.colour[i], 1e-3) << c.v << " channel " << i;
    }
}

TEST(DebugDrawing, DrawsChosenPairsAndNothingForEmptyLists)
{
    const cv::Mat img1(40, 60, CV_8U, cv::Scalar(90)), img2(40, 60, CV_8U, cv::Scalar(30));
    cv::Mat out;
    // With no pairs the canvas is the two pictures side by side, grey turned into three equal
    // channels: 120 x 40 for two 60 x 40 inputs.
    draw_matches(img1, {}, img2, {}, out, 1.f, true);
    ASSERT_EQ(out.size(), cv::Size(120, 40));
    ASSERT_EQ(out.type(), CV_8UC3);
    EXPECT_TRUE(allOf(out.colRange(0, 60), {90, 90, 90}));
    EXPECT_TRUE(allOf(out.colRange(60, 120), {30, 30, 30}));

    // Every pair at fraction 1; the second list's extra point has no partner.
    draw_matches(img1, {{10, 10}, {30, 20}}, img2, {{8, 10}, {28, 20}, {50, 35}}, out, 1.f, false);
    // Second-image points sit 60 columns to the right: (28, 20) is drawn at column 88, while the
    // unpartnered (50, 35) leaves row 35, column 110 untouched.
    EXPECT_NE(out.at<cv::Vec3b>(10, 10), cv::Vec3b(90, 90, 90));
    EXPECT_NE(out.at<cv::Vec3b>(20, 88), cv::Vec3b(30, 30, 30));
    EXPECT_EQ(out.at<cv::Vec3b>(35, 110), cv::Vec3b(30, 30, 30));

    // Pictures of 1, 3 and 4 channels side by side, in any mix, on a BGR canvas.
    const struct {
        int left, right;
    } mixes[] = {{CV_8UC1, CV_8UC4}, {CV_8UC4, CV_8UC3}, {CV_8UC4, CV_8UC4}};
    for (const auto& mix : mixes) {
        SCOPED_TRACE(testing::Message() << mix.left << " beside " << mix.right);
        const cv::Mat left(40, 60, mix.left, cv::Scalar::all(90)), right(40, 30, mix.right, cv::Scalar::all(30));
        draw_matches(left, {{10, 10}}, right, {{8, 10}}, out, 1.f, true);
        ASSERT_EQ(out.type(), CV_8UC3);
        ASSERT_EQ(out.size(), cv::Size(90, 40));
        // The pair lies on row 10, so the bottom ten rows keep each picture's fill, showing that
        // 1- and 4-channel inputs end up as plain BGR.
        EXPECT_TRUE(allOf(out(cv::Rect(0, 30, 60, 10)), {90, 90, 90}));
        EXPECT_TRUE(allOf(out(cv::Rect(60, 30, 30, 10)), {30, 30, 30}));
    }
    draw_matches(cv::Mat(), {}, img2, {}, out, 1.f, true);
    // An empty first picture yields a canvas the size of the second alone.
    EXPECT_EQ(out.size(), img2.size());
    // Nothing to draw on for pictures of other types.
    testing::internal::CaptureStdout();
    // A 16-bit picture prints a message and leaves the output empty.
    draw_matches(cv::Mat(40, 60, CV_16U), {{10, 10}}, img2, {{8, 10}}, out, 1.f, true);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(out.empty());

    draw_keypoints(img1, {}, out, 1.f);
    // With no keypoints the output is just the picture in three channels; one keypoint changes the
    // pixel at its centre.
    EXPECT_TRUE(allOf(out, {90, 90, 90}));
    draw_keypoints(img1, {cv::KeyPoint(20, 20, 9, -1, 100)}, out, 1.f);
    EXPECT_NE(out.at<cv::Vec3b>(20, 20), cv::Vec3b(90, 90, 90));
}

}  // namespace
