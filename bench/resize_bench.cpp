// The image library's resizes side by side with cv::resize in the same
// interpolation. OpenCV runs on one thread, as our resize does.
#include "hpc_resize.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

struct Case {
    int srcWidth, srcHeight, dstWidth, dstHeight;
};

// Engine resizes: the motion-tracking third, the depth pass's 256 x 256
// input, the blur stage's level map, and an enlargement.
const Case kCases[] = {
    {1440, 1080, 480, 360},
    {1920, 1080, 256, 256},
    {240, 135, 480, 270},
    {256, 256, 384, 384},
};

cv::Mat randomImage(int width, int height, int type)
{
    cv::Mat image(height, width, type);
    cv::randu(image, 0, 255);
    return image;
}

template <HPC::fastcv::InterpolationType interpolation, typename T, int cn>
void BM_HpcResize(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    cv::Mat src = randomImage(c.srcWidth, c.srcHeight, CV_MAKETYPE(cv::DataType<T>::depth, cn));
    cv::Mat dst(c.dstHeight, c.dstWidth, src.type());
    HPC::fastcv::Mat<T, cn> srcHeader, dstHeader;
    const int srcSizes[2] = {src.cols, src.rows}, dstSizes[2] = {dst.cols, dst.rows};
    srcHeader.init_data(2, srcSizes, src.data, unsigned(src.step));
    dstHeader.init_data(2, dstSizes, dst.data, unsigned(dst.step));
    for (auto _ : state) {
        HPC::fastcv::resize<interpolation>(srcHeader, &dstHeader);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
}

template <int cvInterpolation, typename T, int cn>
void BM_OpenCvResize(benchmark::State& state)
{
    cv::setNumThreads(1);
    const Case& c = kCases[state.range(0)];
    cv::Mat src = randomImage(c.srcWidth, c.srcHeight, CV_MAKETYPE(cv::DataType<T>::depth, cn));
    cv::Mat dst(c.dstHeight, c.dstWidth, src.type());
    for (auto _ : state) {
        cv::resize(src, dst, dst.size(), 0, 0, cvInterpolation);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
}

void allCases(benchmark::internal::Benchmark* benchmark)
{
    for (int i = 0; i < int(std::size(kCases)); ++i)
        benchmark->Arg(i);
}

using HPC::fastcv::INTERPOLATION_TYPE_LINEAR;
using HPC::fastcv::INTERPOLATION_TYPE_NEAREST_POINT;

BENCHMARK(BM_HpcResize<INTERPOLATION_TYPE_LINEAR, unsigned char, 1>)->Apply(allCases);
BENCHMARK(BM_OpenCvResize<cv::INTER_LINEAR, unsigned char, 1>)->Apply(allCases);
BENCHMARK(BM_HpcResize<INTERPOLATION_TYPE_LINEAR, unsigned char, 3>)->Apply(allCases);
BENCHMARK(BM_OpenCvResize<cv::INTER_LINEAR, unsigned char, 3>)->Apply(allCases);
BENCHMARK(BM_HpcResize<INTERPOLATION_TYPE_LINEAR, unsigned char, 4>)->Apply(allCases);
BENCHMARK(BM_OpenCvResize<cv::INTER_LINEAR, unsigned char, 4>)->Apply(allCases);
BENCHMARK(BM_HpcResize<INTERPOLATION_TYPE_LINEAR, float, 1>)->Apply(allCases);
BENCHMARK(BM_OpenCvResize<cv::INTER_LINEAR, float, 1>)->Apply(allCases);
BENCHMARK(BM_HpcResize<INTERPOLATION_TYPE_NEAREST_POINT, unsigned char, 1>)->Apply(allCases);
BENCHMARK(BM_OpenCvResize<cv::INTER_NEAREST, unsigned char, 1>)->Apply(allCases);

}  // namespace
