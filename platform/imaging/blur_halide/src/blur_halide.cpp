// Stand-in for the phone's outside blur library libblur_halide; backed here by Halide pipelines compiled at build time, with OpenCV's resize and filter2D as the reference body.
#include "blur_halide.h"

#include "blur_paths.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>

namespace {

using namespace blur_halide;

// Keeps the frame size fixed at creation, which every blur call must match, beside both blur
// bodies so that their working memory lasts from call to call.
struct BlurEngine {
    unsigned width;
    unsigned height;
    ReferenceBlur reference;
    HalideBlur halide;
};

}  // namespace

extern "C" {

void* initHalideEngine(unsigned int width, unsigned int height)
{
    // A zero width or height gives no engine; the nothrow new yields null instead of throwing when
    // memory is short.
    if (width == 0 || height == 0)
        return nullptr;
    return new (std::nothrow) BlurEngine{width, height, {}, {}};
}

int blur_ds_yuv_halide(void* engine, int strength, int layers, unsigned char* yPlane,
                       unsigned char* uvPlane, unsigned int width, unsigned int height,
                       const unsigned char* mask, const unsigned char* levelMap, int mode,
                       int rotation, void*, void*)
{
    BlurEngine* blurEngine = static_cast<BlurEngine*>(engine);
    // The INT32_MAX bounds keep the int conversions below from overflowing.
    if (blurEngine == nullptr || yPlane == nullptr || mask == nullptr ||
        width != blurEngine->width || height != blurEngine->height || width < 2 || height < 2 ||
        width > unsigned(INT32_MAX) || height > unsigned(INT32_MAX))
        return -1;

    const int w = int(width), h = int(height);
    // Halving truncates: a width of 7 gives a half width of 3 and a level width of 1.
    const int halfWidth = w / 2, halfHeight = h / 2;
    const int levelWidth = halfWidth / 2, levelHeight = halfHeight / 2;
    BlurRequest request;
    request.strength = std::clamp(strength, 1, kMaxStrength);
    request.layerCount = std::clamp(layers, 1, kMaxLayers);
    request.mode = mode;
    request.rotation = rotation == 90 || rotation == 180 || rotation == 270 ? rotation : 0;
    request.luma = cv::Mat(h, w, CV_8UC1, yPlane, width);
    if (uvPlane != nullptr)
        request.chroma = cv::Mat(halfHeight, halfWidth, CV_8UC2, uvPlane, width);
    request.mask = cv::Mat(halfHeight, halfWidth, CV_8UC1, const_cast<unsigned char*>(mask),
                           size_t(halfWidth));
    // A level map is only used when both quarter sizes are positive, that is, for frames at least
    // 4 pixels wide and high.
    if (levelMap != nullptr && levelWidth > 0 && levelHeight > 0)
        request.levels = cv::Mat(levelHeight, levelWidth, CV_8UC1,
                                 const_cast<unsigned char*>(levelMap), size_t(levelWidth));

    // Exceptions thrown by either body, including a failed Halide pipeline, are turned into -1.
    try {
        if (HalideBlur::handles(request))
            blurEngine->halide.run(request);
        else
            blurEngine->reference.run(request);
    } catch (const std::exception&) {
        return -1;
    }
    return 0;
}

void releaseHalideEngine(void* engine)
{
    // Deleting a null engine does nothing.
    delete static_cast<BlurEngine*>(engine);
}

}  // extern "C"
