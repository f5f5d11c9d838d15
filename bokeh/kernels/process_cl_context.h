// The OpenCL context and the programs built in it, kept for the life of the
// process. The CPU platform keeps something of every program it builds until
// the process ends, and engines come and go for as long as the camera service
// lives: their hosts share one context and build each program once, each
// still with its own queue, kernels and buffers.
#pragma once

#include "process_owner.h"

#include <CL/opencl.hpp>

#include <mutex>
#include <string>
#include <vector>

class ProcessClContext {
public:
    // Never destroyed: hosts may be released after the process's statics.
    static ProcessClContext& process();

    // The platforms, the context and its devices, made on the first call that
    // finds a platform; platforms empty while there is none. cl::Error when
    // the context cannot be made (tried again on the next call).
    void get(std::vector<cl::Platform>& platforms, cl::Context& context, std::vector<cl::Device>& devices);

    // The program kept for this binary and fallback source; a null program
    // when none was kept yet.
    cl::Program kept(const void* binary, int size, const char* fallbackSource);
    // Keeps `program` for this binary and fallback source, unless one is kept
    // already.
    void keep(const void* binary, int size, const char* fallbackSource, const cl::Program& program);

    // True in a child forked after this process first asked for a platform:
    // the platform's state is not usable there.
    bool startedInAnotherProcess() const { return owner.isAnotherProcess(); }

private:
    struct Built {
        std::vector<unsigned char> binary;
        bool hasFallback;
        std::string fallbackSource;
        cl::Program program;
    };

    ProcessClContext() = default;
    void createContext();
    Built* find(const void* binary, int size, const char* fallbackSource);

    ProcessOwner owner;
    std::mutex mutex;
    std::vector<cl::Platform> platforms;
    cl::Context context;
    std::vector<cl::Device> devices;
    std::vector<Built> programs;
};
