// Preloaded into the camera host by its tests: holds the process's first
// OpenCL kernel launch for STALL_FIRST_KERNEL_MS milliseconds, as the OpenCL
// platform does on a first run while it compiles the kernels for the device.
#define _GNU_SOURCE
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <dlfcn.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>

typedef cl_int (*Launch)(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*, cl_uint,
                         const cl_event*, cl_event*);

cl_int clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dimensions, const size_t* offset,
                              const size_t* global, const size_t* local, cl_uint waitCount, const cl_event* waitList,
                              cl_event* event)
{
    static atomic_flag launched = ATOMIC_FLAG_INIT;
    const char* stall = getenv("STALL_FIRST_KERNEL_MS");
    if (!atomic_flag_test_and_set(&launched) && stall) {
        const long ms = atol(stall);
        const struct timespec wait = {ms / 1000, ms % 1000 * 1000000};
        nanosleep(&wait, NULL);
    }
    const Launch next = (Launch)dlsym(RTLD_NEXT, "clEnqueueNDRangeKernel");
    return next(queue, kernel, dimensions, offset, global, local, waitCount, waitList, event);
}
