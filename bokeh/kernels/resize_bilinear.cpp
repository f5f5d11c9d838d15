// Bilinear resize of the image library, 8-bit (fixed point, coefficients
// scaled by 2048) and float. Both bodies share the coefficient tables and the
// two-row reuse; the NEON body vectorises the vertical pass in blocks of 16
// elements and the horizontal pass of 4-channel images, the scalar body is the
// reference it must equal bit for bit.
#include "hpc_resize.h"

#include <simde/arm/neon.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace HPC {
namespace fastcv {

namespace {

// Fixed-point scale for both axes: a weight w becomes about w * 2048, and a single unblended pixel
// is multiplied by the same 2048.
constexpr int kCoefScale = 2048;

// Truncation, one less for negative values.
int floorOf(float value)
{
    int index = int(value);
    return value < 0 ? index - 1 : index;
}

int16_t fixedWeight(float weight)
{
    // For example, a weight of 0.25 gives 512. The clamp only matters for weights outside about
    // -16..16.
    const long rounded = std::lrint(weight * float(kCoefScale));  // ties to even
    return int16_t(std::clamp<long>(rounded, INT16_MIN, INT16_MAX));
}

float floatWeight(float weight)
{
    // The identity lets the float path build the same tables as the 8-bit path.
    return weight;
}

// Per-call tables: for every destination element its first source element and
// weight pair, for every destination row its (unclamped) first source row and
// weight pair. One heap block holds them all.
template <typename W>
class BilinearTables {
public:
    BilinearTables(uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight,
                   uint32_t cn, W (*toWeight)(float))
    {
        // The table sizes are counted in elements, not pixels: every channel of a destination
        // pixel gets its own offset and its own copy of the weight pair.
        const size_t rowLength = size_t(dstWidth) * cn;
        const size_t intCount = rowLength + dstHeight;
        const size_t weightCount = 2 * (rowLength + dstHeight);
        // The four tables sit back to back in one allocation. First come rowLength column offsets
        // and dstHeight row offsets, as ints. Then come 2 * rowLength column weights and 2 *
        // dstHeight row weights.
        block_.resize(intCount * sizeof(int) + weightCount * sizeof(W));
        columnOffsets = reinterpret_cast<int*>(block_.data());
        rowOffsets = columnOffsets + rowLength;
        columnWeights = reinterpret_cast<W*>(rowOffsets + dstHeight);
        rowWeights = columnWeights + 2 * rowLength;

        const float columnScale = 1.0f / (float(dstWidth) / float(srcWidth));
        linearColumns = dstWidth;
        for (uint32_t dx = 0; dx < dstWidth; ++dx) {
            // Pixel centres are aligned. With srcWidth 4 and dstWidth 8 (scale 0.5), dx = 1 maps
            // to 0.25, giving sx 0 and fx 0.25.
            float fx = float((dx + 0.5) * columnScale - 0.5);
            int sx = floorOf(fx);
            fx -= float(sx);
            // Left of the first pixel centre, everything samples pixel 0 alone. With the same
            // sizes, dx = 0 maps to -0.25; floorOf gives -1, and this branch resets to sx 0, fx 0.
            if (sx < 0) {
                sx = 0;
                fx = 0;
            }
            // When the right neighbour would fall past the last pixel, the column reads only the
            // last pixel with weight 0. With the sizes above, dx = 7 maps to 3.25, so
            // linearColumns becomes 7.
            if (sx + 1 >= int(srcWidth)) {
                linearColumns = std::min(linearColumns, dx);
                if (sx >= int(srcWidth) - 1) {
                    fx = 0;
                    sx = int(srcWidth) - 1;
                }
            }
            for (uint32_t k = 0; k < cn; ++k) {
                const size_t x = dx * cn + k;
                // The offset is in elements, so the right neighbour of the same channel lies cn
                // elements further on.
                columnOffsets[x] = sx * int(cn) + int(k);
                columnWeights[2 * x] = toWeight(1.0f - fx);
                columnWeights[2 * x + 1] = toWeight(fx);
            }
        }

        const float rowScale = 1.0f / (float(dstHeight) / float(srcHeight));
        for (uint32_t dy = 0; dy < dstHeight; ++dy) {
            float fy = float((dy + 0.5) * rowScale - 0.5);
            const int sy = floorOf(fy);
            fy -= float(sy);
            // The row index is left unclamped, with its fraction kept. The driver clamps both
            // rows. At the top edge of a 2x enlargement (fy -0.25, sy -1), weights 0.25 and 0.75
            // therefore both land on row 0.
            rowOffsets[dy] = sy;
            rowWeights[2 * dy] = toWeight(1.0f - fy);
            rowWeights[2 * dy + 1] = toWeight(fy);
        }
    }

