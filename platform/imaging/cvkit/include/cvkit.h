// Stand-in for the phone's computer-vision kit libfastcvopt; backed here by OpenCV (pyramids, Lucas-Kanade) and our own FAST-10.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FCV_OK = 0,
    FCV_BAD_ARGUMENT = -1,
    FCV_NO_MEMORY = -2,
};

// One level of an 8-bit image pyramid. Level k is (base >> k) pixels wide and
// high; levels above the base are packed (stride = width x bytes per pixel).
typedef struct fcvPyramidLevel_v2 {
    void* ptr;        // first pixel; the caller's image when the kit did not allocate it
    uint32_t width;
    uint32_t height;
    uint32_t stride;  // bytes from one row to the next
    uint32_t owned;   // set when the kit allocated ptr; only such levels are freed
} fcvPyramidLevel_v2;

// Memory aligned to byteAlignment (a power of two); null when it cannot be
// had. Free it with fcvMemFree.
void* fcvMemAlloc(uint32_t nBytes, uint32_t byteAlignment);
void fcvMemFree(void* ptr);

// Fills numLevels level records for a base image of the given geometry and
// allocates every level above the base, and the base too when allocateBase is
// non-zero. Fails, leaving nothing allocated, when a level would be empty.
int fcvPyramidAllocate_v2(fcvPyramidLevel_v2* pyramid, uint32_t baseWidth, uint32_t baseHeight,
                          uint32_t baseStride, uint32_t bytesPerPixel, uint32_t numLevels,
                          int allocateBase);

// Gaussian pyramid of src into records set up by fcvPyramidAllocate_v2 with
// one byte per pixel: an allocated base receives a copy of src, otherwise the
// base level points at src; each higher level is the level below it blurred
// and halved.
int fcvPyramidCreateu8_v2(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                          uint32_t srcStride, uint32_t numLevels, fcvPyramidLevel_v2* pyramid);

// Frees the kit's memory of levels startLevel .. numLevels - 1 and clears
// their pointers; levels the kit did not allocate are left alone.
void fcvPyramidDelete_v2(fcvPyramidLevel_v2* pyramid, uint32_t numLevels, uint32_t startLevel);

// FAST corners: a pixel is a corner when 10 contiguous pixels of the 16 on the
// radius-3 circle around it are all brighter than it by more than barrier, or
// all darker by more than barrier. Pixels closer than border (at least 3) to
// an edge are not tested; no non-maximum suppression. Corners are written in
// row-major order as (x, y) pairs into xy, at most nCornersMax of them, and
// their number into nCorners.
int fcvCornerFast10u8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                      uint32_t srcStride, int32_t barrier, uint32_t border, uint32_t* xy,
                      uint32_t nCornersMax, uint32_t* nCorners);

// Pyramidal Lucas-Kanade tracking of featureLen points (x, y pairs) from src1
// to src2 with a windowWidth x windowHeight window, at most maxIterations
// iterations per level and nPyramidLevels levels (the base level is the
// images themselves, higher levels come from the two pyramids). Every point
// gets an output position and a status: 1 tracked, 0 lost (its output is then
// its input position).
int fcvTrackLKOpticalFlowu8_v2(const uint8_t* src1, const uint8_t* src2, uint32_t width,
                               uint32_t height, uint32_t stride, const fcvPyramidLevel_v2* src1Pyr,
                               const fcvPyramidLevel_v2* src2Pyr, const float* featureXY,
                               float* featureXY_out, int32_t* featureStatus, int32_t featureLen,
                               int32_t windowWidth, int32_t windowHeight, int32_t maxIterations,
                               int32_t nPyramidLevels);

#ifdef __cplusplus
}
#endif
