// The bokeh library's own small image library: a typed header over caller
// memory and resizes in nearest-point and bit-exact bilinear interpolation,
// for 8-bit and float images of 1, 3 or 4 interleaved channels.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace HPC {
namespace fastcv {

enum HPCStatus_t {
    HPC_SUCCESS = 0,
    HPC_POINTER_NULL = 4,
    HPC_HEADER_EMPTY = 12,  // dims 0: the header was never filled
};

enum InterpolationType {
    INTERPOLATION_TYPE_NEAREST_POINT = 0,
    INTERPOLATION_TYPE_LINEAR = 1,
};

enum EcoEnv_t {
    ECO_ENV_ARM = 2,  // NEON bodies; the only back end there is
};

template <typename T, int cn, EcoEnv_t env = ECO_ENV_ARM>
class Mat {
    static_assert(cn == 1 || cn == 3 || cn == 4, "1, 3 or 4 interleaved channels");

public:
    Mat() = default;
    // A header that owns its pixels frees them; copying it would free twice.
    Mat(const Mat&) = delete;
    Mat& operator=(const Mat&) = delete;
    ~Mat()
    {
        if (owns)
            std::free(data);
    }

    // Fills the header over caller memory; a step of 0 means rows are packed.
    int init_data(int dimCount, const int* sizes, void* pixels, unsigned rowStep = 0)
    {
        dims = dimCount;
        width = sizes[0];
        height = sizes[1];
        step = rowStep ? int(rowStep) : width * cn * int(sizeof(T));
        pixelCount = width * height;
        byteSize = width * height * cn * int(sizeof(T));
        data = static_cast<T*>(pixels);
        owns = false;
        return 0;
    }

    int dims = 0;
    int width = 0;
    int height = 0;
    int reserved[2] = {};  // layout slots no operation touches
    int step = 0;          // bytes from one row to the next
    int pixelCount = 0;
    int byteSize = 0;
    T* data = nullptr;
    bool owns = false;  // when set, destruction frees data with free()
};

// Nearest-point resize; strides count elements of T. The column index is
// taken from the single-precision-rounded product, the row index from the
// truncated double, both limited to the last column or row.
template <typename Tsrc, typename Tdst, int cn>
void resizeNearestPoint(int inHeight, int inWidth, int inStride, const Tsrc* src, int outHeight,
                        int outWidth, int outStride, Tdst* dst);

// Fixed-point bilinear resize (coefficients scaled by 2048); strides count
// bytes. Bit for bit reproducible; within one of OpenCV's INTER_LINEAR.
void img_resize_bilinear_neon_uchar(unsigned char* dst, uint32_t dstWidth, uint32_t dstHeight,
                                    uint32_t dstStride, const unsigned char* src, uint32_t srcWidth,
                                    uint32_t srcHeight, uint32_t srcStride, uint32_t cn);

// Bilinear resize of float images; strides count floats. Products are
// rounded to single precision before they are summed (no fused multiply-add).
void img_resize_bilinear_neon_f32(float* dst, uint32_t dstWidth, uint32_t dstHeight,
                                  uint32_t dstStride, const float* src, uint32_t srcWidth,
                                  uint32_t srcHeight, uint32_t srcStride, uint32_t cn);

// Plain scalar bodies of the two bilinear resizes: the reference the NEON
// bodies must equal bit for bit.
namespace reference {
void img_resize_bilinear_uchar(unsigned char* dst, uint32_t dstWidth, uint32_t dstHeight,
                               uint32_t dstStride, const unsigned char* src, uint32_t srcWidth,
                               uint32_t srcHeight, uint32_t srcStride, uint32_t cn);
void img_resize_bilinear_f32(float* dst, uint32_t dstWidth, uint32_t dstHeight, uint32_t dstStride,
                             const float* src, uint32_t srcWidth, uint32_t srcHeight,
                             uint32_t srcStride, uint32_t cn);
}  // namespace reference

template <typename T, int cn>
void armResizeNearestPoint(int inHeight, int inWidth, int inStride, const T* src, int outHeight,
                           int outWidth, int outStride, T* dst)
{
    resizeNearestPoint<T, T, cn>(inHeight, inWidth, inStride, src, outHeight, outWidth, outStride,
                                 dst);
}

template <typename T, int cn>
void armResizeLinear(int inHeight, int inWidth, int inStride, const T* src, int outHeight,
                     int outWidth, int outStride, T* dst)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 4, "8-bit or float images");
    if constexpr (sizeof(T) == 1)
        img_resize_bilinear_neon_uchar(dst, outWidth, outHeight, outStride, src, inWidth, inHeight,
                                       inStride, cn);
    else
        img_resize_bilinear_neon_f32(dst, outWidth, outHeight, outStride, src, inWidth, inHeight,
                                     inStride, cn);
}

// Resizes src to whatever size dst says. Only the headers' data pointers and
// dims words are checked; the caller guarantees that sizes, steps and memory
// agree.
template <InterpolationType interpolation, typename Tsrc, int srcCn, typename Tdst, int dstCn,
          EcoEnv_t env>
HPCStatus_t resize(const Mat<Tsrc, srcCn, env>& src, Mat<Tdst, dstCn, env>* dst)
{
    static_assert(std::is_same_v<Tsrc, Tdst> && srcCn == dstCn,
                  "source and destination of one element type and channel count");
    if (src.data == nullptr || dst->data == nullptr)
        return HPC_POINTER_NULL;
    if (src.dims == 0 || dst->dims == 0)
        return HPC_HEADER_EMPTY;

    // Steps are bytes; the routines count elements.
    const int shift = sizeof(Tsrc) == 4 ? 2 : 0;
    const int srcStride = int(unsigned(src.step) >> shift);
    const int dstStride = int(unsigned(dst->step) >> shift);
    if constexpr (interpolation == INTERPOLATION_TYPE_NEAREST_POINT)
        armResizeNearestPoint<Tsrc, srcCn>(src.height, src.width, srcStride, src.data, dst->height,
                                           dst->width, dstStride, dst->data);
    else
        armResizeLinear<Tsrc, srcCn>(src.height, src.width, srcStride, src.data, dst->height,
                                     dst->width, dstStride, dst->data);
    return HPC_SUCCESS;
}

}  // namespace fastcv
}  // namespace HPC
