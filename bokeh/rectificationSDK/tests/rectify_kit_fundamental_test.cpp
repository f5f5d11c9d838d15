// The uncalibrated kit's main estimate on pairs of known camera pairs: the
// fundamental-matrix search, its quality value and epipoles, the rectifying
// homographies, the relative pose, and the cache's decisions.
#include "rectify_kit_uncalibrated.h"

#include "log_capture.h"
#include "synthetic_stereo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Points = std::vector<cv::Point2f>;
using twinbokeh_test::LogCapture;
using twinbokeh_test::StereoPairsParams;
using twinbokeh_test::synthetic_stereo_pairs;

// The rectified row of p under H: its y divided by its w in homogeneous coordinates.
double row_of(const cv::Mat& H, const cv::Point2f& p)
{
    const cv::Mat x = H * (cv::Mat_<double>(3, 1) << p.x, p.y, 1);
    return x.at<double>(1) / x.at<double>(2);
}

// Largest row gap over all pairs; pts2 must hold at least as many points as pts1.
double largest_row_difference(const cv::Mat& H1, const cv::Mat& H2, const Points& pts1, const Points& pts2)
{
    double largest = 0;
    for (size_t k = 0; k < pts1.size(); ++k)
        largest = std::max(largest, std::fabs(row_of(H1, pts1[k]) - row_of(H2, pts2[k])));
    return largest;
}

// The failure paths are expected to return exactly the identity, in double precision.
bool is_identity(const cv::Mat& H)
{
    return H.type() == CV_64F && cv::norm(H, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF) == 0.0;
}

// An exactly rectified pair: the same rows, the second point to the left.
void rectified_pairs(int count, Points& pts1, Points& pts2)
{
    // A fixed seed makes the pairs the same on every run.
    cv::RNG rng(3);
    for (int k = 0; k < count; ++k) {
        // x starts at 50, so after a shift of up to 40 the second point is still at column 10 or
        // beyond.
        const cv::Point2f p(rng.uniform(50.f, 600.f), rng.uniform(10.f, 470.f));
        pts1.push_back(p);
        pts2.push_back(p - cv::Point2f(rng.uniform(2.f, 40.f), 0));
    }
}

TEST(KitFundamental, ExactPairsAreRectifiedRowForRowAndGiveTheirPose)
{
    auto scene = synthetic_stereo_pairs({});
    rectifyKitUncalibrated kit;
    cv::Mat H1, H2;
    srand48(11);
    // This method reports success with 0, unlike the SDK functions, which use 1.
    ASSERT_EQ(0, kit.get_transform_mat_partialcalibrated(scene.pts1, scene.pts2, 640, 480, scene.K, scene.K, H1, H2));
    EXPECT_EQ(kit.inliers1.size(), scene.pts1.size()) << "every pair is accepted";
    EXPECT_LT(largest_row_difference(H1, H2, scene.pts1, scene.pts2), 2e-4);

    // decomposeE works from the essentialMat left by the estimate above, so it must be called
    // after it.
    ASSERT_EQ(1, kit.decomposeE());
    // eulerAngles are in degrees, so the scene's angles in radians are converted before comparing.
    const cv::Vec3d angles = StereoPairsParams().angles * (180 / CV_PI);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(kit.eulerAngles.at<double>(k), angles[k], 1e-3) << k;
    // The expected translation is t divided by its x component, so its first entry is 1; t =
    // (-0.1, a, b) becomes (1, -10a, -10b).
    const cv::Mat direction = scene.t / scene.t.at<double>(0);
    EXPECT_LT(cv::norm(kit.translationVec, direction, cv::NORM_INF), 1e-3);

    cv::Mat gotAngles, gotT;
    // The same seed draws the same samples, so the angles must match exactly.
    srand48(11);
    EXPECT_EQ(1, kit.get_relative_angle_and_translation(scene.pts1, scene.pts2, 640, 480, scene.K, scene.K, gotAngles,
                                                        gotT));
    EXPECT_EQ(cv::norm(gotAngles, kit.eulerAngles, cv::NORM_INF), 0.0);
}

TEST(KitFundamental, DecomposesASidewaysTranslation)
{
    rectifyKitUncalibrated kit;
    // The cross-product matrix of (1, 0, 0): a pure sideways translation with no rotation.
    kit.essentialMat = (cv::Mat_<double>(3, 3) << 0, 0, 0, 0, 0, -1, 0, 1, 0);
    ASSERT_EQ(1, kit.decomposeE());
    EXPECT_LT(cv::norm(kit.eulerAngles, cv::Mat::zeros(3, 1, CV_64F), cv::NORM_INF), 1e-9);
    EXPECT_LT(cv::norm(kit.translationVec, cv::Mat((cv::Mat_<double>(3, 1) << 1, 0, 0)), cv::NORM_INF), 1e-9);

    // A rotation of 30 degrees is no plausible pose of a camera pair.
    rectifyKitUncalibrated turned;
    // 0.52 radian, close to 30 degrees, is refused with 0.
    auto scene = synthetic_stereo_pairs({.count = 50, .angles = {0, 0.52, 0}});
    turned.essentialMat = scene.E;
    EXPECT_EQ(0, turned.decomposeE());
}

