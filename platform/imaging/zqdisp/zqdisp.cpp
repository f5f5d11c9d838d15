// Stands for the phone's disparity library libZQdisp; backed here by OpenCV's semi-global block matching.
#include "zqdisp.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <algorithm>

namespace {

// The matcher searches 0 .. kDisparities - 1 whole pixels, to a 16th.
constexpr int kDisparities = 16;
constexpr int kBlockSize = 5;
// Converts the matcher's fixed-point output, DISP_SCALE steps per pixel, to pixels; for example
// 200 becomes 12.5.
constexpr float kFixedPointScale = 1.0f / cv::StereoMatcher::DISP_SCALE;

// Binds the top of the search to the header's documented bound, so neither can change without the
// other.
static_assert(kDisparities - 1 == static_cast<int>(ZQDISP_MAX_DISPARITY), "search range and documented range differ");

// One per handle: the size fixed at creation, which every call is checked against, and one matcher
// reused by all calls on that handle.
struct Instance {
    int height;
    int width;
    cv::Ptr<cv::StereoSGBM> matcher;
};

cv::Ptr<cv::StereoSGBM> createMatcher()
{
    const int area = kBlockSize * kBlockSize;
    // Arguments in OpenCV's order: minimum disparity 0, 16 disparities, 5 x 5 blocks, smoothness
    // penalties P1 = 8 x 25 = 200 and P2 = 32 x 25 = 800, left-right check tolerance 1, pre-filter
    // cap 31, uniqueness ratio 10, speckle window 50 and speckle range 2.
    return cv::StereoSGBM::create(0, kDisparities, kBlockSize, 8 * area, 32 * area, 1, 31, 10, 50, 2,
                                  cv::StereoSGBM::MODE_SGBM);
}

// Each output element is the mean of the valid disparities of its 2 x 2
// block; the matcher marks invalid ones below 0.
void halve(const cv::Mat& fixedPoint, float* out)
{
    // Sizes are even, so every input pixel falls in exactly one block. For example, a block
    // holding 48, 64, -16 and 80 averages its three valid values, 192 / 3 = 64, which is 4.0
    // pixels.
    const int rows = fixedPoint.rows / 2, cols = fixedPoint.cols / 2;
    for (int y = 0; y < rows; ++y) {
        const int16_t* top = fixedPoint.ptr<int16_t>(2 * y);
        const int16_t* bottom = fixedPoint.ptr<int16_t>(2 * y + 1);
        for (int x = 0; x < cols; ++x) {
            int sum = 0, count = 0;
            for (const int16_t v : {top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]})
                if (v >= 0) {
                    sum += v;
                    ++count;
                }
            // A block with no valid value gives 0, the header's no-match mark.
            out[y * cols + x] = count ? sum * kFixedPointScale / count : 0.0f;
        }
    }
}

bool validSize(int height, int width)
{
    // Even sizes let halve() tile the whole input with 2 x 2 blocks.
    return height > 0 && width > 0 && height % 2 == 0 && width % 2 == 0;
}

}  // namespace

int sdk_dispRT_create(void** handle, int /*mode*/, int height, int width)
{
    if (!handle)
        return ZQDISP_BAD_ARGUMENT;
    *handle = nullptr;
    // *handle is already null here, so a rejected size leaves the caller no stale pointer.
    if (!validSize(height, width))
        return ZQDISP_BAD_ARGUMENT;
    // Allocation and matcher creation may throw; the exception is turned into a code so that it
    // never crosses the C interface.
    try {
        *handle = new Instance{height, width, createMatcher()};
    } catch (const std::exception&) {
        return ZQDISP_FAILED;
    }
    return ZQDISP_OK;
}

int sdk_dispRT_process_oclmvk_out(void* handle, const unsigned char* left, const unsigned char* right, int height,
                                  int width, float* out1, float* out2, const double* /*matrix*/)
{
    auto* instance = static_cast<Instance*>(handle);
    // All checks run before anything is written, so a rejected call leaves both outputs untouched;
    // a null out2 is allowed.
    if (!instance || !left || !right || !out1 || height != instance->height || width != instance->width)
        return ZQDISP_BAD_ARGUMENT;
    try {
        // Wraps the caller's buffers without copying them; the const_cast only meets cv::Mat's
        // constructor.
        const cv::Mat main(height, width, CV_8UC1, const_cast<unsigned char*>(left));
        const cv::Mat aux(height, width, CV_8UC1, const_cast<unsigned char*>(right));
        cv::Mat fixedPoint;
        instance->matcher->compute(main, aux, fixedPoint);
        // halve writes only after compute has succeeded, so a throw from the matcher leaves out1
        // unwritten.
        halve(fixedPoint, out1);
    } catch (const std::exception&) {
        return ZQDISP_FAILED;
    }
    // The copy runs only after success, which keeps the failure path free of writes; when out2 is
    // out1 it is skipped.
    if (out2 && out2 != out1)
        std::copy_n(out1, (height / 2) * (width / 2), out2);
    return ZQDISP_OK;
}

int sdk_dispRT_destroy(void* handle)
{
    if (!handle)
        return ZQDISP_BAD_ARGUMENT;
    delete static_cast<Instance*>(handle);
    return ZQDISP_OK;
}
