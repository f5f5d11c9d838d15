// Repeatable grey test scenes with detail at several scales, so that corners,
// descriptors and matches behave as they do on camera images.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace twinbokeh_test {

// 8-bit single-channel texture of the given size, the same for the same seed.
cv::Mat textured_noise(cv::Size size, uint64_t seed);

// img resampled so that pixel p of the result shows img at M * p (M a 3x3
// 64-bit homography), bilinear, mirrored at the borders.
cv::Mat warp_by(const cv::Mat& img, const cv::Matx33d& M);

}  // namespace twinbokeh_test