TEST(KitFundamental, InlierCountStopsAtItsLimit)
{
    auto scene = synthetic_stereo_pairs({.count = 40});
    rectifyKitUncalibrated kit;
    cv::Mat F = scene.F.clone();
    for (const int limit : {0, -1}) {
        // A limit of 0 or -1 counts every inlier.
        EXPECT_EQ(40, kit.getInliers(F, scene.pts1, scene.pts2, limit));
        EXPECT_EQ(kit.inliers1.size(), 40u);
    }
    // A positive limit stops once that many are found, keeping them in input order, as the check
    // on inliers2[4] shows.
    EXPECT_EQ(5, kit.getInliers(F, scene.pts1, scene.pts2, 5));
    EXPECT_EQ(kit.inliers1.size(), 5u);
    EXPECT_EQ(kit.inliers2[4], scene.pts2[4]);
    Points none;
    EXPECT_EQ(0, kit.getInliers(F, none, none, -1));
}

TEST(KitFundamental, RectifiedPairHasNoQualityCostAndNoEpipoleBeside)
{
    Points pts1, pts2;
    rectified_pairs(60, pts1, pts2);
    rectifyKitUncalibrated kit;
    kit.imageWidth = 640;
    kit.imageHeight = 480;
    // The cross-product matrix of (1, 0, 0), which is the F of an exactly rectified pair and puts
    // both epipoles at infinity along x; its quality cost is exactly 0.
    cv::Mat F = (cv::Mat_<double>(3, 3) << 0, 0, 0, 0, 0, -1, 0, 1, 0);
    EXPECT_EQ(0.0, kit.getFQuality(F));

    // The search takes the first candidate: it is already perfect, so one
    // shuffle of 59 draws is all it consumes.
    cv::Mat found, I = cv::Mat::eye(3, 3, CV_64F);
    srand48(5);
    // This form takes two camera matrices, here identities, and 200 iterations, and returns 1.
    ASSERT_EQ(1, kit.getF_ransac(pts1, pts2, I, I, 200, found));
    // Takes the next draw after the search, then reseeds and skips 59 draws; the two draws must
    // match, so the search used exactly one shuffle of the 60 pairs.
    const long next = lrand48();
    srand48(5);
    for (int k = 0; k < 59; ++k)
        lrand48();
    EXPECT_EQ(next, lrand48());
    // OpenCV cannot scale it by F(2,2) = 0: compare up to scale.
    const double scale = found.at<double>(2, 1);
    EXPECT_LT(cv::norm(found / scale, F, cv::NORM_INF), 1e-6);

    cv::Mat e1, e2;
    // getEpipole gives 0 for the exactly rectified F, 1 for an almost sideways translation, and 0
    // for an almost vertical one.
    EXPECT_EQ(0, kit.getEpipole(F, e1, e2));
    auto nearly = synthetic_stereo_pairs({.angles = {0, 0, 0}, .t = {-0.1, 0.00001, 0.0005}});
    EXPECT_EQ(1, kit.getEpipole(nearly.F, e1, e2)) << e1 << e2;
    auto vertical = synthetic_stereo_pairs({.t = {0.001, -0.1, 0.0005}});
    EXPECT_EQ(0, kit.getEpipole(vertical.F, e1, e2));
}

TEST(KitFundamental, EpipolesAtMidHeightTwoAndAHalfWidthsAwayAreNotBeside)
{
    rectifyKitUncalibrated kit;
    kit.imageWidth = 640;
    kit.imageHeight = 480;
    // Both epipoles at (1600, 240): beyond three heights but within three widths.
    cv::Mat e = (cv::Mat_<double>(3, 1) << 1600, 240, 1), F;
    // A cross-product matrix F of e satisfies F e = 0 and Fᵀ e = 0, so both epipoles are e itself.
    kit.vec2crossmat(e, F);
    // Pins the quality value for this F to within 1e-12.
    EXPECT_NEAR(kit.getFQuality(F), 0.4178360254901075, 1e-12);
    for (const int type : {CV_64F, CV_32F}) {
        SCOPED_TRACE(type);
        cv::Mat typed, e1, e2;
        F.convertTo(typed, type);
        EXPECT_EQ(0, kit.getEpipole(typed, e1, e2));
        // The epipoles come back as CV_64F even when F is CV_32F.
        ASSERT_EQ(e1.type(), CV_64F);
        EXPECT_LT(cv::norm(e1, e, cv::NORM_INF), 1e-3);
        EXPECT_LT(cv::norm(e2, e, cv::NORM_INF), 1e-3);
    }
}

