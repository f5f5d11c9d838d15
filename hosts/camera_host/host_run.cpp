#include "host_run.h"

#include "dualcam_preview_bokeh_api.h"
#include "host_frame.h"
#include "host_session.h"
#include "stereo_frames.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace camera_host {
namespace {

using camera_scene::HostFrame;

// The preview's frame interval: the depth pass paces itself to 130-300 ms of
// wall time, so the frames must come at a camera's rate, not as fast as
// possible, for the masks to follow.
constexpr std::chrono::milliseconds kFrameInterval(33);
constexpr int kDiscBokeh = 1;
constexpr int kBlurLevel = 80;
// Half a second at the preview's rate, longer than a depth pass: the mask of
// the pass that first reports a focus disparity reaches the output within it
// once the GPU kernels are compiled.
constexpr int kFramesToFirstMask = 15;
// The first pass waits for the GPU program to be built; far slower than that
// means it will not come.
constexpr std::chrono::seconds kFirstPassPatience(30);
// The depth pass finds disparities of 0 to 15 pixels in its pair, which is
// about 262 pixels along the baseline; a result of 90 or more (a disparity
// of 14.4 or more) is at the top of that range.
constexpr double kLargestDisparity = 15.0;
constexpr int kTopOfRangeResult = 90;
// A region that kept less of its detail than this was blurred.
constexpr double kBlurredDetail = 0.9;

bool sameLuma(const HostFrame& a, const HostFrame& b)
{
    for (int i = 0; i < a.geometry.height; i++) {
        if (memcmp(a.row(i), b.row(i), size_t(a.geometry.width)) != 0)
            return false;
    }
    return true;
}

}  // namespace

bool runBokeh(const Input& input, int frames, Run* run, std::string* error)
{
    const cv::Size size = input.main.size();
    const rtbImageDesc_t layout = camera_scene::cameraLayout(size);
    HostFrame main = HostFrame::blank(layout), aux = HostFrame::blank(layout), out = HostFrame::blank(layout);
    main.fill(input.main);
    aux.fill(input.aux);

    camera_scene::BokehSession session(main.geometry, aux.geometry, out.geometry,
                                       {input.calibration, input.inputRotation});
    if (!session) {
        if (session.failedCall() == "rtbSetCalibData")
            *error = "the library refused the calibration from " + input.calibrationOrigin +
                     ": its values cannot describe two cameras (the log line above says which)";
        else if (session.failedCall() == "rtbInitialize")
            *error = "the library could not start an engine for " + std::to_string(size.width) + "x" +
                     std::to_string(size.height) + " frames (rtbInitialize; the log line above says why)";
        else
            *error = session.failedCall() + " failed";
        return false;
    }
    void* handle = session.handle();
    const rtbBokehParam_t param = camera_scene::focusParam(input.focus, kDiscBokeh, kBlurLevel);

    const auto start = std::chrono::steady_clock::now();
    auto due = start, firstDepthTime = start;
    int firstDepthFrame = -1;
    bool ok = true;
    auto done = [&] {
        if (run->framesFed < frames)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (firstDepthFrame < 0)
            return now > start + kFirstPassPatience;
        if (run->framesFed < firstDepthFrame + kFramesToFirstMask)
            return false;
        // A pass reports its focus disparity before it smooths its mask on
        // the GPU, which on a first run waits while the OpenCL platform
        // compiles the kernels: only the output shows that the mask is in.
        run->outputBlurred = !sameLuma(main, out);
        return run->outputBlurred || now > firstDepthTime + kMaskPatience;
    };
    while (ok && !done()) {
        std::this_thread::sleep_until(due);
        due += kFrameInterval;
        rtbCalcDepthMap(handle, &main.record, &aux.record);
        ok = rtbdoBokehEffect(handle, &main.record, &out.record, nullptr, &param, &run->lastResult) == 0;
        if (!ok)
            *error = "rtbdoBokehEffect failed on frame " + std::to_string(run->framesFed);
        run->framesFed++;
        if (firstDepthFrame < 0 && !inResetRange(run->lastResult)) {
            firstDepthFrame = run->framesFed;
            firstDepthTime = std::chrono::steady_clock::now();
        }
    }
    run->depthPassCompleted = firstDepthFrame >= 0;
    session.release();
    run->input = main.bgr();
    run->output = out.bgr();
    return ok;
}

double disparityRange(const Input& input)
{
    // The phone's auxiliary camera lies below the main one: the baseline runs
    // along the sensor view's columns, whichever way the user's pictures lie.
    return camera_scene::shiftForDisparity(input.main.rows, kLargestDisparity);
}

std::string disparityRangeText(const Input& input)
{
    char range[160];
    snprintf(range, sizeof range, "about %.0f pixels of the %d along the baseline (%.1f%%)", disparityRange(input),
             input.main.rows, 100.0 * disparityRange(input) / input.main.rows);
    return range;
}

const char* const kBringWithinRange =
    "bring the pair within it (the subject further from the cameras, or the cameras closer together: "
    "scaling both pictures scales the disparities and the range alike)";

std::string rangeWarning(const Input& input, const Run& run, double subjectKept, double backgroundKept)
{
    if (!run.depthPassCompleted || run.lastResult < 0)
        return "";
    std::string why;
    if (run.lastResult >= kTopOfRangeResult)
        why = "the focus result " + std::to_string(run.lastResult) + " is at the top of the library's range";
    else if (subjectKept < backgroundKept)
        why = "the subject kept less detail than the background";
    else
        return "";
    return why + ": this pair's disparities are probably beyond what the library sees, " + disparityRangeText(input) +
           "; " + kBringWithinRange;
}

std::string afterRunWarning(const Input& input, const Run& run, const PairCheck& check, double subjectKept,
                            double backgroundKept)
{
    if (!check.measured)
        return rangeWarning(input, run, subjectKept, backgroundKept);
    // A run that blurred nothing (its mask not yet in the output) says
    // nothing of where the blur falls.
    if (!run.depthPassCompleted || subjectKept > backgroundKept || subjectKept >= kBlurredDetail)
        return "";
    char kept[96];
    snprintf(kept, sizeof kept, "the subject kept no more detail than the background (%.2f against %.2f)", subjectKept,
             backgroundKept);
    return std::string(kept) + ": the picture is blurred in the wrong places" +
           (!check.warnings.empty()
                ? " (see the warning above)"
                : ", though the pair measured within the library's range before the run: the subject may lie no "
                  "nearer than the background, or the calibration not be this pair's, or the two pictures not have "
                  "been taken together by its two cameras");
}

}  // namespace camera_host
