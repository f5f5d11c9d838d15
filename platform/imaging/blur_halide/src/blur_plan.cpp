// The layer plan of the blur: radii, grids, kernels and the level blend, the
// same for the reference and the Halide pipelines.
#include "blur_paths.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace blur_halide {

namespace {

// A blur of a given radius runs on a grid coarse enough to keep its kernel
// radius under twice this many pixels.
constexpr int kGridRadius = 4;

}  // namespace

int layerRadius(int strength, int layer, int layerCount)
{
    return std::max(1, int(std::lround(double(strength) * (layer + 1) / layerCount)));
}

int gridFactor(int radius, cv::Size plane)
{
    int factor = 1;
    while (radius >= 2 * factor * kGridRadius && plane.width / (2 * factor) > 0 &&
           plane.height / (2 * factor) > 0)
        factor *= 2;
    return factor;
}

int gridRadius(int radius, int factor)
{
    return std::max(1, int(std::lround(double(radius) / factor)));
}

cv::Mat gaussianColumn(int radius)
{
    return cv::getGaussianKernel(2 * radius + 1, radius / 2.0, CV_32F);
}

cv::Mat blurKernel(int mode, int radius, int rotation)
{
    const int size = 2 * radius + 1;
    cv::Mat kernel;
    switch (mode) {
    case MODE_GAUSSIAN: {
        const cv::Mat column = gaussianColumn(radius);
        kernel = column * column.t();
        break;
    }
    case MODE_SQUARE:
        kernel = cv::Mat::ones(size, size, CV_32F);
        break;
    case MODE_STREAK:
        kernel = rotation == 90 || rotation == 270 ? cv::Mat::ones(size, 1, CV_32F)
                                                   : cv::Mat::ones(1, size, CV_32F);
        break;
    default:
        cv::getStructuringElement(cv::MORPH_ELLIPSE, {size, size}).convertTo(kernel, CV_32F);
        break;
    }
    return kernel / cv::sum(kernel)[0];
}

std::vector<LevelBlend> levelBlends(int layerCount)
{
    std::vector<LevelBlend> blends(256);
    for (int level = 0; level < 256; ++level) {
        // 255 sits at layer 0, 1 (and 0) at the last layer.
        const float position =
            float(kSharp - std::max(level, 1)) / float(kSharp - 1) * float(layerCount);
        const int lower = std::min(int(position), layerCount);
        const int weight = int(std::lround((position - float(lower)) * 256.0f));
        blends[level] = {lower, std::min(lower + 1, layerCount), weight};
    }
    return blends;
}

}  // namespace blur_halide