    int* columnOffsets;
    int* rowOffsets;
    W* columnWeights;
    W* rowWeights;
    uint32_t linearColumns;  // columns from here on read one source pixel only

private:
    std::vector<unsigned char> block_;
};

// ---- scalar passes

// The channel count is a compile-time constant so that the neighbour's
// offset folds into the addressing.
template <int cn, typename T, typename W, typename B>
void hresizeRowsScalar(const T* const* srcRows, B* const* dstRows, int rowCount,
                       const BilinearTables<W>& tables, uint32_t rowLength, B one)
{
    // Columns before linearColumns blend two pixels; every column from there on copies one.
    const uint32_t linearEnd = tables.linearColumns * cn;
    for (int r = 0; r < rowCount; ++r) {
        const T* S = srcRows[r];
        B* D = dstRows[r];
        uint32_t x = 0;
        for (; x < linearEnd; ++x) {
            const int ofs = tables.columnOffsets[x];
            const W* a = tables.columnWeights + 2 * x;
            // For 8-bit input B is int32_t, so a sample is about v * 2048, at most 255 * 2048 plus
            // rounding slack.
            D[x] = B(S[ofs] * a[0]) + B(S[ofs + cn] * a[1]);
        }
        for (; x < rowLength; ++x)
            D[x] = S[tables.columnOffsets[x]] * one;
    }
}

template <typename T, typename W, typename B>
void hresizeRowsScalar(const T* const* srcRows, B* const* dstRows, int rowCount,
                       const BilinearTables<W>& tables, uint32_t rowLength, uint32_t cn, B one)
{
    // Any channel count other than 1 or 3 runs the four-channel form.
    if (cn == 1)
        hresizeRowsScalar<1>(srcRows, dstRows, rowCount, tables, rowLength, one);
    else if (cn == 3)
        hresizeRowsScalar<3>(srcRows, dstRows, rowCount, tables, rowLength, one);
    else
        hresizeRowsScalar<4>(srcRows, dstRows, rowCount, tables, rowLength, one);
}

uint8_t vresizeElementUchar(int32_t r0, int32_t r1, int16_t b0, int16_t b1)
{
    // Rows carry v * 2^11 and weights w * 2^11. After >> 4 and >> 16 each term is v * w * 4, and +
    // 2 >> 2 rounds it. For example, two rows at 100 * 2048 with weights 1024 give 200 + 200 + 2 =
    // 402, and 402 >> 2 = 100.
    const int value = ((((r0 >> 4) * b0) >> 16) + (((r1 >> 4) * b1) >> 16) + 2) >> 2;
    // The clamp keeps rounding overshoot, or any weight outside 0..1, within a byte.
    return uint8_t(std::clamp(value, 0, 255));
}

float vresizeElementF32(float r0, float r1, float b0, float b1)
{
    // A separate multiply and add per row, in the same order as the vector body's vmulq and vaddq.
    const float p0 = r0 * b0;
    const float p1 = r1 * b1;
    return p0 + p1;
}

void vresizeRowScalarUchar(const int32_t* R0, const int32_t* R1, uint8_t* dst, int16_t b0,
                           int16_t b1, uint32_t length)
{
    for (uint32_t x = 0; x < length; ++x)
        dst[x] = vresizeElementUchar(R0[x], R1[x], b0, b1);
}

void vresizeRowScalarF32(const float* R0, const float* R1, float* dst, float b0, float b1,
                         uint32_t length)
{
    for (uint32_t x = 0; x < length; ++x)
        dst[x] = vresizeElementF32(R0[x], R1[x], b0, b1);
}

// ---- NEON passes

void img_hresize_4channels_linear_neon_uchar(const uint8_t* const* srcRows, int32_t* const* dstRows,
                                             int rowCount, const BilinearTables<int16_t>& tables,
                                             uint32_t rowLength)
{
    const uint32_t linearEnd = tables.linearColumns * 4;
    for (int r = 0; r < rowCount; ++r) {
        const uint8_t* S = srcRows[r];
        int32_t* D = dstRows[r];
        uint32_t x = 0;
        for (; x < linearEnd; x += 4) {
            const int16_t* a = tables.columnWeights + 2 * x;
            // Both neighbours' four channels: the second lies inside the row.
            const uint16x8_t pair = vmovl_u8(vld1_u8(S + tables.columnOffsets[x]));
            const int32x4_t left = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(pair)));
            const int32x4_t right = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(pair)));
            vst1q_s32(D + x, vaddq_s32(vmulq_n_s32(left, a[0]), vmulq_n_s32(right, a[1])));
        }
        for (; x < rowLength; x += 4) {
            uint32_t pixel;
            // memcpy reads the one 4-byte pixel without alignment demands. The vector lanes then
            // widen it like the blended case.
            std::memcpy(&pixel, S + tables.columnOffsets[x], sizeof(pixel));
            const uint16x8_t wide = vmovl_u8(vreinterpret_u8_u32(vdup_n_u32(pixel)));
            const int32x4_t channels = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(wide)));
            // Scaling by 2048 matches the scalar body's single-pixel columns.
            vst1q_s32(D + x, vmulq_n_s32(channels, kCoefScale));
        }
    }
}

