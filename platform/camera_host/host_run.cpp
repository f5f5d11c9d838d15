#include "host_run.h"

#include "dualcam_preview_bokeh_api.h"
#include "host_frame.h"
#include "host_session.h"

#include <chrono>
#include <thread>
#include <vector>

namespace camera_host {
namespace {

using camera_scene::HostFrame;

// The preview's frame interval: the depth pass paces itself to 130-300 ms of
// wall time, so the frames must come at a camera's rate, not as fast as
// possible, for the masks to follow.
constexpr std::chrono::milliseconds kFrameInterval(33);
constexpr int kInputRotation = 270;
constexpr int kDiscBokeh = 1;
constexpr int kBlurLevel = 80;

}  // namespace

bool runBokeh(const Input& input, int frames, Run* run, std::string* error)
{
    const cv::Size size = input.main.size();
    const rtbImageDesc_t layout = camera_scene::cameraLayout(size);
    HostFrame main = HostFrame::blank(layout), aux = HostFrame::blank(layout), out = HostFrame::blank(layout);
    main.fill(input.main);
    aux.fill(input.aux);

    camera_scene::BokehSession session(main.geometry, aux.geometry, out.geometry,
                                       {input.calibration, kInputRotation});
    if (!session) {
        *error = session.failedCall() + " failed";
        return false;
    }
    void* handle = session.handle();
    const rtbBokehParam_t param = camera_scene::focusParam(input.focus, kDiscBokeh, kBlurLevel);

    auto due = std::chrono::steady_clock::now();
    bool ok = true;
    for (int i = 0; i < frames && ok; i++) {
        std::this_thread::sleep_until(due);
        due += kFrameInterval;
        rtbCalcDepthMap(handle, &main.record, &aux.record);
        ok = rtbdoBokehEffect(handle, &main.record, &out.record, nullptr, &param, &run->lastResult) == 0;
        if (!ok)
            *error = "rtbdoBokehEffect failed on frame " + std::to_string(i);
    }
    session.release();
    run->input = main.bgr();
    run->output = out.bgr();
    return ok;
}

}  // namespace camera_host
