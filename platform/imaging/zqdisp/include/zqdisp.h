// Stands for the phone's disparity library libZQdisp; backed here by OpenCV's semi-global block matching.
//
// An instance turns a rectified pair of 8-bit images (main camera first, the
// main camera being the left one) into a disparity map of half their size.
//
// The map: row-major, (height / 2) x (width / 2) 32-bit floats. Element (x, y)
// is the disparity of the main image around pixel (2x, 2y): how many pixels,
// at the input's scale, a scene point lies further left in the second image
// than in the main one. Nearer objects have larger values. Values lie in
// [0, ZQDISP_MAX_DISPARITY], with sub-pixel steps; 0 also marks a pixel that
// found no reliable match, among them the left band of the image (about
// ZQDISP_MAX_DISPARITY input pixels wide), whose points the second camera
// cannot see.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ZQDISP_EXPORT __attribute__((visibility("default")))

// Largest disparity the matcher searches, in input pixels.
#define ZQDISP_MAX_DISPARITY 15.0f

enum {
    ZQDISP_OK = 0,
    ZQDISP_BAD_ARGUMENT = -1,  // null pointer, size not positive and even, size other than the instance's
    ZQDISP_FAILED = -2,        // the matcher could not run (out of memory)
};

// Creates an instance for images of height x width pixels and stores it in
// *handle (null on failure). mode is accepted and not used.
ZQDISP_EXPORT int sdk_dispRT_create(void** handle, int mode, int height, int width);

// Matches left (main) against right (auxiliary), both height x width bytes
// packed row after row, and writes the map into out1, and into out2 as well
// when it is another buffer. matrix (3 x 3, row-major) may be null; the pair
// must already be aligned, so it is not applied. On failure nothing is
// written. One call at a time per instance.
ZQDISP_EXPORT int sdk_dispRT_process_oclmvk_out(void* handle, const unsigned char* left, const unsigned char* right,
                                                int height, int width, float* out1, float* out2,
                                                const double* matrix);

// Frees an instance. A null handle frees nothing and gives ZQDISP_BAD_ARGUMENT.
ZQDISP_EXPORT int sdk_dispRT_destroy(void* handle);

#ifdef __cplusplus
}
#endif
