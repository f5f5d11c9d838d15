// Synthetic rectified stereo pairs with known disparities: a textured near
// object in front of a textured far background.
//
// The main camera is the left one. A scene point at column x of the main
// image appears at column x - d of the auxiliary image, on the same row, d
// being its disparity in pixels: nearer points have larger d.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace twinbokeh_test {

struct StereoSceneParams {
    cv::Size size{256, 256};
    float farDisparity = 3.0f;
    float nearDisparity = 12.0f;
    // The near object in main-image pixels; empty means a centred rectangle
    // of half the image's width and height.
    cv::Rect nearObject;
    uint32_t seed = 1;
};

struct StereoScene {
    cv::Mat main;       // 8-bit, one channel
    cv::Mat aux;        // 8-bit, one channel
    cv::Mat disparity;  // 32-bit float: the true disparity of each main pixel
    cv::Rect nearObject;
};

StereoScene renderStereoScene(const StereoSceneParams& params);

}  // namespace twinbokeh_test
