// Fast global smoother on the GPU: the compiled program, its weight table and
// the host-side sequence that runs its kernels.
#pragma once

#include "hali_cl_app.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The program, built at compile time for this machine's OpenCL device
// (cl_kernel_bin_size is 0 when there was none), and its OpenCL source for
// devices that reject the binary.
extern const unsigned char cl_kernel_bin[];
extern const int cl_kernel_bin_size;
extern const char cl_kernel_src[];

// One entry for every sum of squared differences of two three-channel byte
// colours: entry i = -exp(-sqrt(i)).
constexpr int kFgsWeightTableSize = 3 * 256 * 256;
std::vector<float> fgs_weight_table();

// The six kernels the smoothing runs, in the order they are fetched.
std::vector<std::string> fgs_kernel_names();

struct FgsKernels {
    cl::Kernel* kernInitH_C3;
    cl::Kernel* kernInitV_C3;
    cl::Kernel* kernFgsH;
    cl::Kernel* kernFgsV;
    cl::Kernel* kernFgsH_u;
    cl::Kernel* kernFgsV_u;
};

// Null entries for kernels the host lacks.
FgsKernels fgs_find_kernels(HaliCLApp& app);

struct FgsBuffers {
    CLBuffer gpuImageU8;
    CLBuffer gpuImageF32;
    CLBuffer gpuGuide;
    CLBuffer gpuTable;
    CLBuffer gpuSimilarityH;
    CLBuffer gpuSimilarityV;
    CLBuffer gpuInterDH;
    CLBuffer gpuInterDV;
};

// The eight buffers for images of up to width x height pixels, created in
// member order, read-write in host-accessible memory; failed ones are null.
FgsBuffers fgs_create_buffers(HaliCLApp& app, int width, int height);

// Blocking upload of fgs_weight_table() into gpuTable, then a finish.
void fgs_upload_weight_table(cl::CommandQueue& queue, const FgsBuffers& buffers);

// Smooths src (CV_32FC1) under guide (CV_8UC3, same size) with one
// horizontal and one vertical solve; dst becomes a new float image.
void fgs_smooth_float(cl::CommandQueue& queue, const FgsKernels& kernels, const FgsBuffers& buffers,
                      const cv::Mat& guide, const cv::Mat& src, cv::Mat& dst, float lambda);

// Smooths src (CV_8UC1) under guide (CV_8UC3, same size) with iterations of
// a horizontal and a vertical solve, lambda multiplied by attenuation after
// each; every iteration starts from the previous one's bytes.
void fgs_smooth_u8(cl::CommandQueue& queue, const FgsKernels& kernels, const FgsBuffers& buffers,
                   const cv::Mat& guide, const cv::Mat& src, cv::Mat& dst, float lambda, int iterations,
                   float attenuation);
