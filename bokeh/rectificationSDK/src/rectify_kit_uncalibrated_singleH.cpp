/*
 * Aligns the second image alone: H1 stays the identity and H2 is a projective least-squares fit,
 * taken from random 30-pair samples, that moves each second-image point onto its match's row
 * (layout non-zero) or column (layout zero). get_transform_mat_partialcalibrated checks the pairs
 * and calls fit_sheared_and_shifted, which runs get_Hy, rejects a best share below 0.6, and then
 * applies get_Hs's shear and get_Hk's shift to the fit, in that order. imageWidth and imageHeight,
 * set by the fit, feed the shear. The point-normalizing helpers pass through to a temporary
 * uncalibrated kit.
 */
#include "rectify_kit_uncalibrated_singleH.h"

#include "entry_point_guard.h"
#include "rectify_kit_shearing.h"
#include "rectify_kit_uncalibrated.h"

#include <android/log.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const char kTag[] = "rect_debug";
constexpr size_t kLeastPairs = 100;
constexpr int kTrials = 200;
constexpr int kSampleSize = 30;
constexpr double kPoorScore = 0.6;
// A trial that aligns more than this share of the pairs ends the search.
constexpr double kGoodEnough = 0.99;

// One sample's least-squares fit of the aligned coordinate of image 1
// (picked by `target`) as (h0 x2 + h1 y2 + h2) / (h3 x2 + h4 y2 + 1): H1 and
// H2 start as identities, h0..h2 go to H2's row `fittedRow` and h3, h4 to the
// first two entries of its third row.
void fit_one_sample(const std::vector<cv::Point2f>& pts1, const std::vector<cv::Point2f>& pts2,
                    float cv::Point2f::*target, int fittedRow, cv::Mat& H1, cv::Mat& H2)
{
    const int m = static_cast<int>(pair_count(pts1, pts2));
    cv::Mat A(m, 5, CV_64F), b(m, 1, CV_64F);
    for (int i = 0; i < m; ++i) {
        const float x2 = pts2[i].x, y2 = pts2[i].y, aligned = pts1[i].*target;
        double* row = A.ptr<double>(i);
        row[0] = x2;
        row[1] = y2;
        row[2] = 1;
        // The model aligned = (h0 x2 + h1 y2 + h2) / (h3 x2 + h4 y2 + 1), multiplied out, is
        // linear in h. For example, x2 = 10, y2 = 20 and y1 = 21 give the row (10, 20, 1, -210,
        // -420) with b = 21.
        row[3] = -(x2 * aligned);
        row[4] = -(y2 * aligned);
        b.at<double>(i) = aligned;
    }
    cv::Mat h;
    // With 30 equations and 5 unknowns, the SVD back-substitution gives the least-squares
    // solution.
    cv::SVD(A, 0).backSubst(b, h);
    H1 = cv::Mat::eye(3, 3, CV_64F);
    H2 = cv::Mat::eye(3, 3, CV_64F);
    // Only the fitted row changes. The other coordinate keeps its identity row and is touched only
    // through the shared denominator.
    for (int k = 0; k < 3; ++k)
        H2.at<double>(fittedRow, k) = h.at<double>(k);
    H2.at<double>(2, 0) = h.at<double>(3);
    H2.at<double>(2, 1) = h.at<double>(4);
}

}  // namespace

rectifyKitUncalibratedSingleH::rectifyKitUncalibratedSingleH()
{
    init();
}

rectifyKitUncalibratedSingleH::rectifyKitUncalibratedSingleH(const char* path)
{
    init();
    cachePath = path;
}

rectifyKitUncalibratedSingleH::rectifyKitUncalibratedSingleH(ZqCalibParas* record)
{
    init();
    calibParas = record;
}

// The path and record constructors set their borrowed pointer after this call, because init clears
// both. score starts at 0 here, so get_score reads 0 until a fit runs.
void rectifyKitUncalibratedSingleH::init()
{
    imageWidth = imageHeight = 0;
    score = 0;
    cachePath = nullptr;
    calibParas = nullptr;
}

