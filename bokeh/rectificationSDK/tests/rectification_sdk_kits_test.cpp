// Entry points around the single-homography and calibrated kits, and the
// dual-camera module check, on a textured scene of three depth layers.
#include "rectification_sdk_kits.h"

#include "log_capture.h"
#include "single_homography_pairs.h"
#include "textured_noise.h"
#include "zq_calib_file_util.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstdlib>

using twinbokeh_test::LogCapture;
using twinbokeh_test::textured_noise;
using twinbokeh_test::warp_by;

namespace {

constexpr int kRowShift = 3;

// A textured layer of the scene: where it shows in the first image, and how
// far it moves in the second (pixel p of the second shows the layer at p +
// move).
struct Layer {
    cv::Point move;
    std::vector<cv::Rect> rects;
};

struct LayeredPair {
    cv::Mat first, second;  // 8-bit grey
    // Background points of the first image that no nearer layer hides in
    // either image, with their matches in the second.
    std::vector<cv::Point2f> background1, background2;
};

// The layers painted from the far background (the first, covering all) to
// the nearest.
LayeredPair layered_scene(cv::Size size, const std::vector<Layer>& layers)
{
    LayeredPair pair;
    pair.first = cv::Mat(size, CV_8U);
    pair.second = cv::Mat(size, CV_8U);
    const cv::Rect all(cv::Point(), size);
    for (size_t k = 0; k < layers.size(); ++k) {
        const cv::Point move = layers[k].move;
        const cv::Mat texture = textured_noise(size, 40 + k);
        const cv::Mat moved = warp_by(texture, cv::Matx33d(1, 0, move.x, 0, 1, move.y, 0, 0, 1));
        for (const cv::Rect& rect : layers[k].rects) {
            texture(rect).copyTo(pair.first(rect));
            const cv::Rect shown = (rect - move) & all;
            moved(shown).copyTo(pair.second(shown));
        }
    }
    for (int y = 20; y < size.height - 40; y += 20)
        for (int x = 40; x < size.width - 20; x += 20) {
            const cv::Point2f p(x, y), q = p - cv::Point2f(layers[0].move);
            bool hidden = false;
            for (size_t k = 1; k < layers.size(); ++k)
                for (const cv::Rect& rect : layers[k].rects)
                    hidden = hidden || rect.contains(p) || (rect - layers[k].move).contains(q);
            if (!hidden) {
                pair.background1.push_back(p);
                pair.background2.push_back(q);
            }
        }
    return pair;
}

// Three layers of disparities 4, 12 and 24, the second picture kRowShift rows
// lower: a homography of its rows lines it up.
LayeredPair side_by_side_scene(cv::Size size)
{
    const int w = size.width, h = size.height;
    return layered_scene(size, {{{4, -kRowShift}, {{0, 0, w, h}}},
                                {{12, -kRowShift}, {{w / 8, h / 6, w / 3, h / 2}}},
                                {{24, -kRowShift}, {{w / 2, h / 3, w / 3, h / 2}}}});
}

// The second camera also a quarter of the baseline lower: each layer moves up
// by a quarter of its disparity, and the near layers stand in alternating
// columns, so that no homography lines up most rows.
LayeredPair rows_apart_scene(cv::Size size)
{
    const int w = size.width / 6, top = size.height / 8, h = 3 * size.height / 4;
    return layered_scene(size, {{{4, 1}, {cv::Rect(cv::Point(), size)}},
                                {{28, 7}, {{w, top, w, h}, {4 * w, top, w, h}}},
                                {{56, 14}, {{2 * w, top, w, h}, {5 * w, top, w, h}}}});
}

cv::Point2d mapped(const cv::Mat& H, const cv::Point2f& p)
{
    cv::Mat Hd;
    H.convertTo(Hd, CV_64F);
    const cv::Vec3d q = cv::Matx33d(Hd.ptr<double>()) * cv::Vec3d(p.x, p.y, 1);
    return {q[0] / q[2], q[1] / q[2]};
}

// The largest row difference of the background matches after rectification.
double row_error(const LayeredPair& scene, const cv::Mat& H1, const cv::Mat& H2)
{
    double worst = 0;
    for (size_t i = 0; i < scene.background1.size(); ++i)
        worst = std::max(worst, std::abs(mapped(H1, scene.background1[i]).y - mapped(H2, scene.background2[i]).y));
    return worst;
}

// The process's matched-pairs record, started empty for one test.
class RectificationSdkKitsWithRecord : public ::testing::Test {
protected:
    void SetUp() override { start_cache_calib_paras(nullptr); }
    void TearDown() override { stop_cache_calib_paras(nullptr); }
};

TEST(RectificationSdkKits, ImageEntryPointAlignsTheSecondImagesRows)
{
    const LayeredPair scene = side_by_side_scene(cv::Size(640, 480));
    cv::Mat withAlpha;
    cv::cvtColor(scene.second, withAlpha, cv::COLOR_GRAY2BGRA);
    const struct {
        int method;
        cv::Mat second;
    } cases[] = {{3, scene.second}, {4, scene.second}, {4, withAlpha}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << ", " << c.second.channels() << " channels");
        cv::Mat H1, H2;
        double score = -1;
        srand48(2);
        ASSERT_EQ(0, get_rectification_mat_uncalibrated(scene.first, c.second, H1, H2, c.method, score, 1));
        EXPECT_GT(score, 0.8);
        EXPECT_LT(row_error(scene, H1, H2), 1.0);
    }
}

