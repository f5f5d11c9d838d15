/*
 * Matches keypoints between two images of the same size using BRIEF descriptors, compared only
 * within a window of rows and columns. match_keypoints converts both images to 8-bit grey, sorts
 * both keypoint lists by row, computes descriptors (which may drop keypoints) and calls
 * scanline_matching. That function builds a row table per list, so each search walks only the
 * keypoints of the rows in range. It finds each keypoint's best candidate in both directions and
 * keeps pairs that are mutual best matches and pass the ratio test both ways.
 * extract_matched_points turns the resulting index pairs into point pairs.
 */
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "brief_descriptor.h"
#include "keypoints_sdk.h"

namespace {

// Distinctive when the best candidate beats the second by this factor.
constexpr double kRatioTest = 0.8;

// Entry r: index of the first keypoint on row r, or -1 when none lies there.
// Entry rows: the list's size, which ends every search.
std::vector<int> build_row_table(const std::vector<cv::KeyPoint>& kps, int rows)
{
    // rows + 1 entries, so the last one can hold the sentinel.
    std::vector<int> table(static_cast<size_t>(rows) + 1, -1);
    for (size_t k = 0; k < kps.size(); ++k) {
        // Keypoints must be sorted by y with 0 <= y < rows; because of the sort, the first
        // keypoint seen on a row is where that row's contiguous run starts.
        int& first = table[static_cast<int>(kps[k].pt.y)];
        if (first < 0)
            first = static_cast<int>(k);
    }
    // The sentinel is never negative, so first_at_or_after always stops.
    table[rows] = static_cast<int>(kps.size());
    return table;
}

// Index of the first keypoint on the given row or a later one.
int first_at_or_after(const std::vector<int>& table, int row)
{
    int r = std::clamp(row, 0, static_cast<int>(table.size()) - 1);
    // Skips empty rows: with table {0, -1, 2, -1, 5} for four rows, row 1 gives 2 and row 3 gives
    // 5.
    while (table[r] < 0)
        ++r;
    return table[r];
}

// Bytes that differ, not bits: what the row-window matcher has always compared.
int differing_bytes(const uchar* a, const uchar* b, int length)
{
    // The distance runs from 0 to length, not from 0 to 8 * length as a bit count would.
    int count = 0;
    for (int k = 0; k < length; ++k)
        count += a[k] != b[k];
    return count;
}

struct BestCandidate {
    // Stays -1 when no train keypoint lies in the window.
    int index = -1;
    bool distinctive = false;
};

// For every query keypoint, its best candidate among the train keypoints in
// its row window and column bound, and whether that best passes the ratio test.
std::vector<BestCandidate> best_candidates(const std::vector<cv::KeyPoint>& query,
                                           const cv::Mat& queryDesc,
                                           const std::vector<cv::KeyPoint>& train,
                                           const cv::Mat& trainDesc,
                                           const std::vector<int>& trainRows, int rows, int dxMax,
                                           int dyMin, int dyMax)
{
    std::vector<BestCandidate> result(query.size());
    for (size_t l = 0; l < query.size(); ++l) {
        const int x = static_cast<int>(query[l].pt.x);
        const int y = static_cast<int>(query[l].pt.y);
        // The row window y + dyMin .. y + dyMax is inclusive and clipped to the image; dyMin may
        // be negative.
        const int lo = std::max(y + dyMin, 0);
        const int hi = std::min(y + dyMax, rows - 1);
        const int begin = first_at_or_after(trainRows, lo);
        // end is the first keypoint past row hi, so begin..end is half-open and covers exactly
        // rows lo..hi.
        const int end = first_at_or_after(trainRows, hi + 1);

        int best = INT_MAX, bestIndex = -1;
        int second = INT_MAX;
        for (int c = begin; c < end; ++c) {
            if (std::abs(x - static_cast<int>(train[c].pt.x)) > dxMax)
                continue;
            const int distance = differing_bytes(queryDesc.ptr<uchar>(static_cast<int>(l)),
                                                 trainDesc.ptr<uchar>(c), queryDesc.cols);
            // A distance equal to best falls through and becomes second, so a tie makes best and
            // second equal and fails the ratio test.
            if (distance < best) {
                second = best;
                best = distance;
                bestIndex = c;
            } else if (distance < second) {
                second = distance;
            }
        }
        result[l].index = bestIndex;
        // A lone candidate passes, since second stays INT_MAX.
        result[l].distinctive =
            static_cast<float>(best) < static_cast<float>(second) * kRatioTest;
    }
    return result;
}

}  // namespace

int compare_keypoint_byY(const cv::KeyPoint& a, const cv::KeyPoint& b)
{
    // Used as a std::sort comparator: orders strictly by y, leaving the order within a row
    // unspecified.
    return a.pt.y < b.pt.y ? 1 : 0;
}

