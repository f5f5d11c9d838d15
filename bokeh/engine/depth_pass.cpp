// The depth thread: its loop, the list of steps of one pass, and the pass's
// first steps: the snapshot of the per-frame inputs, the image pyramid,
// rectification with the factory calibration, orientation, the correction
// warp, the crop and pre-filter, and the outside disparity call.
// depth_refinement.cpp and depth_mask.cpp hold the later steps, in order.
#include "depth_pass.h"

#include "box_filter.h"
#include "engine_log.h"
#include "engine_resize.h"
#include "engine_seams.h"
#include "image_warps.h"
#include "orientation.h"
#include "rectification_maps.h"
#include "remap.h"
#include "stereo_engine.h"
#include "zqdisp.h"

#include <algorithm>
#include <cstring>

namespace {

using twinbokeh::engineNow;
using twinbokeh::engineSleepMicros;
using twinbokeh::sleepOutPeriod;

constexpr double kIdleWaitMs = 10.0;

}  // namespace

void* StereoEngine::depthThread_run(void* argument)
{
    StereoEngine* engine = static_cast<StereoEngine*>(argument);
    while (!engine->gpu.finished && engine->running)
        engineSleepMicros(1000);
    if (engine->running)
        sdk_dispRT_create(&engine->dispHandle, 0, dispHeight, dispWidth);
    while (engine->running) {
        engine->depthSignal.waitForWork(engine->running);
        runPass("processDepth", [engine] { engine->processDepth(); },
                // Give the pair back so that the next frame is handed over.
                [engine] { engine->releaseDepthPair(); });
    }
    return reinterpret_cast<void*>(1);
}

// Every step of one pass, in order. A pass ends early, keeping its pair,
// only when the release has asked the thread to stop.
void StereoEngine::processDepth()
{
    DepthPass pass;
    pass.start = engineNow();
    if (!depthFramePending) {
        sleepOutPeriod(pass.start, kIdleWaitMs, 1, nullptr);
        return;
    }
    depthPassBusy = true;
    takeDepthSnapshot(pass);
    if (!prepareDisparityInputs(pass))
        return;
    if (dispHandle)
        sdk_dispRT_process_oclmvk_out(dispHandle, padMainB.data(), padAuxB.data(), dispHeight, dispWidth,
                                      disparityMap.data(), disparityMap.data(), identityMatrix.ptr<double>());
    refineDisparity(pass);     // depth_refinement.cpp
    buildColourGuide(pass);
    smoothDisparity(pass);
    const float level = focusLevel(pass.normalised, pass);  // depth_mask.cpp
    if (!produceMask(pass, level))
        return;
    publishMask();
    paceDepthPass(pass);
    releaseDepthPair();
}

void StereoEngine::takeDepthSnapshot(DepthPass& pass)
{
    {
        CorrectionHandOff& correction = calibration.correction;
        std::lock_guard<std::mutex> lock(correction.mutex);
        if (correction.updated)
            correction.matrix.copyTo(depthCorrection);
        else
            depthCorrection = cv::Mat::eye(3, 3, CV_64F);
    }
    {
        std::lock_guard<std::mutex> lock(correctionMutex);
        pass.focus = focus;
    }
    {
        std::lock_guard<std::mutex> lock(settings.mutex);
        pass.inputRotation = settings.inputRotation;
        std::copy(settings.cameraImageInfo, settings.cameraImageInfo + 8, pass.cameraInfo);
    }
    {
        // Written only at a hand-off, while no pair is pending.
        std::lock_guard<std::mutex> lock(depthSignal.mutex);
        pass.maskRotation = maskRotation;
    }
    pass.faceMode = pass.focus.faceCount > 0 && pass.focus.faceFocusOverlap > 0;

    const int size = blurMapWidth;
    const int64_t cx = int64_t(pass.focus.focusRect[0]) + (pass.focus.focusRect[2] >> 1);
    const int64_t cy = int64_t(pass.focus.focusRect[1]) + (pass.focus.focusRect[3] >> 1);
    pass.centreX = int(std::clamp<int64_t>(cx, 0, size - 1));
    pass.centreY = int(std::clamp<int64_t>(cy, 0, size - 1));
    clampToMap(pass.focus.focusRect, size);
    clampToMap(pass.focus.faceRectBlurMap, size);
}

void clampToMap(int rect[4], int size)
{
    rect[0] = std::max(rect[0], 0);
    if (rect[0] >= size)
        rect[0] = size - 1;
    rect[1] = std::max(rect[1], 0);
    if (rect[1] >= size)
        rect[1] = size - 1;
    rect[2] = std::max(rect[2], 0);
    rect[3] = std::max(rect[3], 0);
    if (int64_t(rect[0]) + rect[2] >= size)
        rect[2] = size - 1 - rect[0];
    if (int64_t(rect[1]) + rect[3] >= size)
        rect[3] = size - 1 - rect[1];
}

