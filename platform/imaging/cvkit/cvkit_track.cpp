// Stand-in for the phone kit's pyramidal Lucas-Kanade tracker; backed here by OpenCV's calcOpticalFlowPyrLK over the caller's pyramids.
#include "cvkit.h"

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <vector>

namespace {

bool levelMatches(const fcvPyramidLevel_v2& level, uint32_t width, uint32_t height, int k)
{
    // Level k must exist, be base >> k in each dimension, and have a stride that holds its width
    // at one byte per pixel.
    return level.ptr != nullptr && level.width == (width >> k) && level.height == (height >> k) &&
           level.stride >= level.width;
}

// OpenCV's tracker reads up to a window beyond each level's edges, so every
// level is handed over as the inside of a copy with mirrored margins.
std::vector<cv::Mat> paddedPyramid(const uint8_t* image, uint32_t width, uint32_t height,
                                   uint32_t stride, const fcvPyramidLevel_v2* pyramid, int levels,
                                   cv::Size window)
{
    std::vector<cv::Mat> padded;
    for (int k = 0; k < levels; ++k) {
        // Level 0 comes from the image itself, not from pyramid[0], so the records' level 0 is
        // never read.
        const cv::Mat level =
            k == 0 ? cv::Mat(int(height), int(width), CV_8UC1, const_cast<uint8_t*>(image), stride)
                   : cv::Mat(int(pyramid[k].height), int(pyramid[k].width), CV_8UC1,
                             pyramid[k].ptr, pyramid[k].stride);
        cv::Mat bordered;
        // Adds margins of one window on every side, mirrored without repeating the edge pixel.
        cv::copyMakeBorder(level, bordered, window.height, window.height, window.width,
                           window.width, cv::BORDER_REFLECT_101);
        // The view shares data with the bordered copy, so the margins stay in memory just outside
        // the region handed on.
        padded.push_back(bordered(cv::Rect(window.width, window.height, level.cols, level.rows)));
    }
    return padded;
}

}  // namespace

extern "C" int fcvTrackLKOpticalFlowu8_v2(const uint8_t* src1, const uint8_t* src2, uint32_t width,
                                          uint32_t height, uint32_t stride,
                                          const fcvPyramidLevel_v2* src1Pyr,
                                          const fcvPyramidLevel_v2* src2Pyr, const float* featureXY,
                                          float* featureXY_out, int32_t* featureStatus,
                                          int32_t featureLen, int32_t windowWidth,
                                          int32_t windowHeight, int32_t maxIterations,
                                          int32_t nPyramidLevels)
{
    // A count of zero or less returns OK before any argument check, and nothing is written.
    if (featureLen <= 0)
        return FCV_OK;
    if (src1 == nullptr || src2 == nullptr || featureXY == nullptr || featureXY_out == nullptr ||
        featureStatus == nullptr || width == 0 || height == 0 || stride < width ||
        windowWidth < 3 || windowHeight < 3 || maxIterations < 1 || nPyramidLevels < 1)
        return FCV_BAD_ARGUMENT;
    // Levels above the base are checked only when more than one level is asked for, so a single
    // level accepts null pyramids.
    for (int k = 1; k < nPyramidLevels; ++k)
        if (src1Pyr == nullptr || src2Pyr == nullptr || !levelMatches(src1Pyr[k], width, height, k) ||
            !levelMatches(src2Pyr[k], width, height, k))
            return FCV_BAD_ARGUMENT;

    const cv::Size window(windowWidth, windowHeight);
    const std::vector<cv::Mat> previous =
        paddedPyramid(src1, width, height, stride, src1Pyr, nPyramidLevels, window);
    const std::vector<cv::Mat> next =
        paddedPyramid(src2, width, height, stride, src2Pyr, nPyramidLevels, window);

    std::vector<cv::Point2f> points(featureLen), tracked;
    for (int i = 0; i < featureLen; ++i)
        points[i] = {featureXY[2 * i], featureXY[2 * i + 1]};
    std::vector<uchar> status;
    std::vector<float> error;
    // OpenCV counts levels above the base, hence nPyramidLevels - 1. Each level stops after
    // maxIterations or once the step drops below 0.01.
    cv::calcOpticalFlowPyrLK(
        previous, next, points, tracked, status, error, window, nPyramidLevels - 1,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, maxIterations, 0.01));

    for (int i = 0; i < featureLen; ++i) {
        // A point is also treated as lost when OpenCV's status is set but its position is not
        // finite.
        const bool found = status[i] && std::isfinite(tracked[i].x) && std::isfinite(tracked[i].y);
        // A lost point keeps its input position as output, together with status 0.
        const cv::Point2f& out = found ? tracked[i] : points[i];
        featureXY_out[2 * i] = out.x;
        featureXY_out[2 * i + 1] = out.y;
        featureStatus[i] = found ? 1 : 0;
    }
    return FCV_OK;
}
