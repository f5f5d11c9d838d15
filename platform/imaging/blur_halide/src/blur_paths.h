// The two bodies of one blur call: the plain OpenCV one, kept as the reference,
// and the Halide pipelines built ahead of time, held to it by the tests.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace blur_halide {

constexpr int kSharp = 255;
constexpr int kMaxStrength = 30;
constexpr int kMaxLayers = 8;

enum BlurMode { MODE_DISC = 0, MODE_GAUSSIAN = 1, MODE_SQUARE = 2, MODE_STREAK = 4 };

// One call, its arguments already checked: strength 1..30, layerCount 1..8,
// rotation 0, 90, 180 or 270; any mode (unknown ones blur as a disc). The
// planes are views of the caller's memory, blurred in place.
struct BlurRequest {
    int strength;
    int layerCount;
    int mode;
    int rotation;
    cv::Mat luma;    // CV_8UC1, width x height
    cv::Mat chroma;  // CV_8UC2, half size; empty for a Y-only call
    cv::Mat mask;    // CV_8UC1, half size
    cv::Mat levels;  // CV_8UC1, quarter size; empty for the full strength everywhere
};

// The layer plan both bodies follow.
int layerRadius(int strength, int layer, int layerCount);
// A blur of `radius` runs on a grid coarse enough to keep its kernel radius
// small: the plane shrunk by this factor (1, 2 or 4).
int gridFactor(int radius, cv::Size plane);
int gridRadius(int radius, int factor);
// The normalised kernel of a mode at a grid radius.
cv::Mat blurKernel(int mode, int radius, int rotation);
// The Gaussian kernel is this column times its transpose, normalised.
cv::Mat gaussianColumn(int radius);

// Where a level sits among the layers: between layer `lower` (0 being the
// frame itself) and layer `upper`, `weight` of the way to the upper one.
struct LevelBlend {
    int lower;
    int upper;
    int weight;  // of the upper layer, in 256ths
};
std::vector<LevelBlend> levelBlends(int layerCount);

class ReferenceBlur {
public:
    void run(const BlurRequest& request);

private:
    // Working images kept from call to call, so that their memory is reused.
    cv::Mat halfLuma_;
    std::vector<cv::Mat> lumaLayers_;    // full size, one per radius
    std::vector<cv::Mat> chromaLayers_;  // half size, two channels
};

class HalideBlur {
public:
    // The pipelines take frames whose every grid divides the planes exactly
    // (width and height multiples of 8) and that carry both planes; others go
    // to the reference.
    static bool handles(const BlurRequest& request);
    void run(const BlurRequest& request);

private:
    std::vector<uint8_t> halfLuma_;
    std::vector<uint8_t> grids_;         // one grid with its margins, reused
    std::vector<uint8_t> lumaLayers_;    // the layers any pixel uses, stacked
    std::vector<uint8_t> chromaLayers_;
    std::vector<uint8_t> fullStrength_;  // stands for a missing level map
};

// How many threads the Halide pipelines may use, of the cores this process may
// run on: two are left to the depth thread and the OpenCV and OpenCL runtimes'
// own pools, with at least two (one on a single core) and at most eight.
// The caller's thread works beside the pool's.
int halideThreadCap(int cores);
// The cap for the cores the process may run on now.
int halideThreads();

}  // namespace blur_halide
