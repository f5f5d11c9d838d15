// The Halide body of the blur: the layers that some pixel needs, each built by
// one pipeline (shrink, filter, enlarge), then one fused blend per plane.
#include "blur_paths.h"

#include "blur_compose.h"
#include "blur_grid.h"
#include "blur_half_luma.h"
#include "blur_layer.h"

#include <HalideBuffer.h>
#include <HalideRuntime.h>

#include <opencv2/imgproc.hpp>

#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace blur_halide {

namespace {

using Buffer = Halide::Runtime::Buffer<uint8_t>;

// The margin the grid pipeline mirrors around each grid: the widest kernel
// radius on any grid.
constexpr int kGridMargin = 8;

// A view of an 8-bit plane of `width` bytes per row.
Buffer planeView(uint8_t* data, int width, int height, size_t pitch)
{
    halide_dimension_t dims[] = {{0, width, 1}, {0, height, int32_t(pitch)}};
    return Buffer(data, 2, dims);
}

Buffer planeView(const cv::Mat& plane)
{
    return planeView(const_cast<uint8_t*>(plane.ptr<uint8_t>()), int(plane.cols * plane.channels()),
                     plane.rows, plane.step);
}

// The chroma plane seen as (pair member, x, y).
Buffer pairView(uint8_t* data, int width, int height, size_t pitch)
{
    halide_dimension_t dims[] = {{0, 2, 1}, {0, width, 2}, {0, height, int32_t(pitch)}};
    return Buffer(data, 3, dims);
}

// A stack of `count` planes of width x height bytes, one after the other.
Buffer stackView(std::vector<uint8_t>& memory, int width, int height, int count)
{
    const size_t planeBytes = size_t(width) * height;
    if (memory.size() < planeBytes * count)
        memory.resize(planeBytes * count);
    halide_dimension_t dims[] = {{0, width, 1}, {0, height, width}, {0, count, int32_t(planeBytes)}};
    return Buffer(memory.data(), 3, dims);
}

// The three planes of a grid of width x height, each with mirrored margins.
Buffer paddedGrid(std::vector<uint8_t>& memory, int width, int height)
{
    const int paddedWidth = width + 2 * kGridMargin, paddedHeight = height + 2 * kGridMargin;
    const size_t planeBytes = size_t(paddedWidth) * paddedHeight;
    if (memory.size() < 3 * planeBytes)
        memory.resize(3 * planeBytes);
    halide_dimension_t dims[] = {{-kGridMargin, paddedWidth, 1},
                                 {-kGridMargin, paddedHeight, paddedWidth},
                                 {0, 3, int32_t(planeBytes)}};
    return Buffer(memory.data(), 3, dims);
}

void check(int status, const char* pipeline)
{
    if (status != 0)
        throw std::runtime_error(std::string(pipeline) + " failed");
}

// The levels some pixel below the sharp value has. Each level entry covers
// 2 x 2 mask entries.
std::array<bool, 256> levelsInUse(const cv::Mat& mask, const cv::Mat& levels)
{
    std::array<bool, 256> used{};
    if (levels.empty()) {
        for (int y = 0; y < mask.rows && !used[1]; ++y) {
            const uint8_t* row = mask.ptr<uint8_t>(y);
            used[1] = std::any_of(row, row + mask.cols, [](uint8_t keep) { return keep != kSharp; });
        }
        return used;
    }
    for (int y = 0; y < levels.rows; ++y) {
        const uint8_t* levelRow = levels.ptr<uint8_t>(y);
        const uint8_t* top = mask.ptr<uint8_t>(2 * y);
        const uint8_t* bottom = mask.ptr<uint8_t>(2 * y + 1);
        for (int x = 0; x < levels.cols; ++x)
            if ((top[2 * x] & top[2 * x + 1] & bottom[2 * x] & bottom[2 * x + 1]) != kSharp)
                used[levelRow[x]] = true;
    }
    return used;
}

// What the layer pipeline needs to know of a kernel. Equal-weight kernels
// (disc, square, streak) are rows of centred runs of taps; the Gaussian is
// separable.
struct KernelShape {
    bool gaussian = false;
    int radiusV = 0;
    int radiusH = 0;
    std::vector<int32_t> runs;  // half width of each row's run
    std::vector<float> taps;    // the Gaussian's column
    float scale = 1;            // weight of an equal tap, or the Gaussian's norm
    bool narrowSum = false;     // equal taps whose sum over 8-bit pixels fits 16 bits
};

KernelShape kernelShape(int mode, int radius, int rotation)
{
    KernelShape shape;
    if (mode == MODE_GAUSSIAN) {
        const cv::Mat column = gaussianColumn(radius);
        shape.gaussian = true;
        shape.radiusV = shape.radiusH = radius;
        shape.taps.assign(column.begin<float>(), column.end<float>());
        shape.runs.assign(column.rows, 0);
        shape.scale = float(1.0 / cv::sum(cv::Mat(column * column.t()))[0]);
        return shape;
    }
    const cv::Mat kernel = blurKernel(mode, radius, rotation);
    shape.radiusV = kernel.rows / 2;
    shape.radiusH = kernel.cols / 2;
    for (int y = 0; y < kernel.rows; ++y) {
        const int taps = cv::countNonZero(kernel.row(y));
        shape.runs.push_back((taps - 1) / 2);
    }
    shape.taps.assign(kernel.rows, 0.0f);
    shape.scale = kernel.at<float>(kernel.rows / 2, kernel.cols / 2);
    shape.narrowSum = cv::countNonZero(kernel) * 255 <= UINT16_MAX;
    return shape;
}

}  // namespace

