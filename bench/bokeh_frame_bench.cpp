// One preview frame through rtbCalcDepthMap and rtbdoBokehEffect with a
// published mask, beside the floor every frame pays: a plain copy of the
// frame's planes into the output. The scene is the camera host's: a near
// figure in front of a far textured background, focused on the figure, so
// that most of the frame is blurred; every bokeh mode runs at blur levels 20, 60 and 100. The depth
// thread keeps working in the background, as it does on the phone. Each run
// reports the median and 90th percentile of one frame, the 90th percentile as
// a share of the 30 ms frame budget, and the share of the mask that blurs.
#include "dualcam_preview_bokeh_api.h"

#include "host_frame.h"
#include "host_session.h"
#include "stereo_engine.h"
#include "stereo_frames.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using camera_scene::HostFrame;

namespace {

constexpr double kFrameBudgetSeconds = 0.030;

// The camera host's generated scene: a figure in front of a far textured
// background, the pair as the phone's cameras deliver it at the default input
// rotation, with its calibration record. The figure at 10, the background at
// 2, as the depth pass sees them.
constexpr double kSubjectDisparity = 10.0, kBackgroundDisparity = 2.0;

double percentile(std::vector<double> seconds, double share)
{
    std::sort(seconds.begin(), seconds.end());
    return seconds[std::min(seconds.size() - 1, size_t(share * double(seconds.size())))];
}

void bokehFrame(benchmark::State& state, int width, int height, int bokehMode, int blurLevel)
{
    const rtbImageDesc_t g = {width, height, width, height};
    camera_scene::CalibratedScene scene =
        camera_scene::renderCalibratedScene(cv::Size(width, height), kSubjectDisparity, kBackgroundDisparity);
    camera_scene::BokehSession session(g, g, g, {scene.calibration});
    if (!session) {
        state.SkipWithError((session.failedCall() + " failed").c_str());
        return;
    }
    void* handle = session.handle();
    StereoEngine* engine = static_cast<StereoEngine*>(handle);
    HostFrame main(g), aux(g), out(g);
    main.fill(scene.frames.main);
    aux.fill(scene.frames.aux);
    const rtbBokehParam_t param = camera_scene::focusParam(scene.frames.focus, bokehMode, blurLevel);
    int result = 0;
    auto oneFrame = [&] {
        rtbCalcDepthMap(handle, &main.record, &aux.record);
        rtbdoBokehEffect(handle, &main.record, &out.record, nullptr, &param, &result);
    };

    // Warm-up: past the pass-through frames, until the depth thread has
    // published a mask and the blur stage has taken it.
    for (int i = 0; i < 3; i++)
        oneFrame();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!engine->depth.published.fresh && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!engine->depth.published.fresh) {
        state.SkipWithError("no mask was published");
        return;
    }
    oneFrame();

    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        oneFrame();
        benchmark::ClobberMemory();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
    }
    const std::vector<unsigned char>& mask = engine->blur.blurMask;
    state.counters["blurred_share"] =
        double(std::count_if(mask.begin(), mask.end(), [](unsigned char keep) { return keep < 255; })) /
        double(std::max<size_t>(mask.size(), 1));
    state.counters["median_ms"] = percentile(seconds, 0.5) * 1e3;
    state.counters["p90_ms"] = percentile(seconds, 0.9) * 1e3;
    state.counters["p90_of_30ms_frame"] = percentile(seconds, 0.9) / kFrameBudgetSeconds;
}

// The floor: the Y and chroma planes copied into the output frame.
void planeCopy(benchmark::State& state, int width, int height)
{
    const rtbImageDesc_t g = {width, height, width, height};
    HostFrame in(g), out(g);
    const size_t bytes = size_t(width) * height * 3 / 2;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        memcpy(out.pixels.data(), in.pixels.data(), bytes);
        benchmark::DoNotOptimize(out.pixels.data());
        benchmark::ClobberMemory();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["of_30ms_frame"] = total / double(state.iterations()) / kFrameBudgetSeconds;
}

const bool registered = [] {
    const struct {
        int width, height;
    } sizes[] = {{1440, 1080}, {1920, 1080}};
    const struct {
        int bokehMode;
        const char* name;
    } modes[] = {{1, "disc"}, {2, "gaussian"}, {3, "streak"}, {4, "square"}};
    for (const auto& s : sizes) {
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        for (const auto& mode : modes)
            for (int level : {20, 60, 100})
                benchmark::RegisterBenchmark(
                    ("frame/" + size + "/rtbdoBokehEffect/" + mode.name + "/level" + std::to_string(level)).c_str(),
                    bokehFrame, s.width, s.height, mode.bokehMode, level)
                    ->Iterations(60)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("frame/" + size + "/plane_copy").c_str(), planeCopy, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace
