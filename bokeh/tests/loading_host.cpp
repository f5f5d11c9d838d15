// A camera service that loads the library per session, as the phone's does:
// each cycle opens the shared library with dlopen, starts one engine on a
// calibrated scene, feeds it preview frames until its depth pass has reported
// and a few more, releases it and closes the library with dlclose. After each
// cycle it prints the process's threads and resident memory:
//   cycle 3: 14 threads, 151232 kB resident
// Usage: loading_host LIBRARY CYCLES. Exits 0 when every cycle ran, else 1
// with the reason on standard error; it returns from main, so that a
// sanitizer's checks at exit run as they do in a service that ends.
#include "dualcam_preview_bokeh_api.h"
#include "child_process.h"
#include "host_frame.h"
#include "stereo_frames.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

// The C interface as the service finds it in the loaded library.
struct LoadedInterface {
    decltype(&rtbInitialize) initialize;
    decltype(&rtbSetCameraImageInfo) setCameraImageInfo;
    decltype(&rtbSetCalibData) setCalibData;
    decltype(&rtbSetInputRotation) setInputRotation;
    decltype(&rtbCalcDepthMap) calcDepthMap;
    decltype(&rtbdoBokehEffect) doBokehEffect;
    decltype(&rtbdeInitialize) deInitialize;
};

template <typename Function>
bool find(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function)
        std::fprintf(stderr, "%s not found: %s\n", name, dlerror());
    return function != nullptr;
}

bool findAll(void* library, LoadedInterface& rtb)
{
    return find(library, "rtbInitialize", rtb.initialize) &&
           find(library, "rtbSetCameraImageInfo", rtb.setCameraImageInfo) &&
           find(library, "rtbSetCalibData", rtb.setCalibData) &&
           find(library, "rtbSetInputRotation", rtb.setInputRotation) &&
           find(library, "rtbCalcDepthMap", rtb.calcDepthMap) &&
           find(library, "rtbdoBokehEffect", rtb.doBokehEffect) &&
           find(library, "rtbdeInitialize", rtb.deInitialize);
}

long residentKilobytes()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One preview session: the engine set up as the service sets it up, frames
// at the camera's rate until the first depth pass has reported (its result
// leaves the reset range -100..-96), five more, and the release.
bool runSession(const LoadedInterface& rtb, const camera_scene::CalibratedScene& scene)
{
    const rtbImageDesc_t g = camera_scene::cameraLayout(scene.frames.main.size());
    camera_scene::HostFrame main = camera_scene::HostFrame::blank(g), aux = camera_scene::HostFrame::blank(g),
                            out = camera_scene::HostFrame::blank(g);
    main.fill(scene.frames.main);
    aux.fill(scene.frames.aux);
    const rtbBokehParam_t param = camera_scene::focusParam(scene.frames.focus, 1, 80);

    void* handle = nullptr;
    if (rtb.initialize(&handle, &g, &g, &g) != 0)
        return false;
    int32_t info[14] = {};
    info[0] = info[2] = info[10] = info[12] = g.width;
    info[1] = info[3] = info[11] = info[13] = g.height;
    rtbCalibData_t calib{const_cast<unsigned char*>(scene.calibration.data()), int32_t(scene.calibration.size())};
    bool ok = rtb.setCameraImageInfo(handle, info) == 0 && rtb.setCalibData(handle, &calib) == 0 &&
              rtb.setInputRotation(handle, 270) == 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int framesAfterReport = 0;
    while (ok && framesAfterReport < 5) {
        int result = 0;
        ok = rtb.calcDepthMap(handle, &main.record, &aux.record) == 0 &&
             rtb.doBokehEffect(handle, &main.record, &out.record, nullptr, &param, &result) == 0 &&
             std::chrono::steady_clock::now() < deadline;
        if (result < -100 || result > -96)
            framesAfterReport++;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    return rtb.deInitialize(&handle) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY CYCLES\n", argv[0]);
        return 1;
    }
    const char* libraryPath = argv[1];
    const int cycles = std::atoi(argv[2]);
    const camera_scene::CalibratedScene scene = camera_scene::renderCalibratedScene(cv::Size(320, 240), 10.0, 2.0);
    for (int cycle = 1; cycle <= cycles; cycle++) {
        void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "cycle %d: %s\n", cycle, dlerror());
            return 1;
        }
        LoadedInterface rtb{};
        const bool ran = findAll(library, rtb) && runSession(rtb, scene);
        dlclose(library);
        if (!ran) {
            std::fprintf(stderr, "cycle %d: the session failed\n", cycle);
            return 1;
        }
        std::printf("cycle %d: %d threads, %ld kB resident\n", cycle, thread_count(), residentKilobytes());
        std::fflush(stdout);
    }
    return 0;
}