int halideThreadCap(int cores)
{
    return cores <= 1 ? 1 : std::clamp(cores - 2, 2, 8);
}

int halideThreads()
{
    cpu_set_t allowed;
    const int cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : int(std::thread::hardware_concurrency());
    return halideThreadCap(cores);
}

bool HalideBlur::handles(const BlurRequest& request)
{
    return !request.chroma.empty() && request.luma.cols % 8 == 0 && request.luma.rows % 8 == 0;
}

void HalideBlur::run(const BlurRequest& request)
{
    const int width = request.luma.cols, height = request.luma.rows;
    const int halfWidth = width / 2, halfHeight = height / 2;
    const int layerCount = request.layerCount;
    const std::vector<LevelBlend> blends = levelBlends(layerCount);

    // Only the layers some pixel blends in are built.
    const std::array<bool, 256> used = levelsInUse(request.mask, request.levels);
    std::array<bool, kMaxLayers + 1> needed{};
    for (int level = 0; level < 256; ++level) {
        if (!used[level])
            continue;
        const LevelBlend& blend = blends[level];
        needed[blend.lower] = needed[blend.lower] || blend.weight < 256;
        needed[blend.upper] = needed[blend.upper] || blend.weight > 0;
    }
    std::array<int, kMaxLayers + 1> slot{};  // a layer's place in the stack, from 1
    int stacked = 0;
    for (int k = 1; k <= layerCount; ++k)
        if (needed[k])
            slot[k] = ++stacked;
    // A frame whose pixels are all sharp, or that blends in nothing but
    // itself, stays as it is.
    if (stacked == 0)
        return;

    Halide::Runtime::Buffer<int16_t> blendTable(256, 3);
    for (int level = 0; level < 256; ++level) {
        const LevelBlend& blend = blends[level];
        blendTable(level, 0) = int16_t(slot[blend.lower]);
        blendTable(level, 1) = int16_t(slot[blend.upper]);
        blendTable(level, 2) = int16_t(blend.weight);
    }

    uint8_t* lumaData = const_cast<uint8_t*>(request.luma.ptr<uint8_t>());
    uint8_t* chromaData = const_cast<uint8_t*>(request.chroma.ptr<uint8_t>());
    Buffer luma = planeView(lumaData, width, height, request.luma.step);
    Buffer chromaPairs = pairView(chromaData, halfWidth, halfHeight, request.chroma.step);
    Buffer chromaBytes = planeView(chromaData, width, halfHeight, request.chroma.step);
    halfLuma_.resize(size_t(halfWidth) * halfHeight);
    Buffer halfLuma = planeView(halfLuma_.data(), halfWidth, halfHeight, halfWidth);
    Buffer lumaStack = stackView(lumaLayers_, width, height, stacked);
    Buffer chromaStack = stackView(chromaLayers_, width, halfHeight, stacked);

    // Every layer is made from the untouched frame before any byte changes.
    check(blur_half_luma(luma, halfLuma), "blur_half_luma");
    // Layers grow with k, and so do their grids' factors: each grid is made
    // once for the run of layers on it.
    int gridFactorMade = 0;
    Buffer padded;
    for (int k = 1; k <= layerCount; ++k) {
        if (!needed[k])
            continue;
        const int radius = layerRadius(request.strength, k - 1, layerCount);
        const int factor = gridFactor(radius, {halfWidth, halfHeight});
        if (factor != gridFactorMade) {
            padded = paddedGrid(grids_, halfWidth / factor, halfHeight / factor);
            check(blur_grid(halfLuma, chromaPairs, factor, padded), "blur_grid");
            gridFactorMade = factor;
        }
        KernelShape shape = kernelShape(request.mode, gridRadius(radius, factor), request.rotation);
        Halide::Runtime::Buffer<int32_t> runs(shape.runs.data(), int(shape.runs.size()));
        Halide::Runtime::Buffer<float> taps(shape.taps.data(), int(shape.taps.size()));
        Buffer lumaLayer = lumaStack.sliced(2, slot[k] - 1);
        Buffer chromaLayer = pairView(chromaStack.sliced(2, slot[k] - 1).data(), halfWidth, halfHeight, width);
        check(blur_layer(padded, factor, shape.gaussian, shape.radiusV, shape.radiusH, runs, taps, shape.scale,
                         shape.narrowSum, lumaLayer, chromaLayer),
              "blur_layer");
    }

    const cv::Mat& levels = request.levels;
    if (levels.empty())
        fullStrength_.assign(size_t(halfWidth / 2) * (halfHeight / 2), 1);
    Buffer levelMap = levels.empty() ? planeView(fullStrength_.data(), halfWidth / 2, halfHeight / 2, halfWidth / 2)
                                     : planeView(levels);
    Buffer mask = planeView(request.mask);
    check(blur_compose(luma, lumaStack, mask, levelMap, blendTable, 1, luma), "blur_compose");
    check(blur_compose(chromaBytes, chromaStack, mask, levelMap, blendTable, 0, chromaBytes), "blur_compose");
}

}  // namespace blur_halide
