/*
 * Matches points between two 8-bit single-channel images by comparing small patches.
 * FeatureMatching extracts FAST corners from both images: the first with a higher threshold and
 * scoring, which keeps the strongest Shi-Tomasi corner of each neighbourhood, and the second with
 * a lower threshold and a per-row index into its corner list. For each first-image corner a Patch
 * is sampled. FindPatch then scans the second image's corners in a square window around the same
 * coordinates and takes the lowest zero-mean SSD, if it is below mMaxZMSSD. Row-ordered corner
 * lists and the row index let the scan start at the window's top row and stop after its bottom
 * row. RemoveOutliers is a separate RANSAC homography filter over paired lists.
 */
#include "fast_feature_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include "grid_keypoints.h"

const int FastFeatureMatching::Patch::mPatchSize = 8;
const int FastFeatureMatching::Patch::mPatchArea = mPatchSize * mPatchSize;
// With an even size, the patch centred at p spans p - 4 to p + 3 on each axis, so its centre is
// one of the middle four pixels.
const cv::Point2i FastFeatureMatching::Patch::mHalfPatch(mPatchSize / 2, mPatchSize / 2);
// 64 * 500 = 32000 is an average squared zero-mean difference of 500 per pixel, about 22 grey
// levels; FindPatch accepts only scores strictly below it.
const int FastFeatureMatching::Patch::mMaxZMSSD = mPatchSize * mPatchSize * 500;