void img_hresize_4channels_linear_neon_f32(const float* const* srcRows, float* const* dstRows,
                                           int rowCount, const BilinearTables<float>& tables,
                                           uint32_t rowLength)
{
    const uint32_t linearEnd = tables.linearColumns * 4;
    for (int r = 0; r < rowCount; ++r) {
        const float* S = srcRows[r];
        float* D = dstRows[r];
        uint32_t x = 0;
        for (; x < linearEnd; x += 4) {
            const float* a = tables.columnWeights + 2 * x;
            const float* pixel = S + tables.columnOffsets[x];
            const float32x4_t p0 = vmulq_n_f32(vld1q_f32(pixel), a[0]);
            const float32x4_t p1 = vmulq_n_f32(vld1q_f32(pixel + 4), a[1]);
            vst1q_f32(D + x, vaddq_f32(p0, p1));
        }
        for (; x < rowLength; x += 4)
            vst1q_f32(D + x, vld1q_f32(S + tables.columnOffsets[x]));
    }
}

// Four elements in 32-bit lanes: (R >> 4) * b stays below 2^27, so the
// products need no saturation and the lanes give the scalar formula exactly;
// the sums lie within 0..510 and narrow to 16 bits as they are.
void img_vresize_linear_neon_uchar(const int32_t* R0, const int32_t* R1, uint8_t* dst, int16_t b0,
                                   int16_t b1, uint32_t length)
{
    const int32x4_t delta = vdupq_n_s32(2);
    // Each call turns four elements into four 16-bit lanes; sixteen elements per step fill one
    // store.
    auto blend = [&](uint32_t x) {
        const int32x4_t part0 = vshrq_n_s32(vmulq_n_s32(vshrq_n_s32(vld1q_s32(R0 + x), 4), b0), 16);
        const int32x4_t part1 = vshrq_n_s32(vmulq_n_s32(vshrq_n_s32(vld1q_s32(R1 + x), 4), b1), 16);
        return vmovn_s32(vshrq_n_s32(vaddq_s32(vaddq_s32(part0, part1), delta), 2));
    };
    uint32_t x = 0;
    for (; x + 16 <= length; x += 16) {
        const int16x8_t low = vcombine_s16(blend(x), blend(x + 4));
        const int16x8_t high = vcombine_s16(blend(x + 8), blend(x + 12));
        // Saturating narrowing to 0..255 reproduces the clamp in vresizeElementUchar, so lanes
        // equal the scalar tail.
        vst1q_u8(dst + x, vcombine_u8(vqmovun_s16(low), vqmovun_s16(high)));
    }
    for (; x < length; ++x)
        dst[x] = vresizeElementUchar(R0[x], R1[x], b0, b1);
}

