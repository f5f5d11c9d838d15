// Box filters: every element becomes the mean (or the sum) of the elements of
// its channel in a kw x kh window. The window of pixel (x, y) covers columns
// x - kw/2 .. x - kw/2 + kw - 1 and rows y - kh/2 .. y - kh/2 + kh - 1.
//
// Rows hold width pixels of `channels` interleaved elements; steps count
// elements (bytes for 8-bit images, floats for float images) and only the
// first width x channels elements of a destination row are written.
//
// border 0 replicates the edge pixel, any other value mirrors about it
// without repeating it (reflect-101). The anchors are accepted and ignored.
//
// 8-bit results are exact: (S + A/2) / A with normalize set (A = kw x kh),
// min(S, 255) with it clear. Float results are S / A (or S), within
// single-precision rounding of the order of the additions, never limited.
//
// Channel counts other than 1, 3 and 4 print "wrong Channels" and leave dst
// untouched. src and dst must not overlap.
#pragma once

#include <cstdint>

void img_boxfilter_uchar_neon(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep, int channels,
                              int width, int height, int kw, int kh, int anchorX, int anchorY,
                              bool normalize, int border);

// Fixed kernels; ksize is the kernel's own size. Images not larger than the
// radius go through the general path.
void img_boxfilter_3x3x1c_uchar_neon(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep,
                                     int width, int height, int ksize, int anchorX, int anchorY,
                                     bool normalize, int border);
void img_boxfilter_5x5x1c_uchar_neon(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep,
                                     int width, int height, int ksize, int anchorX, int anchorY,
                                     bool normalize, int border);
void img_boxfilter_3x3x3c_uchar_neon(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep,
                                     int width, int height, int ksize, int anchorX, int anchorY,
                                     bool normalize, int border);
void img_boxfilter_5x5x3c_uchar_neon(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep,
                                     int width, int height, int ksize, int anchorX, int anchorY,
                                     bool normalize, int border);

void img_boxfilter_float_neon(const float* src, float* dst, int srcStep, int dstStep, int channels,
                              int width, int height, int kw, int kh, int anchorX, int anchorY,
                              bool normalize, int border);
void img_boxfilter_3x3x1c_float_neon(const float* src, float* dst, int srcStep, int dstStep,
                                     int width, int height, int ksize, int anchorX, int anchorY,
                                     bool normalize, int border);
void img_boxfilter_3x3x3c_float_neon(const float* src, float* dst, int srcStep, int dstStep,
                                     int width, int height, int ksize, int anchorX, int anchorY,
                                     bool normalize, int border);

// Position read for p in a line of len pixels (p may lie one radius outside).
int borderJudge(int p, int len, int border);

// Plain scalar bodies of the same operations, summing every window directly:
// the reference the vector bodies are held to.
void img_boxfilter_uchar_scalar(const uint8_t* src, uint8_t* dst, int srcStep, int dstStep, int channels,
                                int width, int height, int kw, int kh, bool normalize, int border);
void img_boxfilter_float_scalar(const float* src, float* dst, int srcStep, int dstStep, int channels,
                                int width, int height, int kw, int kh, bool normalize, int border);
