/*
 * Checks the disparity library against synthetic stereo pairs whose disparities are known.
 * renderStereoScene builds each pair with its ground truth, and disparityOf runs a whole create,
 * process and destroy cycle on it. valuesIn, median and shareWithin then compare the half-size map
 * with the truth inside masks that avoid object edges, occluded background and the unseen left
 * band. Further tests check that the second output gets the same map, that bad arguments are
 * rejected without any write, and that the generated scenes really are shifted as their ground
 * truth says.
 */
#include "zqdisp.h"

#include "stereo_scene.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using twinbokeh_test::renderStereoScene;
using twinbokeh_test::StereoScene;
using twinbokeh_test::StereoSceneParams;

constexpr int kSize = 256;
// The map is half the input on each side: 128 x 128 elements for a 256 x 256 pair.
constexpr int kMapSize = kSize / 2;
// Passed as the alignment matrix; the library accepts it and does not apply it.
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Box-filtered like the depth pass does before it asks for a map, and one
// buffer for both outputs, as the depth pass passes it.
std::vector<float> disparityOf(const StereoScene& scene)
{
    cv::Mat main, aux;
    cv::blur(scene.main, main, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::blur(scene.aux, aux, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    void* handle = nullptr;
    EXPECT_EQ(sdk_dispRT_create(&handle, 0, kSize, kSize), ZQDISP_OK);
    // Filled with -1 so that any element the library left unwritten fails the range check in the
    // test.
    std::vector<float> map(kMapSize * kMapSize, -1.0f);
    // The same buffer is given as both outputs, which takes the path where out2 equals out1 and
    // nothing is copied.
    EXPECT_EQ(sdk_dispRT_process_oclmvk_out(handle, main.data, aux.data, kSize, kSize, map.data(), map.data(),
                                            kIdentity),
              ZQDISP_OK);
    EXPECT_EQ(sdk_dispRT_destroy(handle), ZQDISP_OK);
    return map;
}

// The map elements whose 2 x 2 input block lies wholly inside mask.
std::vector<float> valuesIn(const std::vector<float>& map, const cv::Mat& mask)
{
    std::vector<float> values;
    for (int y = 0; y < kMapSize; ++y)
        for (int x = 0; x < kMapSize; ++x)
            if (cv::countNonZero(mask(cv::Rect(2 * x, 2 * y, 2, 2))) == 4)
                values.push_back(map[y * kMapSize + x]);
    return values;
}

float median(std::vector<float> values)
{
    // Takes the upper median: for an even count, the larger of the two middle values. values is a
    // copy, so the caller's vector keeps its order. It must not be empty; the test asserts more
    // than 500 values before calling.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double shareWithin(const std::vector<float>& values, float truth, float tolerance)
{
    const auto close = std::count_if(values.begin(), values.end(),
                                     [&](float v) { return std::abs(v - truth) <= tolerance; });
    // The fraction of values within tolerance of truth; for example 480 close values out of 500
    // give 0.96.
    return static_cast<double>(close) / static_cast<double>(values.size());
}

TEST(ZqDisp, RecoversDisparitiesOfGeneratedScene)
{
    // A default centred object, an object towards the left, and an object on the right with
    // half-pixel disparities 5.5 and 13.5 that need sub-pixel results.
    const StereoSceneParams scenes[] = {
        {cv::Size(kSize, kSize), 3.0f, 12.0f, cv::Rect(), 1},
        {cv::Size(kSize, kSize), 1.0f, 8.0f, cv::Rect(40, 90, 150, 120), 2},
        {cv::Size(kSize, kSize), 5.5f, 13.5f, cv::Rect(120, 20, 110, 200), 3},
    };
    for (const StereoSceneParams& params : scenes) {
        // Labels any failure below with the scene's disparities.
        SCOPED_TRACE("far " + std::to_string(params.farDisparity) + " near " + std::to_string(params.nearDisparity));
        const StereoScene scene = renderStereoScene(params);
        const std::vector<float> map = disparityOf(scene);
        // Every element must be written and lie in the documented range.
        for (const float v : map) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, ZQDISP_MAX_DISPARITY);
        }

        // Away from the object's edges, from the left band the second view
        // cannot see, and from the background the object hides in it.
        const int margin = 6;
        // The width of background that the object hides in the second view, just left of the
        // object in main coordinates: ceil(12 - 3) = 9 pixels in the first scene, 8 in the third.
        const int occluded = static_cast<int>(std::ceil(params.nearDisparity - params.farDisparity));
        const cv::Rect near = scene.nearObject;
        cv::Mat nearMask(scene.main.size(), CV_8U, cv::Scalar(0));
        // Shrinks the object by the margin on each side: the first scene's (64, 64, 128, 128)
        // becomes (70, 70, 116, 116).
        nearMask(cv::Rect(near.x + margin, near.y + margin, near.width - 2 * margin, near.height - 2 * margin)) = 255;
        cv::Mat farMask(scene.main.size(), CV_8U, cv::Scalar(255));
        // Drops 16 columns, the matcher's search width, plus the margin, as the left band with no
        // possible match.
        farMask(cv::Rect(0, 0, 16 + margin, kSize)) = 0;
        // Grows the object by the margin and, on its left, by the occluded width as well; for the
        // first scene this gives (49, 58, 149, 140).
        const cv::Rect aroundNear(near.x - occluded - margin, near.y - margin, near.width + occluded + 2 * margin,
                                  near.height + 2 * margin);
        // Intersecting with the image keeps the region in bounds wherever the object is placed.
        farMask(aroundNear & cv::Rect(0, 0, kSize, kSize)) = 0;

        const std::vector<float> nearValues = valuesIn(map, nearMask);
        const std::vector<float> farValues = valuesIn(map, farMask);
        // More than 500 samples keep the median and the shares meaningful, and keep median() away
        // from an empty vector.
        ASSERT_GT(nearValues.size(), 500u);
        ASSERT_GT(farValues.size(), 500u);
        // The median must be within a quarter pixel of the truth, and at least 95% of values
        // within half a pixel.
        EXPECT_NEAR(median(nearValues), params.nearDisparity, 0.25f);
        EXPECT_NEAR(median(farValues), params.farDisparity, 0.25f);
        EXPECT_GT(shareWithin(nearValues, params.nearDisparity, 0.5f), 0.95);
        EXPECT_GT(shareWithin(farValues, params.farDisparity, 0.5f), 0.95);

        // The band the second camera cannot see is marked as no match.
        for (int y = 0; y < kMapSize; ++y)
            for (int x = 0; x < 7; ++x)
                ASSERT_EQ(map[y * kMapSize + x], 0.0f) << x << ", " << y;
    }
}

TEST(ZqDisp, SecondOutputReceivesTheSameMap)
{
    const StereoScene scene = renderStereoScene({});
    void* handle = nullptr;
    ASSERT_EQ(sdk_dispRT_create(&handle, 0, kSize, kSize), ZQDISP_OK);
    // The fills differ (-1 and -2), so equal outputs prove that both were overwritten with the
    // same map; this call also passes a null matrix.
    std::vector<float> first(kMapSize * kMapSize, -1.0f), second(first.size(), -2.0f);
    EXPECT_EQ(sdk_dispRT_process_oclmvk_out(handle, scene.main.data, scene.aux.data, kSize, kSize, first.data(),
                                            second.data(), nullptr),
              ZQDISP_OK);
    EXPECT_EQ(first, second);
    // A positive maximum shows a real map rather than one left all zero.
    EXPECT_GT(*std::max_element(first.begin(), first.end()), 0.0f);
    EXPECT_EQ(sdk_dispRT_destroy(handle), ZQDISP_OK);
}

TEST(ZqDisp, CreateRejectsBadArguments)
{
    EXPECT_EQ(sdk_dispRT_create(nullptr, 0, kSize, kSize), ZQDISP_BAD_ARGUMENT);
    struct Size {
        int height, width;
    };
    // Sizes that are zero, negative or odd in either dimension.
    for (const Size s : {Size{0, 256}, {256, 0}, {-2, 256}, {256, -2}, {255, 256}, {256, 255}}) {
        // handle starts non-null, so the check below proves that create clears it on rejection.
        int previous = 0;
        void* handle = &previous;
        EXPECT_EQ(sdk_dispRT_create(&handle, 0, s.height, s.width), ZQDISP_BAD_ARGUMENT)
            << s.height << " x " << s.width;
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(sdk_dispRT_destroy(nullptr), ZQDISP_BAD_ARGUMENT);
}

TEST(ZqDisp, ProcessRejectsBadArgumentsAndWritesNothing)
{
    const StereoScene scene = renderStereoScene({});
    const unsigned char* main = scene.main.data;
    const unsigned char* aux = scene.aux.data;
    void* handle = nullptr;
    ASSERT_EQ(sdk_dispRT_create(&handle, 0, kSize, kSize), ZQDISP_OK);
    // Filled with 7 so that any write by a rejected call is detected.
    std::vector<float> map(kMapSize * kMapSize, 7.0f);
    struct Call {
        const char* what;
        void* handle;
        const unsigned char* left;
        const unsigned char* right;
        int height, width;
        float* out;
    };
    const Call calls[] = {
        {"null handle", nullptr, main, aux, kSize, kSize, map.data()},
        {"null main image", handle, nullptr, aux, kSize, kSize, map.data()},
        {"null second image", handle, main, nullptr, kSize, kSize, map.data()},
        {"null output", handle, main, aux, kSize, kSize, nullptr},
        {"other height", handle, main, aux, kSize / 2, kSize, map.data()},
        {"other width", handle, main, aux, kSize, kSize / 2, map.data()},
    };
    for (const Call& c : calls) {
        // map is passed as out2 in every call, so the count also shows out2 is untouched, even in
        // the null-output case.
        EXPECT_EQ(sdk_dispRT_process_oclmvk_out(c.handle, c.left, c.right, c.height, c.width, c.out, map.data(),
                                                kIdentity),
                  ZQDISP_BAD_ARGUMENT)
            << c.what;
        EXPECT_EQ(std::count(map.begin(), map.end(), 7.0f), static_cast<long>(map.size())) << c.what;
    }
    EXPECT_EQ(sdk_dispRT_destroy(handle), ZQDISP_OK);
}

// The ground truth the tests above rely on: with whole-pixel disparities,
// every main pixel that both cameras see reappears d pixels further left.
TEST(StereoScene, SecondViewIsTheMainViewShiftedByTheDisparity)
{
    // Whole-pixel disparities make shifted samples land on pixel centres, so 8-bit values compare
    // exactly.
    StereoSceneParams params;
    params.size = cv::Size(120, 90);
    params.farDisparity = 2.0f;
    params.nearDisparity = 9.0f;
    params.nearObject = cv::Rect(30, 20, 50, 40);
    const StereoScene scene = renderStereoScene(params);
    ASSERT_EQ(scene.main.size(), params.size);
    ASSERT_EQ(scene.aux.size(), params.size);
    ASSERT_EQ(scene.main.type(), CV_8UC1);
    ASSERT_EQ(scene.aux.type(), CV_8UC1);

    const cv::Rect& near = scene.nearObject;
    int compared = 0;
    for (int y = 0; y < params.size.height; ++y)
        for (int x = 0; x < params.size.width; ++x) {
            const bool onObject = near.contains(cv::Point(x, y));
            const float truth = onObject ? params.nearDisparity : params.farDisparity;
            ASSERT_EQ(scene.disparity.at<float>(y, x), truth) << x << ", " << y;
            const int seenAt = x - static_cast<int>(truth);
            // A background pixel is hidden when the object covers the spot it reaches in the
            // second view; that spot's main-image column is seenAt + nearDisparity. For example x
            // = 25, y = 30 gives seenAt 23 and 23 + 9 = 32, inside the object's columns 30..79, so
            // the pixel is skipped.
            const bool hidden = !onObject && near.contains(cv::Point(seenAt + static_cast<int>(params.nearDisparity), y));
            if (seenAt < 0 || hidden)
                continue;
            ASSERT_EQ(scene.aux.at<uint8_t>(y, seenAt), scene.main.at<uint8_t>(y, x)) << x << ", " << y;
            ++compared;
        }
    // At least three quarters of the 120 x 90 pixels, that is more than 8100, must have been
    // compared.
    EXPECT_GT(compared, params.size.area() * 3 / 4);

    const StereoScene centred = renderStereoScene({});
    // The default centred object is 256 / 4 = 64 in from each side and 256 / 2 = 128 across.
    EXPECT_EQ(centred.nearObject, cv::Rect(64, 64, 128, 128));
}

}  // namespace