TEST(KitFundamental, SearchRefusesTooFewPairsAndDegenerateSamples)
{
    auto scene = synthetic_stereo_pairs({.count = 19});
    rectifyKitUncalibrated kit;
    kit.imageWidth = 640;
    kit.imageHeight = 480;
    cv::Mat F = cv::Mat::ones(3, 3, CV_64F);
    LogCapture log;
    // 19 pairs are too few for both forms of the search: each returns 0 and leaves F unchanged.
    EXPECT_EQ(0, kit.getF_ransac(scene.pts1, scene.pts2, 50, F));
    EXPECT_EQ(0, kit.getF_ransac(scene.pts1, scene.pts2, scene.K, scene.K, 50, F));
    EXPECT_EQ(cv::norm(F, cv::Mat::ones(3, 3, CV_64F), cv::NORM_INF), 0.0);

    // Twenty copies of one pair: every sample is degenerate.
    Points same1(25, cv::Point2f(100, 100)), same2(25, cv::Point2f(90, 100));
    // 25 copies of one pair make every sample degenerate: the search gives 0 and leaves F as it
    // was.
    EXPECT_EQ(0, kit.getF_ransac(same1, same2, 20, F));
    EXPECT_EQ(cv::norm(F, cv::Mat::ones(3, 3, CV_64F), cv::NORM_INF), 0.0);
}

TEST(KitFundamental, ExactlyRectifiedPairsGiveNoHomographyRatherThanNotANumber)
{
    // A cached F of an exactly rectified pair puts both epipoles at infinity.
    Points pts1, pts2;
    rectified_pairs(200, pts1, pts2);
    auto record = std::make_unique<ZqCalibParas>();
    rectifyKitUncalibrated kit(record.get());
    cv::Mat F = (cv::Mat_<double>(3, 3) << 0, 0, 0, 0, 0, -1, 0, 1, 0);
    // F is stored in the record first, so the estimate below loads it, judges it good enough, and
    // then finds that the homographies it yields are not finite.
    kit.cacheMatchedPairs(record.get(), pts1, pts2, F);
    cv::Mat I = cv::Mat::eye(3, 3, CV_64F), H1, H2;
    LogCapture log;
    // That case ends with -2 and identity homographies rather than NaN values.
    EXPECT_EQ(-2, kit.get_transform_mat_partialcalibrated(pts1, pts2, 640, 480, I, I, H1, H2));
    EXPECT_TRUE(is_identity(H1) && is_identity(H2));
    EXPECT_TRUE(log.mentions("rect_debug", "Loaded parameter is good enough"));
    EXPECT_TRUE(log.contains("rect_debug", "[Rectification] the homographies are not finite. Use Default paras."));
}

TEST(KitFundamental, NoiseIsNoRectification)
{
    // With identity camera matrices a small-scaled F passes the algebraic
    // test; the pairs themselves do not follow it.
    for (const bool withK : {false, true}) {
        SCOPED_TRACE(withK);
        Points pts1, pts2;
        twinbokeh_test::random_pairs(200, 9, pts1, pts2);
        rectifyKitUncalibrated kit;
        cv::Mat K = withK ? twinbokeh_test::test_camera() : cv::Mat::eye(3, 3, CV_64F), H1, H2;
        srand48(4);
        // Noise gives -2 and identity homographies, both with and without a real camera matrix.
        EXPECT_EQ(-2, kit.get_transform_mat_partialcalibrated(pts1, pts2, 640, 480, K, K, H1, H2));
        EXPECT_TRUE(is_identity(H1) && is_identity(H2));
    }
}

