// Stand-in for the phone's outside blur library libblur_halide; backed here by OpenCV's resize and filter2D.
#include "blur_halide.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr int kSharp = 255;
constexpr int kMaxStrength = 30;
constexpr int kMaxLayers = 8;

enum BlurMode { MODE_DISC = 0, MODE_GAUSSIAN = 1, MODE_SQUARE = 2, MODE_STREAK = 4 };

struct BlurEngine {
    unsigned width;
    unsigned height;
    // Working images kept from call to call; the frame size never changes.
    cv::Mat halfLuma;
    cv::Mat blurredHalf;
    std::vector<cv::Mat> lumaLayers;    // full size, one per radius
    std::vector<cv::Mat> chromaLayers;  // half size, two channels
};

cv::Mat blurKernel(int mode, int radius, int rotation)
{
    const int size = 2 * radius + 1;
    cv::Mat kernel;
    switch (mode) {
    case MODE_GAUSSIAN: {
        const cv::Mat column = cv::getGaussianKernel(size, radius / 2.0, CV_32F);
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

// Radii evenly spaced up to the strength, at least one pixel each.
std::vector<int> layerRadii(int strength, int layers)
{
    std::vector<int> radii;
    for (int k = 1; k <= layers; ++k)
        radii.push_back(std::max(1, int(std::lround(double(strength) * k / layers))));
    return radii;
}

// One output byte: the original blended with the blur layers around its
// level (layer 0 being the original), then mixed with the original by the
// mask value.
uint8_t composeByte(int original, const std::vector<uint8_t>& layerValues, int maskValue, int level)
{
    const int layerCount = int(layerValues.size());
    const float position = float(kSharp - std::max(level, 1)) / float(kSharp - 1) * layerCount;
    const int lower = std::min(int(position), layerCount);
    const int upper = std::min(lower + 1, layerCount);
    const float weight = position - float(lower);
    auto value = [&](int k) { return k == 0 ? float(original) : float(layerValues[k - 1]); };
    const float blurred = value(lower) * (1.0f - weight) + value(upper) * weight;
    const float mixed =
        (float(original) * float(maskValue) + blurred * float(kSharp - maskValue)) / kSharp;
    return cv::saturate_cast<uint8_t>(mixed);
}

void blurFrame(BlurEngine& engine, int strength, int layerCount, cv::Mat luma, cv::Mat chroma,
               const cv::Mat& mask, const cv::Mat& levels, int mode, int rotation)
{
    const cv::Size halfSize = mask.size();
    const std::vector<int> radii = layerRadii(strength, layerCount);
    engine.lumaLayers.resize(layerCount);
    engine.chromaLayers.resize(chroma.empty() ? 0 : layerCount);

    // Every layer is made from the untouched frame before any byte changes.
    cv::resize(luma, engine.halfLuma, halfSize, 0, 0, cv::INTER_AREA);
    for (int k = 0; k < layerCount; ++k) {
        const cv::Mat kernel = blurKernel(mode, radii[k], rotation);
        cv::filter2D(engine.halfLuma, engine.blurredHalf, -1, kernel, {-1, -1}, 0,
                     cv::BORDER_REFLECT_101);
        cv::resize(engine.blurredHalf, engine.lumaLayers[k], luma.size(), 0, 0, cv::INTER_LINEAR);
        if (!chroma.empty())
            cv::filter2D(chroma, engine.chromaLayers[k], -1, kernel, {-1, -1}, 0,
                         cv::BORDER_REFLECT_101);
    }

    auto levelAt = [&](int halfRow, int halfCol) {
        if (levels.empty())
            return 1;
        return int(levels.at<uint8_t>(std::min(halfRow / 2, levels.rows - 1),
                                      std::min(halfCol / 2, levels.cols - 1)));
    };
    std::vector<uint8_t> taps(layerCount);
    auto gather = [&](const std::vector<cv::Mat>& layers, int row, int byteOffset) {
        for (int k = 0; k < layerCount; ++k)
            taps[k] = layers[k].ptr<uint8_t>(row)[byteOffset];
    };

    for (int y = 0; y < luma.rows; ++y) {
        const int halfRow = std::min(y / 2, halfSize.height - 1);
        uint8_t* row = luma.ptr<uint8_t>(y);
        for (int x = 0; x < luma.cols; ++x) {
            const int halfCol = std::min(x / 2, halfSize.width - 1);
            const int maskValue = mask.at<uint8_t>(halfRow, halfCol);
            if (maskValue == kSharp)
                continue;
            gather(engine.lumaLayers, y, x);
            row[x] = composeByte(row[x], taps, maskValue, levelAt(halfRow, halfCol));
        }
    }

    for (int y = 0; y < chroma.rows; ++y) {
        uint8_t* row = chroma.ptr<uint8_t>(y);
        for (int x = 0; x < chroma.cols; ++x) {
            const int maskValue = mask.at<uint8_t>(y, x);
            if (maskValue == kSharp)
                continue;
            for (int c = 0; c < 2; ++c) {
                gather(engine.chromaLayers, y, 2 * x + c);
                row[2 * x + c] = composeByte(row[2 * x + c], taps, maskValue, levelAt(y, x));
            }
        }
    }
}

}  // namespace

extern "C" {

void* initHalideEngine(unsigned int width, unsigned int height)
{
    if (width == 0 || height == 0)
        return nullptr;
    return new (std::nothrow) BlurEngine{width, height, {}, {}, {}, {}};
}

int blur_ds_yuv_halide(void* engine, int strength, int layers, unsigned char* yPlane,
                       unsigned char* uvPlane, unsigned int width, unsigned int height,
                       const unsigned char* mask, const unsigned char* levelMap, int mode,
                       int rotation, void*, void*)
{
    BlurEngine* blurEngine = static_cast<BlurEngine*>(engine);
    if (blurEngine == nullptr || yPlane == nullptr || mask == nullptr ||
        width != blurEngine->width || height != blurEngine->height || width < 2 || height < 2 ||
        width > unsigned(INT32_MAX) || height > unsigned(INT32_MAX))
        return -1;

    const int w = int(width), h = int(height);
    const int halfWidth = w / 2, halfHeight = h / 2;
    const int levelWidth = halfWidth / 2, levelHeight = halfHeight / 2;
    cv::Mat luma(h, w, CV_8UC1, yPlane, width);
    cv::Mat chroma;
    if (uvPlane != nullptr)
        chroma = cv::Mat(halfHeight, halfWidth, CV_8UC2, uvPlane, width);
    const cv::Mat maskImage(halfHeight, halfWidth, CV_8UC1, const_cast<unsigned char*>(mask),
                            size_t(halfWidth));
    cv::Mat levels;
    if (levelMap != nullptr && levelWidth > 0 && levelHeight > 0)
        levels = cv::Mat(levelHeight, levelWidth, CV_8UC1, const_cast<unsigned char*>(levelMap),
                         size_t(levelWidth));

    try {
        blurFrame(*blurEngine, std::clamp(strength, 1, kMaxStrength),
                  std::clamp(layers, 1, kMaxLayers), luma, chroma, maskImage, levels, mode,
                  rotation == 90 || rotation == 180 || rotation == 270 ? rotation : 0);
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

void releaseHalideEngine(void* engine)
{
    delete static_cast<BlurEngine*>(engine);
}

}  // extern "C"