void img_vresize_linear_neon_f32(const float* R0, const float* R1, float* dst, float b0, float b1,
                                 uint32_t length)
{
    uint32_t x = 0;
    // Four float quads per step; the remaining length % 16 elements go through the scalar element
    // formula.
    for (; x + 16 <= length; x += 16)
        for (uint32_t lane = 0; lane < 16; lane += 4) {
            const float32x4_t p0 = vmulq_n_f32(vld1q_f32(R0 + x + lane), b0);
            const float32x4_t p1 = vmulq_n_f32(vld1q_f32(R1 + x + lane), b1);
            vst1q_f32(dst + x + lane, vaddq_f32(p0, p1));
        }
    for (; x < length; ++x)
        dst[x] = vresizeElementF32(R0[x], R1[x], b0, b1);
}

// ---- the shared driver

// Each destination row blends two clipped source rows; a source row passed
// horizontally for the previous destination row is reused, so every source
// row is passed at most once per call.
template <typename T, typename W, typename B, typename HPass, typename VPass>
void resizeBilinear(T* dst, uint32_t dstWidth, uint32_t dstHeight, uint32_t dstStride,
                    const T* src, uint32_t srcWidth, uint32_t srcHeight, uint32_t srcStride,
                    uint32_t cn, W (*toWeight)(float), HPass hresize, VPass vresize)
{
    // An empty source has nothing to sample, an empty destination no room.
    if (dstWidth == 0 || dstHeight == 0 || srcWidth == 0 || srcHeight == 0)
        return;
    const BilinearTables<W> tables(dstWidth, dstHeight, srcWidth, srcHeight, cn, toWeight);
    const uint32_t rowLength = dstWidth * cn;
    // Each buffer is rounded up to a multiple of 16 elements (rowLength 30 gives 32), so the
    // second buffer starts 16-element aligned relative to the first.
    const uint32_t bufferLength = (rowLength + 15) & ~15u;
    std::vector<B> buffers(2 * size_t(bufferLength));
    B* rows[2] = {buffers.data(), buffers.data() + bufferLength};
    // -1 marks a slot that holds no source row yet.
    int rowsHeld[2] = {-1, -1};

    const int lastRow = int(srcHeight) - 1;
    for (uint32_t dy = 0; dy < dstHeight; ++dy) {
        const int sy = tables.rowOffsets[dy];
        // For example, sy -1 on a 5-row source asks for rows 0 and 0, and sy 4 asks for rows 4 and
        // 4.
        const int wanted[2] = {std::clamp(sy, 0, lastRow), std::clamp(sy + 1, 0, lastRow)};
        // When the row needed first sits in slot 1 from the previous destination row, the two
        // buffer pointers are swapped instead of passing that row again.
        if (rowsHeld[0] != wanted[0] && rowsHeld[1] == wanted[0]) {
            std::swap(rows[0], rows[1]);
            std::swap(rowsHeld[0], rowsHeld[1]);
        }
        // The value is 2 when both wanted rows are already held, 1 when only the first is, and 0
        // when slot 0 is stale. A stale slot 0 forces both rows through the horizontal pass.
        const int first = rowsHeld[0] == wanted[0] ? (rowsHeld[1] == wanted[1] ? 2 : 1) : 0;
        if (first < 2) {
            const T* srcRows[2];
            for (int k = first; k < 2; ++k) {
                srcRows[k] = src + size_t(wanted[k]) * srcStride;
                rowsHeld[k] = wanted[k];
            }
            // Only the slots from first onward are refilled, one or two rows in a single call.
            hresize(srcRows + first, rows + first, 2 - first, tables, rowLength, cn);
        }
        // Strides are in elements of T, not bytes. Both row weights come from the same destination
        // row's pair.
        vresize(rows[0], rows[1], dst + size_t(dy) * dstStride, tables.rowWeights[2 * dy],
                tables.rowWeights[2 * dy + 1], rowLength);
    }
}