int rectifyKitUncalibratedSingleH::get_transform_mat_partialcalibrated(std::vector<cv::Point2f>& pts1,
                                                                       std::vector<cv::Point2f>& pts2, int width,
                                                                       int height, cv::Mat& H1, cv::Mat& H2,
                                                                       int layout)
{
    // Lists of unequal length do not form pairs: they count as too few.
    if (pts1.size() != pts2.size() || pts1.size() < kLeastPairs) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[ERROR] Insuffcient keypoints detected.");
        return -2;
    }
    // This returns -3 when the fit is poor or not finite. In that case H2 holds the unsheared fit.
    return fit_sheared_and_shifted(pts1, pts2, width, height, H1, H2, layout) ? 0 : -3;
}

bool rectifyKitUncalibratedSingleH::fit_sheared_and_shifted(std::vector<cv::Point2f>& pts1,
                                                            std::vector<cv::Point2f>& pts2, int width, int height,
                                                            cv::Mat& H1, cv::Mat& H2, int layout)
{
    imageWidth = width;
    imageHeight = height;
    score = get_Hy(pts1, pts2, H1, H2, width, height, kTrials, kSampleSize, layout);
    if (score < kPoorScore) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[ERROR] Unable to align images %.4f.", score);
        return false;
    }
    // The unsheared fit is kept so that it can be restored if the shear produces non-finite
    // entries.
    const cv::Mat fitted = H2.clone();
    // The shear must come before the shift, because get_Hk measures disparities through the
    // sheared H2.
    get_Hs(H2, layout);
    get_Hk(pts1, pts2, H2, layout);
    // A width or height of 0 shears by 0 / 0: no homography to hand out.
    if (!all_finite({H2})) {
        log_refusal("rectifyKitUncalibratedSingleH", "the sheared homography is not finite");
        H2 = fitted;
        return false;
    }
    return true;
}

double rectifyKitUncalibratedSingleH::get_Hy(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                                             cv::Mat& H1, cv::Mat& H2, int width, int height, int trials,
                                             int sampleSize, int layout)
{
    double best = 0;
    cv::Mat bestH;
    H1 = cv::Mat::eye(3, 3, CV_64F);
    const size_t n = pair_count(pts1, pts2);
    // A sample larger than the pairs cannot be drawn: no trial runs.
    const bool drawable = sampleSize > 0 && static_cast<size_t>(sampleSize) <= n;
    for (int trial = 0; drawable && trial < trials; ++trial) {
        std::vector<cv::Point2f> sample1, sample2;
        // Each trial shuffles the whole index list again and takes its first sampleSize entries.
        take_pairs(pts1, pts2, shuffled_indices(n), sampleSize, sample1, sample2);
        cv::Mat candidate;
        if (layout)
            get_Hy_single_trial(sample1, sample2, width, height, H1, candidate);
        else
            get_Hx_single_trial(sample1, sample2, width, height, H1, candidate);
        // getInliers_H overwrites inliers1/inliers2 on every trial, so afterwards they hold the
        // last trial's inliers, not the best one's.
        const double ratio = static_cast<double>(getInliers_H(candidate, pts1, pts2, layout)) / n;
        // Because the test is strict, a candidate that aligns no pair never sets bestH, and H2 is
        // then empty.
        if (ratio > best) {
            best = ratio;
            bestH = candidate.clone();
        }
        if (ratio > kGoodEnough)
            break;
    }
    H2 = bestH;
    return best;
}

int rectifyKitUncalibratedSingleH::get_Hy_single_trial(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                                                       int, int, cv::Mat& H1, cv::Mat& H2)
{
    fit_one_sample(pts1, pts2, &cv::Point2f::y, 1, H1, H2);
    return 0;
}

int rectifyKitUncalibratedSingleH::get_Hx_single_trial(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2,
                                                       int, int, cv::Mat& H1, cv::Mat& H2)
{
    fit_one_sample(pts1, pts2, &cv::Point2f::x, 0, H1, H2);
    return 0;
}

int rectifyKitUncalibratedSingleH::getInliers_H(cv::Mat& H, std::vector<cv::Point2f>& pts1,
                                                std::vector<cv::Point2f>& pts2, int layout)
{
    return count_aligned_pairs(H, pts1, pts2, layout, inliers1, inliers2);
}