// The cache's decisions, each starting from a record written by a first
// estimate on one scene, then fed the pairs of a second.
TEST(KitFundamental, CacheDecisions)
{
    const auto scene = synthetic_stereo_pairs({});
    const auto other = synthetic_stereo_pairs({.angles = {0.03, 0.05, -0.02}, .t = {-0.1, 0.01, 0.003}, .seed = 2});
    Points noise1, noise2;
    twinbokeh_test::random_pairs(300, 5, noise1, noise2);
    // Keeps the first share of the scene's pairs and replaces the rest with noise pairs of the
    // same index; the noise must be at least as long as the scene.
    auto mixed = [&](double share) {  // the scene's pairs, the rest replaced by noise
        Points p1 = scene.pts1, p2 = scene.pts2;
        for (size_t k = size_t(share * p1.size()); k < p1.size(); ++k) {
            p1[k] = noise1[k];
            p2[k] = noise2[k];
        }
        return std::make_pair(p1, p2);
    };
    // 85% and 60% of the pairs still come from the scene.
    const auto mostly = mixed(0.85), partly = mixed(0.6);

    const struct {
        const char* name;
        bool cached;
        // References into the scenes and mixes above, all of which outlive the table.
        const Points &pts1, &pts2;
        const char* said;
        bool rewritten;
        int result;
    } cases[] = {
        {"first call", false, scene.pts1, scene.pts2, "[Rectification] Use New paras (#inliers = 100.00%", true, 0},
        {"same scene again", true, scene.pts1, scene.pts2,
         "[Rectification] Loaded parameter is good enough (#inliers = 100.00%", false, 0},
        {"another pose", true, other.pts1, other.pts2, "[Rectification] Use Updated paras", true, 0},
        {"most pairs still fit", true, mostly.first, mostly.second,
         "[Rectification] Loaded parameter needs update (#inliers = 85.00%", true, 0},
        {"too few pairs fit anything", true, partly.first, partly.second,
         "[Rectification] New paras is too worse to use. Use Loaded paras.", false, -2},
        {"noise without a cache", false, noise1, noise2,
         "[Rectification] New paras is too worse to use. Use Default paras.", false, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, with an empty version and a count of 0, so it starts with
        // no cache.
        auto record = std::make_unique<ZqCalibParas>();
        record->version[0] = '\0';
        record->count = 0;
        cv::Mat K = scene.K.clone(), H1, H2;
        if (c.cached) {
            // A first estimate on the scene fills the record before the call under test.
            rectifyKitUncalibrated first(record.get());
            Points p1 = scene.pts1, p2 = scene.pts2;
            srand48(21);
            ASSERT_EQ(0, first.get_transform_mat_partialcalibrated(p1, p2, 640, 480, K, K, H1, H2));
        }
        // A byte copy taken before the call; memcmp against it shows whether the record was
        // rewritten.
        auto before = std::make_unique<ZqCalibParas>(*record);
        rectifyKitUncalibrated kit(record.get());
        Points p1 = c.pts1, p2 = c.pts2;
        LogCapture log;
        // A different seed from the first estimate, so the second one does not repeat its samples.
        srand48(22);
        EXPECT_EQ(c.result, kit.get_transform_mat_partialcalibrated(p1, p2, 640, 480, K, K, H1, H2));
        EXPECT_TRUE(log.mentions("rect_debug", c.said)) << c.said;
        EXPECT_EQ(c.rewritten, std::memcmp(before.get(), record.get(), sizeof(ZqCalibParas)) != 0);
        if (c.rewritten) {
            EXPECT_STREQ(record->version, "v0.3");
            EXPECT_GT(record->count, 0);
            EXPECT_LE(record->count, 1000);
        }
        // Only the noise-free point lists are held to the row check; the address tells which lists
        // these are.
        const bool exact = &c.pts1 == &scene.pts1 || &c.pts1 == &other.pts1;
        if (c.result == 0 && exact) {
            EXPECT_LT(largest_row_difference(H1, H2, c.pts1, c.pts2), 2e-3);
        }
    }
}

TEST(KitFundamental, MostlyFittingCacheLendsItsPairs)
{
    const auto scene = synthetic_stereo_pairs({});
    auto record = std::make_unique<ZqCalibParas>();
    record->version[0] = '\0';
    cv::Mat K = scene.K.clone(), H1, H2;
    {
        rectifyKitUncalibrated first(record.get());
        Points p1 = scene.pts1, p2 = scene.pts2;
        srand48(21);
        ASSERT_EQ(0, first.get_transform_mat_partialcalibrated(p1, p2, 640, 480, K, K, H1, H2));
    }
    Points noise1, noise2;
    twinbokeh_test::random_pairs(300, 5, noise1, noise2);
    // 170 scene pairs plus 30 noise pairs: 200 in all, 85% of which fit.
    Points p1(scene.pts1.begin(), scene.pts1.begin() + 170), p2(scene.pts2.begin(), scene.pts2.begin() + 170);
    p1.insert(p1.end(), noise1.begin(), noise1.begin() + 30);
    p2.insert(p2.end(), noise2.begin(), noise2.begin() + 30);
    rectifyKitUncalibrated kit(record.get());
    srand48(23);
    // The result is not checked here; only the inlier count matters.
    kit.get_transform_mat_partialcalibrated(p1, p2, 640, 480, K, K, H1, H2);
    // The new estimate counted the 300 cached pairs beside the 170 new ones
    // that fit.
    EXPECT_GE(kit.inliers1.size(), 470u);
}

}  // namespace
