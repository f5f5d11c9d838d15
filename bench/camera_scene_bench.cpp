// The camera host's generated scene with its calibration record, at the
// default size and up to the largest --size the host offers: the time should
// grow with the pixels.
#include "stereo_frames.h"

#include <benchmark/benchmark.h>

namespace {

void calibratedScene(benchmark::State& state)
{
    const cv::Size size(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        const camera_scene::CalibratedScene scene = camera_scene::renderCalibratedScene(size, 10.0, 2.0);
        benchmark::DoNotOptimize(scene.frames.aux.data);
    }
}

BENCHMARK(calibratedScene)
    ->ArgNames({"width", "height"})
    ->Args({1440, 1080})
    ->Args({2880, 2160})
    ->Args({8192, 8192})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
