// The depth pass, beside the disparity library: the focus region's
// disparity measured by keypoints matched along the rows of the same pair,
// which see well past the end of the library's search, where its result
// turns into a wrong one that looks right.
#include "depth_pass.h"

#include "engine_log.h"
#include "keypoints_sdk.h"
#include "orientation.h"
#include "zqdisp.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// The descriptor leaves keypoints this near a border undescribed; the inputs
// are widened by mirroring so that a focus at the edge is measured too.
constexpr int kDescriptorBorder = 32;
// The re-calibration's 8 x 8 grid, twice as dense: a focus region a tenth
// of the pair holds a few dozen matches.
constexpr int kGridCells = 8;
constexpr float kKeypointShare = 0.02f;
// The rows of a rectified, corrected pair agree within this.
constexpr int kRowSlack = 2;
// How far apart along the rows matched points may lie: four times the
// library's range.
constexpr int kReach = 4 * (int(ZQDISP_MAX_DISPARITY) + 1);
// Fewer matches in the focus than this say too little.
constexpr size_t kMatchesToJudge = 8;
// Keypoints sit on whole pixels: a measure this far past the library's
// largest disparity is beyond its range.
constexpr float kMeasureSlack = 1.0f;
// A match counts only when its shift matches the main point's surroundings
// (a square this many pixels either side) clearly better, by this ratio of
// dissimilarities, than any shift along the row within the reach more than
// kOwnShifts away from it. A repeating pattern matches its repeats about as
// well, and the matcher may have picked any of them.
constexpr int kPatchRadius = 7;
constexpr int kOwnShifts = 2;
constexpr float kStandOutRatio = 0.7f;
// A focus region smaller than this square, in blur-map pixels, holds too
// few keypoints; it is measured over the square around its centre.
constexpr int kSmallestFocusSide = 24;

// The dissimilarity (1 - normalised correlation) at shift i of a curve; at a
// local minimum, the lowest the parabola through it and its neighbours
// reaches, so that a repeat falling between whole pixels counts as near as
// it is.
float lowestAt(const cv::Mat& similarity, int i)
{
    const float* s = similarity.ptr<float>();
    const float here = 1.0f - s[i];
    if (i == 0 || i + 1 == similarity.cols)
        return here;
    const float before = 1.0f - s[i - 1], after = 1.0f - s[i + 1];
    const float curvature = before + after - 2.0f * here;
    if (here > before || here > after || curvature <= 0.0f)
        return here;
    return std::max(here - (before - after) * (before - after) / (8.0f * curvature), 0.0f);
}

// Whether the match of `at` in the main input to `matched` in the auxiliary
// one stands out among the shifts along the row within the reach.
bool standsOutAlongTheRow(const cv::Mat& main, const cv::Mat& aux, cv::Point at, cv::Point matched)
{
    const int side = 2 * kPatchRadius + 1;
    const int first = std::max(at.x - kReach - kPatchRadius, 0);
    const int last = std::min(at.x + kReach + kPatchRadius + 1, aux.cols);
    const cv::Rect patch(at.x - kPatchRadius, at.y - kPatchRadius, side, side);
    const cv::Rect strip(first, matched.y - kPatchRadius, last - first, side);
    const cv::Rect inputs(0, 0, main.cols, main.rows);
    if ((patch & inputs) != patch || (strip & inputs) != strip || strip.width < side)
        return false;
    cv::Mat similarity;
    cv::matchTemplate(aux(strip), main(patch), similarity, cv::TM_CCOEFF_NORMED);
    // Entry i puts the patch's centre at column first + kPatchRadius + i.
    const int own = matched.x - first - kPatchRadius;
    float best = FLT_MAX, rival = FLT_MAX;
    for (int i = 0; i < similarity.cols; i++) {
        float& which = std::abs(i - own) <= kOwnShifts ? best : rival;
        which = std::min(which, lowestAt(similarity, i));
    }
    return best < kStandOutRatio * rival;
}

}  // namespace

std::optional<float> keypointDisparity(const cv::Mat& main, const cv::Mat& aux, const cv::Mat& region)
{
    cv::Mat widenedMain, widenedAux;
    cv::copyMakeBorder(main, widenedMain, kDescriptorBorder, kDescriptorBorder, kDescriptorBorder,
                       kDescriptorBorder, cv::BORDER_REFLECT_101);
    cv::copyMakeBorder(aux, widenedAux, kDescriptorBorder, kDescriptorBorder, kDescriptorBorder, kDescriptorBorder,
                       cv::BORDER_REFLECT_101);
    std::vector<cv::KeyPoint> inMain, inAux;
    std::vector<cv::DMatch> matches;
    if (detect_keypoints_in_grids(widenedMain, inMain, kGridCells, kGridCells, kKeypointShare, "FAST") < 0 ||
        detect_keypoints_in_grids(widenedAux, inAux, kGridCells, kGridCells, kKeypointShare, "FAST") < 0 ||
        match_keypoints(widenedMain, widenedAux, inMain, inAux, matches, -kReach, kReach, -kRowSlack, kRowSlack,
                        "BRIEF", "BruteForce-Hamming") < 0)
        return std::nullopt;
    std::vector<cv::Point2f> pointsMain, pointsAux;
    extract_matched_points(inMain, inAux, matches, pointsMain, pointsAux);

    const cv::Rect2f inputs(0, 0, float(main.cols), float(main.rows));
    const float toRegionX = float(region.cols) / float(main.cols), toRegionY = float(region.rows) / float(main.rows);
    std::vector<float> inside;
    for (size_t k = 0; k < pointsMain.size(); k++) {
        const cv::Point2f at = pointsMain[k] - cv::Point2f(kDescriptorBorder, kDescriptorBorder);
        if (inputs.contains(at) && region.at<unsigned char>(int(at.y * toRegionY), int(at.x * toRegionX)) &&
            standsOutAlongTheRow(widenedMain, widenedAux, pointsMain[k], pointsAux[k]))
            inside.push_back(pointsMain[k].x - pointsAux[k].x);
    }
    if (inside.size() < kMatchesToJudge)
        return std::nullopt;
    std::nth_element(inside.begin(), inside.begin() + inside.size() / 2, inside.end());
    return inside[inside.size() / 2];
}

// Measures the focus region on the disparity inputs: the focus, in the
// output's orientation, laid out as the inputs are.
void DepthStage::checkFocusRange(DepthPass& pass)
{
    const cv::Rect map(0, 0, blurMapWidth, blurMapHeight);
    const int* f = pass.focus.focusRect;
    const cv::Rect around(pass.centreX - kSmallestFocusSide / 2, pass.centreY - kSmallestFocusSide / 2,
                          kSmallestFocusSide, kSmallestFocusSide);
    cv::Mat focusInOutput = cv::Mat::zeros(map.size(), CV_8UC1);
    focusInOutput((cv::Rect(f[0], f[1], f[2], f[3]) | around) & map).setTo(255);
    cv::Mat focusInFrame, focusInInputs;
    turnFromOutput(focusInOutput, focusInFrame);
    if (!orientByRotation(focusInFrame, focusInInputs, pass.inputRotation))
        return;

    const cv::Mat main(dispHeight, dispWidth, CV_8UC1, dispWorkA.data());
    const cv::Mat aux(dispHeight, dispWidth, CV_8UC1, dispWorkB.data());
    const std::optional<float> measured = keypointDisparity(main, aux, focusInInputs);
    pass.focusBeyondRange = measured && *measured > ZQDISP_MAX_DISPARITY + kMeasureSlack;
    if (pass.focusBeyondRange && !beyondRangeLogged) {
        STEREO_LOGE("processDepth: the focus region lies beyond the disparity range: its points lie about %.0f "
                    "pixels apart along the baseline at the matching scale, where the range ends at %.0f; the "
                    "result reads the top of the range and the blur does not follow the scene's depth.",
                    *measured, ZQDISP_MAX_DISPARITY);
        beyondRangeLogged = true;
    }
}