bool StereoEngine::prepareDisparityInputs(DepthPass& pass)
{
    const int W = mainWidth, H = mainHeight, aW = auxWidth, aH = auxHeight;
    engine_resize::linear(depthMainY.data(), W, H, mainQuarter.data(), W / 2, H / 2);
    engine_resize::linear(depthAuxY.data(), aW, aH, auxQuarter.data(), aW / 2, aH / 2);
    engine_resize::linear(mainQuarter.data(), W / 2, H / 2, mainSixteenth.data(), W / 4, H / 4);
    engine_resize::linear(auxQuarter.data(), aW / 2, aH / 2, auxSixteenth.data(), aW / 4, aH / 4);
    engine_resize::linear(mainSixteenth.data(), W / 4, H / 4, rectMainWork.data(), rectWidth2, rectHeight2);
    engine_resize::linear(auxSixteenth.data(), aW / 4, aH / 4, rectAuxWork.data(), rectWidth, rectHeight);

    // The maps are built once, from the first calibration seen; a pass
    // without a calibration goes on unrectified.
    pass.rectified = calibrationRecord() != nullptr;
    if (pass.rectified && !rectMapsBuilt)
        rectMapsBuilt = buildRectificationMaps(pass.cameraInfo);
    pass.rectified = pass.rectified && rectMapsBuilt;
    if (pass.rectified) {
        remap_linear_constant0_core4(rectHeight, rectWidth, rectWidth, rectAuxWork.data(), rectHeight, rectWidth,
                                     rectWidth, rectAuxSmall.data(), rectAuxMapX.data(), rectAuxMapY.data());
        remap_linear_constant0_core4(rectHeight2, rectWidth2, rectWidth2, rectMainWork.data(), rectHeight2,
                                     rectWidth2, rectWidth2, rectMainSmall.data(), rectMainMapX.data(),
                                     rectMainMapY.data());
    } else {
        // Without a calibration the pair goes on unrectified, so that the
        // pass still yields a map.
        rectAuxSmall = rectAuxWork;
        rectMainSmall = rectMainWork;
    }

    orientForDisparity(pass.inputRotation);

    cv::Mat auxB(padLong, padShort, CV_8UC1, padAuxB.data());
    const bool landscape = pass.inputRotation == 0 || pass.inputRotation == 180;
    const int hW = landscape ? CalibrationStage::calibHeight : CalibrationStage::calibWidth;
    const int hH = landscape ? CalibrationStage::calibWidth : CalibrationStage::calibHeight;
    cv::Mat corrected(padLong, padShort, CV_8UC1);
    transform_image(auxB, depthCorrection, corrected, hW, hH, padShort, padLong, true, false);
    corrected.copyTo(auxB);

    for (int r = 0; r < dispHeight; r++) {
        memcpy(&dispWorkB[size_t(r) * dispWidth], &padAuxB[size_t(r + padCols) * padShort + padRows], dispWidth);
        memcpy(&dispWorkA[size_t(r) * dispWidth], &padMainB[size_t(r + padCols) * padShort + padRows], dispWidth);
    }
    img_boxfilter_uchar_neon(dispWorkB.data(), padAuxB.data(), dispWidth, dispWidth, 1, dispWidth, dispHeight, 3, 3,
                             -1, -1, true, 1);
    img_boxfilter_uchar_neon(dispWorkA.data(), padMainB.data(), dispWidth, dispWidth, 1, dispWidth, dispHeight, 3, 3,
                             -1, -1, true, 1);
    return !depthStop;
}

bool StereoEngine::buildRectificationMaps(const int info[8])
{
    const auto record = calibrationRecord();
    if (!record)
        return false;
    cv::Mat mainMapX(rectHeight2, rectWidth2, CV_32FC1, rectMainMapX.data());
    cv::Mat mainMapY(rectHeight2, rectWidth2, CV_32FC1, rectMainMapY.data());
    cv::Mat auxMapX(rectHeight, rectWidth, CV_32FC1, rectAuxMapX.data());
    cv::Mat auxMapY(rectHeight, rectWidth, CV_32FC1, rectAuxMapY.data());
    // The reverse map of the disparity is built later, possibly by another
    // pass: it needs the main camera's very parameters.
    return build_stereo_rectification_maps(record->data(), record->size(), info, mainMapX.size(), mainMapX,
                                           mainMapY, auxMapX.size(), auxMapX, auxMapY, &rectMain);
}

// Lays the two rectified images out at the disparity scale (268 rows by 262
// columns) in the frames' orientation.
void StereoEngine::orientForDisparity(int rotation)
{
    // For 90 and 270 degrees the images are laid out across and turned; for
    // 0, 180 and 360 degrees they are laid out upright and flipped.
    const bool upright = rotation == 180 || rotation == 0 || rotation == 360;
    const cv::Size padSize = upright ? cv::Size(padShort, padLong) : cv::Size(padLong, padShort);
    for (auto [small, padA, padB] :
         {std::tuple{&rectMainSmall, &padMainA, &padMainB}, std::tuple{&rectAuxSmall, &padAuxA, &padAuxB}}) {
        cv::Mat a(padSize, CV_8UC1, padA->data());
        cv::Mat b(padLong, padShort, CV_8UC1, padB->data());
        engine_resize::linear(small->data(), rectWidth, rectHeight, a.data, a.cols, a.rows);
        orientByRotation(a, b, rotation);
    }
}