int rectifyKitUncalibratedSingleH::get_Hs(cv::Mat& H, int layout)
{
    const double W = imageWidth, V = imageHeight;
    const cv::Matx33d M = matx33d(H);
    const MiddleLines lines = middle_lines(M, W, V);
    cv::Matx33d shear;
    if (layout) {
        shear = shearing_of(lines, W, V);
    } else {
        const cv::Vec3d &x = lines.x, &y = lines.y;
        // For stacked cameras, the shear rewrites only the second row (y' = s2 x + s1 y), so x is
        // unchanged and columns stay aligned. A W or V of 0 divides by zero, which
        // fit_sheared_and_shifted catches.
        double s1 = (V * V * x[0] * x[0] + W * W * y[0] * y[0]) / (W * V * (x[1] * y[0] - x[0] * y[1]));
        double s2 = (V * V * x[0] * x[1] + W * W * y[0] * y[1]) / (W * V * (x[0] * y[1] - x[1] * y[0]));
        // Flipping both signs keeps s1 positive, so y is not mirrored, and it keeps the ratio
        // s2/s1 unchanged.
        if (s1 < 0) {
            s1 = -s1;
            s2 = -s2;
        }
        shear = cv::Matx33d(1, 0, 0, s2, s1, 0, 0, 0, 1);
    }
    // The shear acts after the fit, so points are fitted first and then sheared.
    H = cv::Mat(shear * M, true);
    return 0;
}

int rectifyKitUncalibratedSingleH::get_Hk(std::vector<cv::Point2f>& pts1, std::vector<cv::Point2f>& pts2, cv::Mat& H,
                                          int layout)
{
    const cv::Matx33d M = matx33d(H);
    std::vector<double> disparities;
    const size_t n = pair_count(pts1, pts2);
    for (size_t i = 0; i < n; ++i) {
        const double x1 = pts1[i].x, y1 = pts1[i].y, x2 = pts2[i].x, y2 = pts2[i].y;
        // The denominator takes H(2,2) as 1, as fit_one_sample leaves it.
        const double den = M(2, 0) * x2 + M(2, 1) * y2 + 1;
        const double x = (M(0, 0) * x2 + M(0, 1) * y2 + M(0, 2)) / den;
        const double y = (M(1, 0) * x2 + M(1, 1) * y2 + M(1, 2)) / den;
        const double offRow = layout ? y1 - y : x1 - x;
        // Only pairs within 1 pixel of alignment, stricter than the 2 pixels of getInliers_H, give
        // a disparity along the other axis.
        if (std::fabs(offRow) < 1)
            disparities.push_back(layout ? x1 - x : y1 - y);
    }
    // The smallest disparity whose next larger one lies within 3 of it.
    std::sort(disparities.begin(), disparities.end(), std::greater<double>());
    // For example, the falling list {12, 9, 5, 4.5, -20} skips -20, which is 24.5 below 5, and
    // picks 4.5, which is 0.5 below 5. Subtracting that shift brings the disparity 4.5 to 0.
    const double shift = pick_horizontal_shift(disparities);
    // A positive shift adds to x' (layout non-zero) or y', which lowers every disparity x1 - x'
    // (or y1 - y') by the shift.
    const cv::Matx33d K = layout ? cv::Matx33d(1, 0, shift, 0, 1, 0, 0, 0, 1)
                                 : cv::Matx33d(1, 0, 0, 0, 1, shift, 0, 0, 1);
    H = cv::Mat(K * M, true);
    return 0;
}

void rectifyKitUncalibratedSingleH::normalizePoints(cv::Mat& T, std::vector<cv::Point2f>& in,
                                                    std::vector<cv::Point2f>& out)
{
    // A temporary default uncalibrated kit does the work. Nothing from this kit's state is used.
    rectifyKitUncalibrated().normalizePoints(T, in, out);
}

void rectifyKitUncalibratedSingleH::unNormalizePoints(cv::Mat& T, std::vector<cv::Point2f>& in,
                                                      std::vector<cv::Point2f>& out)
{
    rectifyKitUncalibrated().unNormalizePoints(T, in, out);
}