TEST_F(RectificationSdkKitsWithRecord, CachedImageEstimateIsReusedOnTheSameScene)
{
    const LayeredPair scene = side_by_side_scene(cv::Size(640, 480));
    cv::Mat H1, H2, again1, again2;
    double score = -1;
    srand48(6);
    ASSERT_EQ(0, get_rectification_mat_uncalibrated(scene.first, scene.second, H1, H2, 5, score, 1));
    EXPECT_GT(score, 0.8);
    EXPECT_LT(row_error(scene, H1, H2), 1.0);
    EXPECT_EQ(0, strcmp("v0.3", zq_calib_paras->version));

    ASSERT_EQ(0, get_rectification_mat_uncalibrated(scene.first, scene.second, again1, again2, 5, score, 1));
    EXPECT_EQ(0, score);  // the cached fit, no new one
    EXPECT_EQ(0, cv::norm(again2, H2, cv::NORM_INF));
    EXPECT_EQ(0, cv::norm(again1, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF));
}

TEST(RectificationSdkKits, ImageEntryPointReportsTooFewPairsAndRefusesUnknownMethods)
{
    const cv::Mat blank(480, 640, CV_8U, cv::Scalar(128));
    cv::Mat H1, H2;
    double score = -1;
    EXPECT_EQ(-2, get_rectification_mat_uncalibrated(blank, blank, H1, H2, 4, score, 1));
    EXPECT_EQ(0, score);
    // Pictures of a type the matcher cannot describe give no pairs either.
    LogCapture log;
    EXPECT_EQ(-2, get_rectification_mat_uncalibrated(cv::Mat::zeros(480, 640, CV_16U), blank, H1, H2, 4, score, 1));
    EXPECT_TRUE(log.contains("stereosdk", "[ERROR] Unsupported image type."));

    const LayeredPair scene = side_by_side_scene(cv::Size(320, 240));
    for (const int method : {0, 2, 6, -4}) {
        cv::Mat untouched1 = cv::Mat::ones(2, 2, CV_8U), untouched2 = untouched1.clone();
        score = 7;
        EXPECT_EQ(-1, get_rectification_mat_uncalibrated(scene.first, scene.second, untouched1, untouched2, method,
                                                         score, 1))
            << "method " << method;
        EXPECT_EQ(7, score);
        EXPECT_EQ(CV_8U, untouched1.type());
        EXPECT_EQ(CV_8U, untouched2.type());
    }
}

