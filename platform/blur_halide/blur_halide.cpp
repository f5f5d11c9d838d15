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

// A blur of a given radius runs on a grid coarse enough to keep its kernel
// radius under twice this many pixels.
constexpr int kGridRadius = 4;

struct BlurEngine {
    unsigned width;
    unsigned height;
    // Working images kept from call to call, so that their memory is reused.
    cv::Mat halfLuma;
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

// One blur layer of plane (on the half-size grid), enlarged to outSize.
void blurLayer(const cv::Mat& plane, int radius, int mode, int rotation, cv::Size outSize,
               cv::Mat& layer)
{
    int factor = 1;
    while (radius >= 2 * factor * kGridRadius && plane.cols / (2 * factor) > 0 &&
           plane.rows / (2 * factor) > 0)
        factor *= 2;
    cv::Mat grid;
    if (factor > 1)
        cv::resize(plane, grid, {plane.cols / factor, plane.rows / factor}, 0, 0, cv::INTER_AREA);
    else
        grid = plane;
    const int gridRadius = std::max(1, int(std::lround(double(radius) / factor)));
    cv::Mat blurred;
    cv::filter2D(grid, blurred, -1, blurKernel(mode, gridRadius, rotation), {-1, -1}, 0,
                 cv::BORDER_REFLECT_101);
    cv::resize(blurred, layer, outSize, 0, 0, cv::INTER_LINEAR);
}

// Where a level sits among the layers: between layer `lower` (0 being the
// frame itself) and layer `upper`, `weight` of the way to the upper one.
struct LevelBlend {
    int lower;
    int upper;
    int weight;  // of the upper layer, in 256ths
};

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

// A map of a coarser grid read at full resolution: pixel x of the plane reads
// entry x / factor, the last entry covering whatever lies beyond.
struct GridReader {
    GridReader(const cv::Mat& grid, int factor, int planeWidth) : grid_(grid), factor_(factor)
    {
        if (grid.empty())
            return;
        for (int x = 0; x < planeWidth; ++x)
            columns_.push_back(std::min(x / factor, grid.cols - 1));
    }
    const uint8_t* row(int y) const
    {
        return grid_.empty() ? nullptr : grid_.ptr<uint8_t>(std::min(y / factor_, grid_.rows - 1));
    }
    int column(int x) const { return columns_[x]; }

private:
    const cv::Mat& grid_;
    int factor_;
    std::vector<int> columns_;
};

// Each pixel whose mask value is below 255 becomes the blend of the two
// layers around its level, mixed with the original by the mask value; sharp
// pixels are not written.
void composePlane(cv::Mat plane, const std::vector<cv::Mat>& layers, const GridReader& mask,
                  const GridReader& levels, const std::vector<LevelBlend>& blends)
{
    const int channels = plane.channels();
    std::vector<const uint8_t*> layerRows(layers.size() + 1);
    for (int y = 0; y < plane.rows; ++y) {
        uint8_t* row = plane.ptr<uint8_t>(y);
        const uint8_t* maskRow = mask.row(y);
        const uint8_t* levelRow = levels.row(y);
        layerRows[0] = row;  // each byte is read before it is written
        for (size_t k = 0; k < layers.size(); ++k)
            layerRows[k + 1] = layers[k].ptr<uint8_t>(y);
        for (int x = 0; x < plane.cols; ++x) {
            const int keep = maskRow[mask.column(x)];
            if (keep == kSharp)
                continue;
            const LevelBlend& blend = blends[levelRow ? levelRow[levels.column(x)] : 1];
            // Fixed point: the blend in 256ths, the mix with the original in
            // 255ths, both rounded to nearest.
            for (int c = 0; c < channels; ++c) {
                const int i = x * channels + c;
                const int blurred = (layerRows[blend.lower][i] * (256 - blend.weight) +
                                     layerRows[blend.upper][i] * blend.weight + 128) >> 8;
                row[i] = uint8_t((row[i] * keep + blurred * (kSharp - keep) + kSharp / 2) / kSharp);
            }
        }
    }
}

void blurFrame(BlurEngine& engine, int strength, int layerCount, cv::Mat luma, cv::Mat chroma,
               const cv::Mat& mask, const cv::Mat& levels, int mode, int rotation)
{
    const cv::Size halfSize = mask.size();
    engine.lumaLayers.resize(layerCount);
    engine.chromaLayers.resize(chroma.empty() ? 0 : layerCount);

    // Every layer is made from the untouched frame before any byte changes.
    cv::resize(luma, engine.halfLuma, halfSize, 0, 0, cv::INTER_AREA);
    for (int k = 0; k < layerCount; ++k) {
        const int radius = std::max(1, int(std::lround(double(strength) * (k + 1) / layerCount)));
        blurLayer(engine.halfLuma, radius, mode, rotation, luma.size(), engine.lumaLayers[k]);
        if (!chroma.empty())
            blurLayer(chroma, radius, mode, rotation, halfSize, engine.chromaLayers[k]);
    }

    const std::vector<LevelBlend> blends = levelBlends(layerCount);
    composePlane(luma, engine.lumaLayers, GridReader(mask, 2, luma.cols),
                 GridReader(levels, 4, luma.cols), blends);
    if (!chroma.empty())
        composePlane(chroma, engine.chromaLayers, GridReader(mask, 1, chroma.cols),
                     GridReader(levels, 2, chroma.cols), blends);
}

}  // namespace

extern "C" {

void* initHalideEngine(unsigned int width, unsigned int height)
{
    if (width == 0 || height == 0)
        return nullptr;
    return new (std::nothrow) BlurEngine{width, height, {}, {}, {}};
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