auto hresizeScalarUchar = [](const uint8_t* const* srcRows, int32_t* const* dstRows, int rowCount,
                             const BilinearTables<int16_t>& tables, uint32_t rowLength, uint32_t cn) {
    // kCoefScale is passed as the single-pixel factor so those columns match the 2048 scaling of
    // the blended columns.
    hresizeRowsScalar<uint8_t, int16_t, int32_t>(srcRows, dstRows, rowCount, tables, rowLength, cn,
                                                 kCoefScale);
};

auto hresizeScalarF32 = [](const float* const* srcRows, float* const* dstRows, int rowCount,
                           const BilinearTables<float>& tables, uint32_t rowLength, uint32_t cn) {
    hresizeRowsScalar<float, float, float>(srcRows, dstRows, rowCount, tables, rowLength, cn, 1.0f);
};

}  // namespace

void img_resize_bilinear_neon_uchar(unsigned char* dst, uint32_t dstWidth, uint32_t dstHeight,
                                    uint32_t dstStride, const unsigned char* src, uint32_t srcWidth,
                                    uint32_t srcHeight, uint32_t srcStride, uint32_t cn)
{
    auto hresize = [](const uint8_t* const* srcRows, int32_t* const* dstRows, int rowCount,
                      const BilinearTables<int16_t>& tables, uint32_t rowLength, uint32_t cn) {
        // Only four channels take the NEON horizontal pass; 1 and 3 channels use the scalar one.
        // The vertical pass is NEON for every channel count.
        if (cn == 4)
            img_hresize_4channels_linear_neon_uchar(srcRows, dstRows, rowCount, tables, rowLength);
        else
            hresizeScalarUchar(srcRows, dstRows, rowCount, tables, rowLength, cn);
    };
    resizeBilinear<uint8_t, int16_t, int32_t>(dst, dstWidth, dstHeight, dstStride, src, srcWidth,
                                              srcHeight, srcStride, cn, fixedWeight, hresize,
                                              img_vresize_linear_neon_uchar);
}

void img_resize_bilinear_neon_f32(float* dst, uint32_t dstWidth, uint32_t dstHeight,
                                  uint32_t dstStride, const float* src, uint32_t srcWidth,
                                  uint32_t srcHeight, uint32_t srcStride, uint32_t cn)
{
    auto hresize = [](const float* const* srcRows, float* const* dstRows, int rowCount,
                      const BilinearTables<float>& tables, uint32_t rowLength, uint32_t cn) {
        if (cn == 4)
            img_hresize_4channels_linear_neon_f32(srcRows, dstRows, rowCount, tables, rowLength);
        else
            hresizeScalarF32(srcRows, dstRows, rowCount, tables, rowLength, cn);
    };
    resizeBilinear<float, float, float>(dst, dstWidth, dstHeight, dstStride, src, srcWidth,
                                        srcHeight, srcStride, cn, floatWeight, hresize,
                                        img_vresize_linear_neon_f32);
}

namespace reference {

void img_resize_bilinear_uchar(unsigned char* dst, uint32_t dstWidth, uint32_t dstHeight,
                               uint32_t dstStride, const unsigned char* src, uint32_t srcWidth,
                               uint32_t srcHeight, uint32_t srcStride, uint32_t cn)
{
    // The same driver and tables with all-scalar passes; the NEON entry points must produce
    // identical output to these.
    resizeBilinear<uint8_t, int16_t, int32_t>(dst, dstWidth, dstHeight, dstStride, src, srcWidth,
                                              srcHeight, srcStride, cn, fixedWeight,
                                              hresizeScalarUchar, vresizeRowScalarUchar);
}

void img_resize_bilinear_f32(float* dst, uint32_t dstWidth, uint32_t dstHeight, uint32_t dstStride,
                             const float* src, uint32_t srcWidth, uint32_t srcHeight,
                             uint32_t srcStride, uint32_t cn)
{
    resizeBilinear<float, float, float>(dst, dstWidth, dstHeight, dstStride, src, srcWidth,
                                        srcHeight, srcStride, cn, floatWeight, hresizeScalarF32,
                                        vresizeRowScalarF32);
}

}  // namespace reference

}  // namespace fastcv
}  // namespace HPC