TEST(RectificationSdkKits, PointEntryPointsFoldFailuresIntoZero)
{
    using namespace single_homography_pairs;
    Pairs aligned = fixture(kRowFit, 1, 150);
    Pairs few = fixture(kRowFit, 1, 99);
    Pairs unrelated = noise(150);
    const struct {
        const char* what;
        Pairs* pairs;
        int result;
    } cases[] = {{"aligned", &aligned, 1}, {"99 pairs", &few, 0}, {"unrelated", &unrelated, 0}};
    for (const auto& c : cases) {
        cv::Mat H1, H2;
        srand48(8);
        EXPECT_EQ(c.result, get_rectification_mat_uncalibrated(c.pairs->first, c.pairs->second, 640, 480, H1, H2))
            << c.what;
        srand48(8);
        EXPECT_EQ(c.result,
                  get_rectification_mat_uncalibrated_zq_cali(c.pairs->first, c.pairs->second, 640, 480, H1, H2))
            << c.what;
    }
}

TEST(RectificationSdkKits, CalibratedEntryPointHandsOutTheKitsHomographies)
{
    const cv::Mat K = (cv::Mat_<float>(3, 3) << 800, 0, 320, 0, 800, 240, 0, 0, 1);
    const cv::Mat RT1 = (cv::Mat_<float>(3, 4) << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
    const cv::Mat RT2 = (cv::Mat_<float>(3, 4) << 1, 0, 0, -40, 0, 1, 0, 0, 0, 0, 1, 0);
    cv::Mat H1, H2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, get_rectification_mat_calibrated(K, RT1, K, RT2, H1, H2));
    testing::internal::GetCapturedStdout();
    EXPECT_LT(cv::norm(H1, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-4);
    EXPECT_LT(cv::norm(H2, cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 1e-4);
}

TEST(DualCameraCheck, WorksAtMostAThousandPixelsWide)
{
    const struct {
        cv::Size picture, working;
    } cases[] = {
        {{4000, 3000}, {1000, 750}}, {{640, 480}, {640, 480}}, {{1000, 3}, {1000, 3}}, {{2000, 999}, {1000, 499}},
        {{4000, 3}, {1000, 0}}, {{1000, INT_MAX}, {1000, INT_MAX}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.working, dualcam_working_size(c.picture.width, c.picture.height)) << c.picture;
    EXPECT_EQ(cv::Matx33d(1000, 0, 500, 0, 1000, 375, 0, 0, 1), dualcam_camera_matrix({1000, 750}));
    EXPECT_EQ(cv::Matx33d(641, 0, 320, 0, 641, 240, 0, 0, 1), dualcam_camera_matrix({641, 481}));
}

struct DualcamResult {
    int status;
    float score, pose[6];
};

DualcamResult check(unsigned char* first, cv::Size firstSize, unsigned char* second, cv::Size secondSize,
                    float param1 = 1, float param2 = 1)
{
    DualcamResult r;
    r.status = check_dualcam(first, 0, firstSize.width, firstSize.height, second, 0, secondSize.width,
                             secondSize.height, param1, param2, r.score, r.pose[0], r.pose[1], r.pose[2], r.pose[3],
                             r.pose[4], r.pose[5]);
    return r;
}

void expect_no_pose(const DualcamResult& r, const char* what)
{
    EXPECT_EQ(0, r.score) << what;
    for (float value : r.pose)
        EXPECT_EQ(1e8f, value) << what;
}

TEST(DualCameraCheck, RefusesBadInputBeforeLookingAtThePictures)
{
    std::vector<unsigned char> picture(64 * 48 * 3, 128);
    unsigned char* p = picture.data();
    const cv::Size size(64, 48);
    const struct {
        const char* what;
        unsigned char *first, *second;
        cv::Size firstSize, secondSize;
        float param1, param2;
    } cases[] = {
        {"no first picture", nullptr, p, size, size, 1, 1},
        {"no second picture", p, nullptr, size, size, 1, 1},
        {"first parameter 0", p, p, size, size, 0, 1},
        {"second parameter below 0", p, p, size, size, 1, -2},
        {"first width 0", p, p, {0, 48}, size, 1, 1},
        {"first height below 0", p, p, {64, -1}, size, 1, 1},
        {"second width below 0", p, p, size, {-64, 48}, 1, 1},
        {"second height 0", p, p, size, {64, 0}, 1, 1},
        {"working height 0", p, p, {4000, 3}, size, 1, 1},
    };
    for (const auto& c : cases) {
        const DualcamResult r = check(c.first, c.firstSize, c.second, c.secondSize, c.param1, c.param2);
        EXPECT_EQ(-1, r.status) << c.what;
        expect_no_pose(r, c.what);
    }
}

TEST(DualCameraCheck, FeaturelessPicturesGiveTooFewPairs)
{
    std::vector<unsigned char> picture(320 * 240 * 3, 90);
    LogCapture log;
    const DualcamResult r = check(picture.data(), {320, 240}, picture.data(), {320, 240});
    EXPECT_EQ(-2, r.status);
    expect_no_pose(r, "featureless");
    EXPECT_TRUE(log.contains("rect_debug", "[ERROR] Insuffcient keypoints detected."));
}

TEST(DualCameraCheck, MeasuresAlignmentAndPoseOfASideBySideModule)
{
    // A 4000 x 3000 first picture made of 4 x 4 blocks of a 1000 x 750
    // scene: its working copy is the scene itself. The second picture comes
    // at two sizes; either is brought to the first's working size.
    const LayeredPair scene = side_by_side_scene(cv::Size(1000, 750));
    cv::Mat first, second, large, small;
    cv::cvtColor(scene.first, first, cv::COLOR_GRAY2BGR);
    cv::cvtColor(scene.second, second, cv::COLOR_GRAY2BGR);
    cv::resize(first, large, cv::Size(4000, 3000), 0, 0, cv::INTER_NEAREST);
    const struct {
        const char* what;
        cv::Mat second;
    } cases[] = {{"second at 1000 x 750", second.clone()},
                 {"second at 2000 x 1500", [&] {
                      cv::Mat twice;
                      cv::resize(second, twice, cv::Size(2000, 1500), 0, 0, cv::INTER_NEAREST);
                      return twice;
                  }()}};
    for (const auto& c : cases) {
        srand48(13);
        const DualcamResult r = check(large.data, large.size(), c.second.data, c.second.size());
        EXPECT_EQ(0, r.status) << c.what;
        EXPECT_GT(r.score, 0.8f) << c.what;
        for (int k = 0; k < 3; ++k)
            EXPECT_LT(std::abs(r.pose[k]), 1.f) << c.what << ": angle " << k;
        // The second camera sits to the right: the translation runs along x.
        EXPECT_GT(std::abs(r.pose[3]), 0.9f) << c.what;
        EXPECT_LT(std::abs(r.pose[4]) + std::abs(r.pose[5]), 0.3f) << c.what;
    }
}

TEST(DualCameraCheck, PoorAlignmentStillMeasuresThePose)
{
    // Rows of the three layers cannot all be lined up, but the pose is
    // there to measure.
    const LayeredPair scene = rows_apart_scene(cv::Size(640, 480));
    cv::Mat first, second;
    cv::cvtColor(scene.first, first, cv::COLOR_GRAY2BGR);
    cv::cvtColor(scene.second, second, cv::COLOR_GRAY2BGR);
    srand48(17);
    LogCapture log;
    const DualcamResult r = check(first.data, first.size(), second.data, second.size());
    EXPECT_EQ(-3, r.status);
    EXPECT_GT(r.score, 0.f);
    EXPECT_LT(r.score, 0.6f);
    for (int k = 0; k < 3; ++k)
        EXPECT_LT(std::abs(r.pose[k]), 3.f) << "angle " << k;
    // Translation along x, about a quarter of it along y.
    EXPECT_NEAR(1.f, std::abs(r.pose[3]), 0.05f);
    EXPECT_NEAR(0.25f, std::abs(r.pose[4]), 0.15f);
}

}  // namespace
