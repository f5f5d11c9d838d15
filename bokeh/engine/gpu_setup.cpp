// The engine's GPU set-up, run once by the texture thread: the program host,
// the smoother's kernels, its eight device buffers and its weight table.
#include "gpu_setup.h"

#include "engine_log.h"
#include "hali_cl_app.h"

namespace {

bool complete(const FgsKernels& k)
{
    return k.kernInitH_C3 && k.kernInitV_C3 && k.kernFgsH && k.kernFgsV && k.kernFgsH_u && k.kernFgsV_u;
}

bool complete(const FgsBuffers& b)
{
    for (const CLBuffer* buffer : {&b.gpuImageU8, &b.gpuImageF32, &b.gpuGuide, &b.gpuTable, &b.gpuSimilarityH,
                                   &b.gpuSimilarityV, &b.gpuInterDH, &b.gpuInterDV})
        if (buffer->first() == nullptr)
            return false;
    return true;
}

}  // namespace

// Whatever fails here, the set-up ends: the depth thread and the release wait
// for `finished`, and without `ready` the depth pass smooths on the CPU
// instead.
void GpuSetup::run(int width, int height)
{
    try {
        clApp = new HaliCLApp();
        clApp->add_kernels_from_binary(cl_kernel_bin, cl_kernel_bin_size, fgs_kernel_names(), cl_kernel_src);
        queue = clApp->getCmdQueue();
        kernels = fgs_find_kernels(*clApp);
        buffers = fgs_create_buffers(*clApp, width, height);
        if (!complete(kernels) || !complete(buffers)) {
            STEREO_LOGE("initCLengine: GPU program incomplete; smoothing on the CPU.");
        } else {
            fgs_upload_weight_table(queue, buffers);
            ready = true;
        }
    } catch (const cl::Error& error) {
        STEREO_LOGE("initCLengine: %s failed (%d); smoothing on the CPU.", error.what(), error.err());
    } catch (const std::exception& error) {
        STEREO_LOGE("initCLengine: %s; smoothing on the CPU.", error.what());
    }
    finished = true;
}

void GpuSetup::release()
{
    delete clApp;
    clApp = nullptr;
}
