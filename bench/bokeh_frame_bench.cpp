// One preview frame through rtbdoBokehEffect with a published mask, so that
// the blur path runs, beside the floor every frame pays: a plain copy of the
// frame's planes into the output. The depth thread keeps working in the
// background, as it does on the phone.
#include "dualcam_preview_bokeh_api.h"

#include "host_frame.h"
#include "stereo_engine.h"
#include "textured_noise.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using twinbokeh_test::HostFrame;

namespace {

constexpr double kFrameBudgetSeconds = 0.030;

// A frame of the textured scene with flat chroma.
HostFrame sceneFrame(const rtbImageDesc_t& g, int column)
{
    static const cv::Mat scene = twinbokeh_test::textured_noise(cv::Size(1920 + 64, 1080), 5);
    HostFrame frame(g);
    frame.setPlanes(scene(cv::Rect(column, 0, g.width, g.height)).clone(),
                    cv::Mat(g.height / 2, g.width, CV_8UC1, cv::Scalar(128)));
    return frame;
}

void bokehFrame(benchmark::State& state, int width, int height)
{
    const rtbImageDesc_t g = {width, height, width, height};
    void* handle = nullptr;
    if (rtbInitialize(&handle, &g, &g, &g) != 0) {
        state.SkipWithError("rtbInitialize failed");
        return;
    }
    StereoEngine* engine = static_cast<StereoEngine*>(handle);
    HostFrame main = sceneFrame(g, 32), aux = sceneFrame(g, 24), out(g);
    const rtbBokehParam_t param = twinbokeh_test::focusedParam(g);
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
    while (!engine->maskPublished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!engine->maskPublished) {
        rtbdeInitialize(&handle);
        state.SkipWithError("no mask was published");
        return;
    }
    oneFrame();

    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        oneFrame();
        benchmark::ClobberMemory();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["of_30ms_frame"] = total / double(state.iterations()) / kFrameBudgetSeconds;
    rtbdeInitialize(&handle);
}

// The floor: the Y and chroma planes copied into the output frame.
void planeCopy(benchmark::State& state, int width, int height)
{
    const rtbImageDesc_t g = {width, height, width, height};
    HostFrame in = sceneFrame(g, 32), out(g);
    const size_t bytes = size_t(width) * height * 3 / 2;
    for (auto _ : state) {
        memcpy(out.pixels.data(), in.pixels.data(), bytes);
        benchmark::DoNotOptimize(out.pixels.data());
        benchmark::ClobberMemory();
    }
}

const bool registered = [] {
    const struct {
        int width, height;
    } sizes[] = {{1440, 1080}, {1920, 1080}};
    for (const auto& s : sizes) {
        const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height);
        benchmark::RegisterBenchmark(("frame/" + name + "/rtbdoBokehEffect").c_str(), bokehFrame, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("frame/" + name + "/plane_copy").c_str(), planeCopy, s.width, s.height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace
