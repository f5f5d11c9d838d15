// Nearest-point resize of the image library: one column table per call, rows
// picked on the fly.
#include "hpc_resize.h"

#include <algorithm>
#include <vector>

namespace HPC {
namespace fastcv {

namespace {

// Truncation, one less for negative values.
int floorOf(float value)
{
    int index = int(value);
    return value < 0 ? index - 1 : index;
}

}  // namespace

template <typename Tsrc, typename Tdst, int cn>
void resizeNearestPoint(int inHeight, int inWidth, int inStride, const Tsrc* src, int outHeight,
                        int outWidth, int outStride, Tdst* dst)
{
    // An empty source has nothing to pick, an empty destination no room.
    if (outWidth <= 0 || outHeight <= 0 || inWidth <= 0 || inHeight <= 0)
        return;

    // Columns go through single precision before the floor, rows do not; the
    // two roundings can pick different neighbours for one ratio.
    const double columnScale = 1.0 / (double(outWidth) / double(inWidth));
    std::vector<int> columnOffsets(outWidth);
    for (int j = 0; j < outWidth; ++j) {
        const int column = floorOf(float(j * columnScale));
        columnOffsets[j] = std::min(column, inWidth - 1) * cn;
    }

    const double rowScale = 1.0 / (double(outHeight) / double(inHeight));
    for (int i = 0; i < outHeight; ++i) {
        const int row = std::min(int(i * rowScale), inHeight - 1);
        const Tsrc* srcRow = src + size_t(row) * inStride;
        Tdst* dstRow = dst + size_t(i) * outStride;
        for (int j = 0; j < outWidth; ++j)
            for (int k = 0; k < cn; ++k)
                dstRow[j * cn + k] = Tdst(srcRow[columnOffsets[j] + k]);
    }
}

#define INSTANTIATE_NEAREST_POINT(T, cn) \
    template void resizeNearestPoint<T, T, cn>(int, int, int, const T*, int, int, int, T*);
INSTANTIATE_NEAREST_POINT(unsigned char, 1)
INSTANTIATE_NEAREST_POINT(unsigned char, 3)
INSTANTIATE_NEAREST_POINT(unsigned char, 4)
INSTANTIATE_NEAREST_POINT(float, 1)
INSTANTIATE_NEAREST_POINT(float, 3)
INSTANTIATE_NEAREST_POINT(float, 4)
#undef INSTANTIATE_NEAREST_POINT

}  // namespace fastcv
}  // namespace HPC
