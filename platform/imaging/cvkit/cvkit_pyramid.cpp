// Stand-in for the phone kit's aligned memory and Gaussian pyramids; backed here by posix_memalign and OpenCV's pyrDown.
#include "cvkit.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>

namespace {

// Alignment for each level buffer that fcvPyramidAllocate_v2 requests.
constexpr uint32_t kLevelAlignment = 16;

bool isPowerOfTwo(uint32_t value)
{
    // Zero is rejected explicitly, since 0 & (0 - 1) is also 0.
    return value != 0 && (value & (value - 1)) == 0;
}

cv::Mat levelImage(const fcvPyramidLevel_v2& level)
{
    // Wraps the level's memory without copying, so an OpenCV write lands straight in the level's
    // buffer.
    return cv::Mat(int(level.height), int(level.width), CV_8UC1, level.ptr, level.stride);
}

}  // namespace

extern "C" {

void* fcvMemAlloc(uint32_t nBytes, uint32_t byteAlignment)
{
    if (!isPowerOfTwo(byteAlignment))
        return nullptr;
    void* memory = nullptr;
    // posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller powers
    // such as 1 are raised to it. A request of 0 bytes becomes 1, so the call still returns a
    // block to free.
    const size_t alignment = byteAlignment < sizeof(void*) ? sizeof(void*) : byteAlignment;
    if (posix_memalign(&memory, alignment, nBytes ? nBytes : 1) != 0)
        return nullptr;
    return memory;
}

void fcvMemFree(void* ptr)
{
    std::free(ptr);
}

int fcvPyramidAllocate_v2(fcvPyramidLevel_v2* pyramid, uint32_t baseWidth, uint32_t baseHeight,
                          uint32_t baseStride, uint32_t bytesPerPixel, uint32_t numLevels,
                          int allocateBase)
{
    // The limit of 31 levels keeps each shift by k under 32 bits, and the stride must hold a whole
    // row of pixels.
    if (pyramid == nullptr || numLevels == 0 || numLevels > 31 || bytesPerPixel == 0 ||
        baseStride < uint64_t(baseWidth) * bytesPerPixel)
        return FCV_BAD_ARGUMENT;
    // The top level must be at least one pixel; for example, a 6-pixel base with 4 levels gives 6
    // >> 3 = 0 and is refused. The base byte count must also fit the uint32_t size that
    // fcvMemAlloc takes.
    if ((baseWidth >> (numLevels - 1)) == 0 || (baseHeight >> (numLevels - 1)) == 0 ||
        uint64_t(baseStride) * baseHeight > UINT32_MAX)
        return FCV_BAD_ARGUMENT;

    for (uint32_t k = 0; k < numLevels; ++k) {
        fcvPyramidLevel_v2& level = pyramid[k];
        level.width = baseWidth >> k;
        level.height = baseHeight >> k;
        // Only the base keeps the caller's stride; higher levels are packed.
        level.stride = k == 0 ? baseStride : level.width * bytesPerPixel;
        level.ptr = nullptr;
        level.owned = 0;
        // An unallocated base keeps ptr null until fcvPyramidCreateu8_v2 points it at the source.
        if (k == 0 && !allocateBase)
            continue;
        level.ptr = fcvMemAlloc(level.stride * level.height, kLevelAlignment);
        if (level.ptr == nullptr) {
            // Frees levels 0 .. k - 1 allocated so far, so a failure leaves nothing owned.
            fcvPyramidDelete_v2(pyramid, k, 0);
            return FCV_NO_MEMORY;
        }
        level.owned = 1;
    }
    return FCV_OK;
}

int fcvPyramidCreateu8_v2(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                          uint32_t srcStride, uint32_t numLevels, fcvPyramidLevel_v2* pyramid)
{
    if (src == nullptr || pyramid == nullptr || numLevels == 0 || srcStride < srcWidth)
        return FCV_BAD_ARGUMENT;
    // The records must be the ones allocated for this geometry.
    for (uint32_t k = 0; k < numLevels; ++k) {
        const fcvPyramidLevel_v2& level = pyramid[k];
        // Level 0 may have a null ptr because Create either fills it or points it at src.
        if (level.width != (srcWidth >> k) || level.height != (srcHeight >> k) || level.width == 0 ||
            level.height == 0 || (k > 0 && level.ptr == nullptr))
            return FCV_BAD_ARGUMENT;
    }

    fcvPyramidLevel_v2& base = pyramid[0];
    if (base.owned) {
        // Copies srcWidth bytes per row into the owned base, at the stride chosen when it was
        // allocated.
        for (uint32_t row = 0; row < srcHeight; ++row)
            std::memcpy(static_cast<uint8_t*>(base.ptr) + size_t(row) * base.stride,
                        src + size_t(row) * srcStride, srcWidth);
    } else {
        // The base now points at the caller's image, which must outlive every use of the pyramid;
        // a later frame simply repoints it.
        base.ptr = const_cast<uint8_t*>(src);
        base.stride = srcStride;
    }
    for (uint32_t k = 1; k < numLevels; ++k) {
        cv::Mat below = levelImage(pyramid[k - 1]);
        cv::Mat level = levelImage(pyramid[k]);
        // The explicit size matches the level's buffer, so pyrDown writes in place; for example, a
        // 97-wide level below gives 48.
        cv::pyrDown(below, level, level.size());
    }
    return FCV_OK;
}

void fcvPyramidDelete_v2(fcvPyramidLevel_v2* pyramid, uint32_t numLevels, uint32_t startLevel)
{
    if (pyramid == nullptr)
        return;
    for (uint32_t k = startLevel; k < numLevels; ++k) {
        // Skipping unowned levels makes a delete from level 0 harmless when the base is the
        // caller's image.
        if (!pyramid[k].owned)
            continue;
        fcvMemFree(pyramid[k].ptr);
        pyramid[k].ptr = nullptr;
        pyramid[k].owned = 0;
    }
}

}  // extern "C"
