// Table-driven remap of single-channel 8-bit and float images.
//
// Every routine takes the same ten arguments: the source (rows, columns, row
// stride in elements, pixels), the destination (rows, columns, row stride in
// elements, pixels) and two maps of dstRows x dstCols floats, row stride
// dstCols, giving the source column and row each destination pixel samples.
//
// The _core4 and _core8 routines split the destination rows over four or
// eight short-lived threads and return once every row is written. Routines
// that stage through a temporary image accept dst aliasing src.
#pragma once

#include <cstdint>

// What one band thread works on. dst is the image the band writes (the
// routine's temporary image, or the destination itself), dstStep its stride.
struct remap_band_args {
    int srcRows;
    int srcCols;
    int srcStep;
    const void* src;
    int dstRows;
    int dstCols;
    int dstStep;
    void* dst;
    const float* mapX;
    const float* mapY;
    int firstRow;
    int endRow;
};

// Bilinear, constant border 0; the 8-bit result is the weighted sum rounded
// half up, the float result is the weighted sum plus 0.5.
void remap_linear_constant0(int srcRows, int srcCols, int srcStep, const uint8_t* src,
                            int dstRows, int dstCols, int dstStep, uint8_t* dst,
                            const float* mapX, const float* mapY);
void remap_linear_constant0_core4(int srcRows, int srcCols, int srcStep, const uint8_t* src,
                                  int dstRows, int dstCols, int dstStep, uint8_t* dst,
                                  const float* mapX, const float* mapY);
void remap_linear_constant0_core8(int srcRows, int srcCols, int srcStep, const uint8_t* src,
                                  int dstRows, int dstCols, int dstStep, uint8_t* dst,
                                  const float* mapX, const float* mapY);
void remap_linear_constant0_float(int srcRows, int srcCols, int srcStep, const float* src,
                                  int dstRows, int dstCols, int dstStep, float* dst,
                                  const float* mapX, const float* mapY);
void remap_linear_constant0_core4_float(int srcRows, int srcCols, int srcStep, const float* src,
                                        int dstRows, int dstCols, int dstStep, float* dst,
                                        const float* mapX, const float* mapY);

// Bilinear, replicated border; the float forms add no 0.5.
void remap_linear_repli(int srcRows, int srcCols, int srcStep, const uint8_t* src,
                        int dstRows, int dstCols, int dstStep, uint8_t* dst,
                        const float* mapX, const float* mapY);
void remap_linear_repli_core4(int srcRows, int srcCols, int srcStep, const uint8_t* src,
                              int dstRows, int dstCols, int dstStep, uint8_t* dst,
                              const float* mapX, const float* mapY);
void remap_linear_replif(int srcRows, int srcCols, int srcStep, const float* src,
                         int dstRows, int dstCols, int dstStep, float* dst,
                         const float* mapX, const float* mapY);
void remap_linear_repli_core4f(int srcRows, int srcCols, int srcStep, const float* src,
                               int dstRows, int dstCols, int dstStep, float* dst,
                               const float* mapX, const float* mapY);

// Nearest neighbour (coordinates rounded half away from zero), constant border 0.
void remap_nearest(int srcRows, int srcCols, int srcStep, const uint8_t* src,
                   int dstRows, int dstCols, int dstStep, uint8_t* dst,
                   const float* mapX, const float* mapY);
void remap_nearest_core4(int srcRows, int srcCols, int srcStep, const uint8_t* src,
                         int dstRows, int dstCols, int dstStep, uint8_t* dst,
                         const float* mapX, const float* mapY);
void remap_nearest_core4f(int srcRows, int srcCols, int srcStep, const float* src,
                          int dstRows, int dstCols, int dstStep, float* dst,
                          const float* mapX, const float* mapY);

// Band thread entry points; each takes a remap_band_args* and returns null.
void* remap_linear_constant0_fun(void* bandArgs);
void* remap_linear_constant0_fun_float(void* bandArgs);
void* remap_linear_repli_fun(void* bandArgs);
void* remap_linear_replif_fun(void* bandArgs);
void* remap_nearest_fun(void* bandArgs);
void* remap_nearest_f_fun(void* bandArgs);

// The two bodies behind the constant-0 bilinear bands: the NEON body must
// equal the scalar reference bit for bit.
void remap_linear_constant0_band_scalar(const remap_band_args& band);
void remap_linear_constant0_band_neon(const remap_band_args& band);
void remap_linear_constant0_band_scalar_float(const remap_band_args& band);
void remap_linear_constant0_band_neon_float(const remap_band_args& band);