void scanline_matching(cv::Ptr<cv::DescriptorMatcher>& /*matcher*/,
                       const std::vector<cv::KeyPoint>& kps1,
                       const std::vector<cv::KeyPoint>& kps2, const cv::Mat& desc1,
                       const cv::Mat& desc2, std::vector<cv::DMatch>& matches, int rows,
                       int /*dxMin*/, int dxMax, int dyMin, int dyMax)
{
    if (kps1.empty() || kps2.empty())
        return;

    const std::vector<int> rows1 = build_row_table(kps1, rows);
    const std::vector<int> rows2 = build_row_table(kps2, rows);
    const std::vector<BestCandidate> forward =
        best_candidates(kps1, desc1, kps2, desc2, rows2, rows, dxMax, dyMin, dyMax);
    const std::vector<BestCandidate> backward =
        best_candidates(kps2, desc2, kps1, desc1, rows1, rows, dxMax, dyMin, dyMax);

    for (size_t l = 0; l < forward.size(); ++l) {
        const int b = forward[l].index;
        // Mutual check: l's best train keypoint b must have l as its own best, and both must be
        // distinctive. Each DMatch gets imgIdx -1 and distance FLT_MAX, since the byte count is
        // not kept.
        if (b >= 0 && forward[l].distinctive && backward[b].index == static_cast<int>(l) &&
            backward[b].distinctive)
            matches.emplace_back(static_cast<int>(l), b, -1, FLT_MAX);
    }
}

int match_keypoints(const cv::Mat& img1, const cv::Mat& img2, std::vector<cv::KeyPoint>& kps1,
                    std::vector<cv::KeyPoint>& kps2, std::vector<cv::DMatch>& matches, int dxMin,
                    int dxMax, int dyMin, int dyMax, const std::string& /*descriptor*/,
                    const std::string& matcher)
{
    // Refused before any list is changed.
    if (img1.rows != img2.rows || img1.cols != img2.cols)
        return -1;

    // Both images are converted the way the first one needs.
    cv::Mat grey1 = img1;
    cv::Mat grey2 = img2;
    if (grey1.channels() == 3) {
        cv::cvtColor(grey1, grey1, cv::COLOR_BGR2GRAY);
        cv::cvtColor(grey2, grey2, cv::COLOR_BGR2GRAY);
    }
    // convertTo keeps the channel count, so inputs with other than 1 or 3 channels still fail the
    // check below.
    if (grey1.type() != CV_8UC1) {
        grey1.convertTo(grey1, CV_8U);
        grey2.convertTo(grey2, CV_8U);
    }
    // The descriptor reads one grey channel; other channel counts are refused
    // before the lists are touched.
    if (grey1.type() != CV_8UC1 || grey2.type() != CV_8UC1) {
        std::printf("match_keypoints: pictures must have 1 or 3 channels\n");
        return -1;
    }

    // Sorting before computing descriptors keeps the descriptor rows aligned with the sorted
    // lists, which the row tables rely on.
    std::sort(kps1.begin(), kps1.end(), compare_keypoint_byY);
    std::sort(kps2.begin(), kps2.end(), compare_keypoint_byY);

    cv::Ptr<cv::DescriptorMatcher> descriptorMatcher = cv::DescriptorMatcher::create(matcher);
    cv::Mat desc1, desc2;
    compute_brief_descriptors(grey1, kps1, desc1);
    compute_brief_descriptors(grey2, kps2, desc2);

    scanline_matching(descriptorMatcher, kps1, kps2, desc1, desc2, matches, grey1.rows, dxMin,
                      dxMax, dyMin, dyMax);
    // Zero matches returns -1, the same value as refused input; matches is appended to, so earlier
    // entries are counted.
    return matches.empty() ? -1 : static_cast<int>(matches.size());
}

void extract_matched_points(const std::vector<cv::KeyPoint>& kps1,
                            const std::vector<cv::KeyPoint>& kps2,
                            const std::vector<cv::DMatch>& matches, std::vector<cv::Point2f>& pts1,
                            std::vector<cv::Point2f>& pts2)
{
    // KeyPoint::convert treats an empty index list as a request to convert every keypoint, so with
    // no matches the outputs are left untouched.
    if (matches.empty())
        return;
    std::vector<int> queryIdx, trainIdx;
    queryIdx.reserve(matches.size());
    trainIdx.reserve(matches.size());
    for (const cv::DMatch& match : matches) {
        queryIdx.push_back(match.queryIdx);
        trainIdx.push_back(match.trainIdx);
    }
    cv::KeyPoint::convert(kps1, pts1, queryIdx);
    cv::KeyPoint::convert(kps2, pts2, trainIdx);
}
