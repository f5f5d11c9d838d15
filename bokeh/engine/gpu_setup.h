// The GPU set-up stage: the smoother's OpenCL program, queue, kernels and
// device buffers, made once by the texture thread before its first pass and
// used by the depth pass. Its hand-off is the two flags: the depth thread
// and the release wait for `finished`; the depth pass smooths on the GPU
// only once `ready` is set too, and on the CPU otherwise.
#pragma once

#include "fgs_gpu.h"

#include <atomic>

class GpuSetup {
public:
    // Builds everything for a width x height smoother; sets `finished`
    // however it ends, and `ready` only when every part was built.
    void run(int width, int height);
    // After the depth thread has ended: the engine's queue and buffer
    // references go with the engine.
    void release();

    std::atomic<bool> finished{false};
    std::atomic<bool> ready{false};

    // Written before `finished` is set, read-only after.
    HaliCLApp* clApp = nullptr;
    cl::CommandQueue queue;
    FgsKernels kernels = {};
    FgsBuffers buffers;
};
