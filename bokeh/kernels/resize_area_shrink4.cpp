/*
 * Averages each 4 x 4 block of an 8-bit image into one output byte. The plain body loops over
 * blocks. The NEON body does eight blocks per step and finishes the last dstCols % 8 columns with
 * the same per-block helper. Both round through the same rule, so they give equal bytes.
 */
#include "resize_area_shrink4.h"

#include <simde/arm/neon.h>

#include <cstddef>

namespace {

unsigned char roundedBlockMean(unsigned sum)
{
    // Adding 7 plus bit 4 of the sum before dividing by 16 sends exact halves to the even mean:
    // sum 24 (1.5) gives 32 >> 4 = 2, sum 40 (2.5) gives 47 >> 4 = 2, and sum 9 gives 16 >> 4 = 1.
    return static_cast<unsigned char>((sum + 7 + ((sum >> 4) & 1)) >> 4);
}

unsigned char shrinkBlock(const unsigned char* block, int srcStep)
{
    unsigned sum = 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            sum += block[static_cast<size_t>(y) * srcStep + x];
    return roundedBlockMean(sum);
}

}  // namespace

int ResizeAreaShrink4Uchar1_scalar(const unsigned char* src, unsigned char* dst, int, int srcStep, int dstRows,
                                   int dstCols)
{
    for (int r = 0; r < dstRows; r++) {
        // Output row r starts at source row 4r; each block starts 4c bytes into it.
        const unsigned char* block = src + static_cast<size_t>(4 * r) * srcStep;
        unsigned char* out = dst + static_cast<size_t>(r) * dstCols;
        for (int c = 0; c < dstCols; c++)
            out[c] = shrinkBlock(block + 4 * c, srcStep);
    }
    return 0;
}

int ResizeAreaShrink4Uchar1(const unsigned char* src, unsigned char* dst, int, int srcStep, int dstRows,
                            int dstCols)
{
    const uint16x8_t seven = vdupq_n_u16(7);
    const uint16x8_t one = vdupq_n_u16(1);
    for (int r = 0; r < dstRows; r++) {
        const unsigned char* row0 = src + static_cast<size_t>(4 * r) * srcStep;
        const unsigned char* row1 = row0 + srcStep;
        const unsigned char* row2 = row1 + srcStep;
        const unsigned char* row3 = row2 + srcStep;
        unsigned char* out = dst + static_cast<size_t>(r) * dstCols;
        int c = 0;
        // Eight output pixels from 32 source columns of the four rows: pair
        // sums down the rows, then one more pairwise add gives the blocks.
        for (; c + 8 <= dstCols; c += 8) {
            const int x = 4 * c;
            uint16x8_t left = vpaddlq_u8(vld1q_u8(row0 + x));
            uint16x8_t right = vpaddlq_u8(vld1q_u8(row0 + x + 16));
            left = vpadalq_u8(left, vld1q_u8(row1 + x));
            right = vpadalq_u8(right, vld1q_u8(row1 + x + 16));
            left = vpadalq_u8(left, vld1q_u8(row2 + x));
            right = vpadalq_u8(right, vld1q_u8(row2 + x + 16));
            left = vpadalq_u8(left, vld1q_u8(row3 + x));
            right = vpadalq_u8(right, vld1q_u8(row3 + x + 16));
            // Each lane of left and right already holds two columns of four rows, at most 2040.
            // Pairing adjacent lanes gives the eight 16-element block sums, at most 4080, in
            // output order.
            const uint16x8_t sums = vpaddq_u16(left, right);
            const uint16x8_t odd = vandq_u16(vshrq_n_u16(sums, 4), one);
            // This is roundedBlockMean in 16-bit lanes. The largest sum plus 8 stays below 2^16,
            // and every mean fits a byte for vmovn.
            const uint16x8_t means = vshrq_n_u16(vaddq_u16(vaddq_u16(sums, seven), odd), 4);
            vst1_u8(out + c, vmovn_u16(means));
        }
        for (; c < dstCols; c++)
            out[c] = shrinkBlock(row0 + 4 * c, srcStep);
    }
    return 0;
}
