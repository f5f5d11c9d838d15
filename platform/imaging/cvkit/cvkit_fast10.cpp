// Stand-in for the phone kit's FAST 10-of-16 corner detector; written here, since OpenCV offers only the 9-of-16 variant.
#include "cvkit.h"

#include <algorithm>

namespace {

// The 16 pixels of the radius-3 Bresenham circle, clockwise from the top.
constexpr int kCircle[16][2] = {
    {0, -3}, {1, -3}, {2, -2}, {3, -1}, {3, 0},  {3, 1},  {2, 2},  {1, 3},
    {0, 3},  {-1, 3}, {-2, 2}, {-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3},
};
constexpr int kArc = 10;
constexpr uint32_t kRadius = 3;

// True when the 16-bit ring mask holds kArc contiguous set bits, wrapping.
bool hasArc(uint32_t ring)
{
    const uint32_t doubled = ring | (ring << 16);
    uint32_t run = doubled;
    for (int shift = 1; shift < kArc; ++shift)
        run &= doubled >> shift;
    return (run & 0xFFFFu) != 0;
}

bool isCorner(const uint8_t* centre, const int* offsets, int barrier)
{
    const int value = *centre;
    const int brighter = value + barrier;
    const int darker = value - barrier;
    // Any arc of 10 covers at least two of the four compass pixels.
    int compassBright = 0, compassDark = 0;
    for (int i = 0; i < 16; i += 4) {
        compassBright += centre[offsets[i]] > brighter;
        compassDark += centre[offsets[i]] < darker;
    }
    if (compassBright < 2 && compassDark < 2)
        return false;

    uint32_t brightRing = 0, darkRing = 0;
    for (int i = 0; i < 16; ++i) {
        const int pixel = centre[offsets[i]];
        brightRing |= uint32_t(pixel > brighter) << i;
        darkRing |= uint32_t(pixel < darker) << i;
    }
    return hasArc(brightRing) || hasArc(darkRing);
}

}  // namespace

extern "C" int fcvCornerFast10u8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                 uint32_t srcStride, int32_t barrier, uint32_t border, uint32_t* xy,
                                 uint32_t nCornersMax, uint32_t* nCorners)
{
    if (src == nullptr || nCorners == nullptr || (xy == nullptr && nCornersMax > 0) ||
        srcStride < srcWidth)
        return FCV_BAD_ARGUMENT;
    *nCorners = 0;
    // The circle must stay inside the image whatever border is asked for.
    const uint32_t margin = std::max(border, kRadius);
    if (srcWidth <= 2 * margin || srcHeight <= 2 * margin)
        return FCV_OK;

    int offsets[16];
    for (int i = 0; i < 16; ++i)
        offsets[i] = kCircle[i][1] * int(srcStride) + kCircle[i][0];

    uint32_t found = 0;
    for (uint32_t y = margin; y < srcHeight - margin; ++y) {
        const uint8_t* row = src + size_t(y) * srcStride;
        for (uint32_t x = margin; x < srcWidth - margin; ++x) {
            if (!isCorner(row + x, offsets, barrier))
                continue;
            if (found == nCornersMax) {
                *nCorners = found;
                return FCV_OK;
            }
            xy[2 * found] = x;
            xy[2 * found + 1] = y;
            ++found;
        }
    }
    *nCorners = found;
    return FCV_OK;
}