namespace {

constexpr float kMinCornerScore = 70.0f;

double milliseconds_since(std::clock_t start)
{
    // std::clock counts processor time used by the program, not wall-clock time, so the reported
    // milliseconds can differ from elapsed time.
    return static_cast<double>(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
}

// Room for the patch and the gradients around it.
bool leaves_room_for_patch(int x, int y, const cv::Mat& img)
{
    const cv::Point2i& half = FastFeatureMatching::Patch::mHalfPatch;
    // ComputeKLTScore reads one pixel beyond the patch on each side, hence the extra 1; for a
    // 640-column image, x must lie in 5..634.
    return x >= half.x + 1 && x < img.cols - half.x - 1 && y >= half.y + 1 &&
           y < img.rows - half.y - 1;
}

// The strongest corner of each neighbourhood: corners in order of score, each
// claiming the square of radius (rows + cols) / 100 + 1 around it.
std::vector<cv::Point2i> strongest_per_neighbourhood(
    const cv::Mat& img, const std::vector<std::pair<cv::Point2i, float>>& scored)
{
    // For 320 x 240 this is 560 / 100 + 1 = 6, so each kept corner claims a 13 x 13 square.
    const int radius = (img.rows + img.cols) / 100 + 1;
    const cv::Rect imageRect(0, 0, img.cols, img.rows);
    cv::Mat claimed = cv::Mat::zeros(img.size(), CV_8U);
    std::vector<cv::Point2i> kept;
    for (const auto& [p, score] : scored) {
        // The input is in descending score order, so a corner inside a stronger corner's square is
        // dropped; corners with equal scores come in unspecified order, because std::sort is not
        // stable.
        if (claimed.at<uchar>(p))
            continue;
        kept.push_back(p);
        // Intersecting with the image rectangle clips squares near the border, so setTo never
        // writes outside claimed.
        claimed(cv::Rect(p.x - radius, p.y - radius, 2 * radius + 1, 2 * radius + 1) & imageRect)
            .setTo(1);
    }
    return kept;
}

}  // namespace

// The 8 x 8 buffer is allocated here and filled only by SampleFromImage; sum and sumSq start at 0
// from their member initialisers.
FastFeatureMatching::Patch::Patch() : patch(mPatchSize, mPatchSize, CV_8U) {}

FastFeatureMatching::Patch::Patch(const cv::Point2i& p, const cv::Mat& img) : Patch()
{
    SampleFromImage(p, img);
}

void FastFeatureMatching::Patch::SampleFromImage(const cv::Point2i& p, const cv::Mat& img)
{
    // Accepts p.x in 4..cols - 5 and p.y in 4..rows - 5, the same bounds ZMSSDAtPoint uses;
    // outside them the patch contents and sums are left unchanged.
    if (p.x - mHalfPatch.x < 0 || p.x >= img.cols - mHalfPatch.x || p.y - mHalfPatch.y < 0 ||
        p.y >= img.rows - mHalfPatch.y)
        return;
    img(cv::Rect(p - mHalfPatch, cv::Size(mPatchSize, mPatchSize))).copyTo(patch);
    sum = 0;
    sumSq = 0;
    for (int r = 0; r < mPatchSize; ++r) {
        const uchar* row = patch.ptr<uchar>(r);
        for (int c = 0; c < mPatchSize; ++c) {
            sum += row[c];
            sumSq += row[c] * row[c];
        }
    }
}

int FastFeatureMatching::Patch::ZMSSDAtPoint(const cv::Mat& img, const cv::Point2i& q) const
{
    // Same bounds as SampleFromImage; mMaxZMSSD + 1 is never below FindPatch's starting best, so
    // such a point can't be chosen.
    if (q.x < mHalfPatch.x || q.x >= img.cols - mHalfPatch.x || q.y < mHalfPatch.y ||
        q.y >= img.rows - mHalfPatch.y)
        return mMaxZMSSD + 1;
    int sumB = 0, sumSqB = 0, cross = 0;
    for (int r = 0; r < mPatchSize; ++r) {
        const uchar* a = patch.ptr<uchar>(r);
        const uchar* b = img.ptr<uchar>(q.y - mHalfPatch.y + r) + (q.x - mHalfPatch.x);
        for (int c = 0; c < mPatchSize; ++c) {
            sumB += b[c];
            sumSqB += b[c] * b[c];
            cross += a[c] * b[c];
        }
    }
    // Expands the sum over pixels of ((a - mean a) - (b - mean b))^2 as sumSqA + sumSqB - 2 cross
    // - (sumA - sumB)^2 / 64, and integer division truncates the negative term toward zero. If img
    // equals the patch plus a constant k everywhere, the terms cancel to 0. Sums are at most 64 *
    // 255 = 16320, so 2 * sum * sumB stays near 5.3e8, within int.
    return sumSqB + (2 * sum * sumB - sum * sum - sumB * sumB) / mPatchArea + sumSq - 2 * cross;
}

bool FastFeatureMatching::Patch::FindPatch(cv::Point2i& p, const cv::Mat& img, const int& range,
                                           const std::vector<cv::Point2i>& candidates,
                                           const std::vector<int>* rowIndex) const
{
    size_t start;
    if (rowIndex) {
        const int row = std::clamp(p.y - range, 0, static_cast<int>(rowIndex->size()) - 1);
        // Starts the scan at the first candidate on row p.y - range or later; an empty index sets
        // start past the end, so nothing is searched.
        start = rowIndex->empty() ? candidates.size() : static_cast<size_t>((*rowIndex)[row]);
    } else {
        // Without an index the same start is found by a linear scan, which also relies on
        // candidates being in row-major order.
        start = std::find_if(candidates.begin(), candidates.end(),
                             [&](const cv::Point2i& c) { return c.y >= p.y - range; }) -
                candidates.begin();
    }

    int best = mMaxZMSSD + 1;
    size_t match = candidates.size();
    for (size_t k = start; k < candidates.size(); ++k) {
        const cv::Point2i& c = candidates[k];
        // Together with the row bounds, this searches the square window |dx| <= range, |dy| <=
        // range.
        if (std::abs(c.x - p.x) > range)
            continue;
        // Candidates are row-major, so once one lies below the window every later one does too.
        if (c.y > p.y + range)
            break;
        const int zmssd = ZMSSDAtPoint(img, c);
        // Strictly less keeps the earliest candidate in row-major order when scores tie.
        if (zmssd < best) {
            best = zmssd;
            match = k;
        }
    }
    // A score equal to mMaxZMSSD is rejected; on failure p keeps its value.
    if (best >= mMaxZMSSD)
        return false;
    p = candidates[match];
    return true;
}

float FastFeatureMatching::ComputeKLTScore(const cv::Mat& img, const cv::Point2i& p)
{
    const cv::Point2i& half = Patch::mHalfPatch;
    int sumXX = 0, sumYY = 0, sumXY = 0;
    // Gradients are central differences, so the loops read pixels from p - 5 to p + 4; p must stay
    // that far from the border, as leaves_room_for_patch ensures.
    for (int y = p.y - half.y; y < p.y + half.y; ++y) {
        for (int x = p.x - half.x; x < p.x + half.x; ++x) {
            const int gx = img.at<uchar>(y, x + 1) - img.at<uchar>(y, x - 1);
            const int gy = img.at<uchar>(y + 1, x) - img.at<uchar>(y - 1, x);
            sumXX += gx * gx;
            sumYY += gy * gy;
            sumXY += gx * gy;
        }
    }
    // Dividing by 2 * 64 = 128 scales the sums into the entries a, b, c of the symmetric matrix
    // [[a, c], [c, b]].
    const float norm = 2.0f * static_cast<float>(Patch::mPatchArea);
    const float a = static_cast<float>(sumXX) / norm;
    const float b = static_cast<float>(sumYY) / norm;
    const float c = static_cast<float>(sumXY) / norm;
    const float trace = a + b;
    // Smaller eigenvalue, (trace - sqrt(trace^2 - 4 det)) / 2. On the ramp 3x + 2y every gx is 6
    // and every gy is 4, giving a = 18, b = 8, c = 12, det 0 and a score of 0: a single gradient
    // direction scores nothing.
    return (trace - std::sqrt(trace * trace - 4.0f * (a * b - c * c))) / 2.0f;
}

bool FastFeatureMatching::CompareFeatureScore(const std::pair<cv::Point2i, float>& a,
                                              const std::pair<cv::Point2i, float>& b)
{
    return a.second > b.second;
}

bool FastFeatureMatching::CompareFeaturePoint(const cv::Point2i& a, const cv::Point2i& b)
{
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}

int FastFeatureMatching::FeatureExtract(const cv::Mat& img, std::vector<cv::Point2i>& pts,
                                        std::vector<int>* rowIndex, int threshold, bool scored)
{
    std::vector<cv::KeyPoint> corners;
    detect_fast_corners(img, corners, threshold);
    pts.clear();
    for (const cv::KeyPoint& kp : corners) {
        // KeyPoint coordinates are floats; the cast truncates them toward zero to pixel positions.
        const int x = static_cast<int>(kp.pt.x);
        const int y = static_cast<int>(kp.pt.y);
        if (leaves_room_for_patch(x, y, img))
            pts.emplace_back(x, y);
    }

    if (scored) {
        std::vector<std::pair<cv::Point2i, float>> strong;
        for (const cv::Point2i& p : pts) {
            const float score = ComputeKLTScore(img, p);
            // Strictly above 70, so corners scoring exactly 70 are dropped.
            if (score > kMinCornerScore)
                strong.emplace_back(p, score);
        }
        std::sort(strong.begin(), strong.end(), CompareFeatureScore);
        pts = strongest_per_neighbourhood(img, strong);
        // Thinning leaves the corners in score order; row-major order is restored for the row
        // index and for FindPatch's early break.
        std::sort(pts.begin(), pts.end(), CompareFeaturePoint);
    }

    if (rowIndex) {
        // Entries default to pts.size(), meaning no corner at or below that row; the loop below
        // overwrites every entry.
        rowIndex->assign(img.rows, static_cast<int>(pts.size()));
        size_t k = 0;
        for (int row = 0; row < img.rows; ++row) {
            // Two-pointer walk that assumes pts is row-major: corners on rows {5, 5, 9} give 0 for
            // rows 0..5, 2 for rows 6..9 and 3 from row 10 on.
            while (k < pts.size() && pts[k].y < row)
                ++k;
            (*rowIndex)[row] = static_cast<int>(k);
        }
    }
    return static_cast<int>(pts.size());
}

void FastFeatureMatching::RemoveOutliers(std::vector<cv::Point2i>& pts1,
                                         std::vector<cv::Point2i>& pts2)
{
    // Fewer pairs than a homography needs all fit one.
    if (pts1.size() < 4)
        return;
    // findHomography takes floating-point points, so both lists are copied to Point2f; pts2 must
    // be at least as long as pts1.
    std::vector<cv::Point2f> from(pts1.begin(), pts1.end());
    std::vector<cv::Point2f> to(pts2.begin(), pts2.end());
    std::vector<uchar> inliers;
    // RANSAC with a 1-pixel reprojection threshold, up to 2000 iterations and 0.995 confidence;
    // inliers receives a nonzero byte for each pair that fits.
    cv::findHomography(from, to, cv::RANSAC, 1.0, inliers, 2000, 0.995);
    // Guarantees the mask covers every pair before it is indexed; any entries added are 0 and drop
    // their pairs.
    inliers.resize(pts1.size(), 0);

    // Compacts both lists in place, keeping the inlier pairs in their original order.
    size_t kept = 0;
    for (size_t k = 0; k < pts1.size(); ++k) {
        if (inliers[k]) {
            pts1[kept] = pts1[k];
            pts2[kept] = pts2[k];
            ++kept;
        }
    }
    pts1.resize(kept);
    pts2.resize(kept);
}

int FastFeatureMatching::FeatureMatching(const cv::Mat& img1, const cv::Mat& img2,
                                         const cv::Mat& /*unused1*/, const cv::Mat& /*unused2*/,
                                         const cv::Mat& /*unused3*/, const cv::Mat& /*unused4*/,
                                         std::vector<cv::Point2i>& pts1,
                                         std::vector<cv::Point2i>& pts2)
{
    if (img1.empty() || img2.empty()) {
        std::printf("fast_feature_matching: empty picture\n");
        // Returns the current size of pts1, which can be nonzero because results are appended and
        // nothing is cleared.
        return static_cast<int>(pts1.size());
    }
    const std::clock_t start = std::clock();
    std::vector<cv::Point2i> features1, features2;
    std::vector<int> rowIndex;
    // Thresholds grow with image size: for 320 x 240 the first image uses 560 / 30 + 10 = 28 and
    // the second 18, so the second offers more candidates than the first has queries.
    FeatureExtract(img1, features1, nullptr, (img1.rows + img1.cols) / 30 + 10, true);
    FeatureExtract(img2, features2, &rowIndex, (img2.rows + img2.cols) / 30, false);
    std::printf("Feature extract cost %.2f ms\n", milliseconds_since(start));
    std::printf("left image features %lu\n", static_cast<unsigned long>(features1.size()));
    std::printf("right image features %lu\n", static_cast<unsigned long>(features2.size()));

    // Search half-width; for 320 x 240 it is 560 / 90 + 1 = 7 pixels in each direction.
    const int range = (img2.rows + img2.cols) / 90 + 1;
    for (const cv::Point2i& p : features1) {
        // FeatureExtract kept p at least 5 pixels inside every edge, so the patch is always
        // sampled.
        const Patch patch(p, img1);
        // The search is centred on the same coordinates in the second image, so only displacements
        // up to range pixels can be found.
        cv::Point2i found = p;
        if (patch.FindPatch(found, img2, range, features2, &rowIndex)) {
            pts1.push_back(p);
            pts2.push_back(found);
        }
    }

    // Outliers are left to the caller; the stage's line stays in the report.
    const std::clock_t outlierStart = std::clock();
    std::printf("Remove outliers cost %.2f ms\n", milliseconds_since(outlierStart));
    // The total covers extraction and matching, both measured from start.
    std::printf("Feature matching total cost %.2f ms\nMatches %d\n", milliseconds_since(start),
                static_cast<int>(pts1.size()));
    return static_cast<int>(pts1.size());
}

int fast_feature_matching(const cv::Mat& img1, const cv::Mat& img2, const cv::Mat& unused1,
                          const cv::Mat& unused2, const cv::Mat& unused3, const cv::Mat& unused4,
                          std::vector<cv::Point2i>& pts1, std::vector<cv::Point2i>& pts2)
{
    return FastFeatureMatching::FeatureMatching(img1, img2, unused1, unused2, unused3, unused4,
                                                pts1, pts2);
}
