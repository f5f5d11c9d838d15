#include "stereo_scene.h"

#include "stereo_frames.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace twinbokeh_test {
namespace {

// Noise with structure two pixels across: rich enough to match everywhere,
// smooth enough to sample between pixels. 16..240, as a camera's levels.
cv::Mat texture(cv::Size size, uint64_t seed)
{
    cv::RNG rng(seed);
    cv::Mat levels;
    camera_scene::layeredNoise(size, rng, {2}).convertTo(levels, CV_32F, 224.0, 16.0);
    return levels;
}

// Samples a layer at (column + shift, row) for every pixel of size.
cv::Mat shifted(const cv::Mat& layer, cv::Size size, float shift, cv::Point origin)
{
    cv::Mat mapX(size, CV_32F), mapY(size, CV_32F);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            mapX.at<float>(y, x) = static_cast<float>(x - origin.x) + shift;
            mapY.at<float>(y, x) = static_cast<float>(y - origin.y);
        }
    cv::Mat out;
    cv::remap(layer, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

}  // namespace

StereoScene renderStereoScene(const StereoSceneParams& params)
{
    const cv::Size size = params.size;
    StereoScene scene;
    scene.nearObject = params.nearObject.empty()
                           ? cv::Rect(size.width / 4, size.height / 4, size.width / 2, size.height / 2)
                           : params.nearObject;

    // The background reaches past the right edge by the largest shift the
    // second view asks of it.
    const int reach = static_cast<int>(std::ceil(std::max(params.farDisparity, 0.0f))) + 2;
    const cv::Mat background = texture(cv::Size(size.width + reach, size.height), params.seed);
    const cv::Mat object = texture(scene.nearObject.size(), params.seed + 7919);

    const cv::Point objectOrigin = scene.nearObject.tl();
    cv::Mat main = shifted(background, size, 0.0f, cv::Point(0, 0));
    cv::Mat aux = shifted(background, size, params.farDisparity, cv::Point(0, 0));
    const cv::Mat objectInMain = shifted(object, size, 0.0f, objectOrigin);
    const cv::Mat objectInAux = shifted(object, size, params.nearDisparity, objectOrigin);

    // The object hides the background wherever it covers a pixel: in the
    // main view at its own place, in the second view shifted left.
    const cv::Rect& near = scene.nearObject;
    scene.disparity = cv::Mat(size, CV_32F, cv::Scalar(params.farDisparity));
    for (int y = std::max(near.y, 0); y < std::min(near.br().y, size.height); ++y)
        for (int x = 0; x < size.width; ++x) {
            if (x >= near.x && x < near.br().x) {
                main.at<float>(y, x) = objectInMain.at<float>(y, x);
                scene.disparity.at<float>(y, x) = params.nearDisparity;
            }
            const float seenAt = static_cast<float>(x) + params.nearDisparity;
            if (seenAt >= static_cast<float>(near.x) && seenAt < static_cast<float>(near.br().x))
                aux.at<float>(y, x) = objectInAux.at<float>(y, x);
        }
    main.convertTo(scene.main, CV_8U);
    aux.convertTo(scene.aux, CV_8U);
    return scene;
}

}  // namespace twinbokeh_test
