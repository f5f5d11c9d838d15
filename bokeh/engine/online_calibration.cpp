// Online re-calibration: the factory calibration drifts in use, mostly as a
// vertical scale and offset between the rectified images. Once a second at
// most, the calibration thread rectifies a shrunk frame pair and fits the
// correction that the depth pass then applies to the auxiliary image.
#include "stereo_engine.h"

#include "engine_resize.h"
#include "engine_seams.h"
#include "orientation.h"
#include "rectification_maps.h"
#include "remap.h"
#include "scale_center_alignment.h"

namespace {

using twinbokeh::engineNow;
using twinbokeh::sleepOutPeriod;

constexpr double kCalibrationPeriodMs = 1000.0;
constexpr int kPacingSlices = 100;

// Turns the rectified images upright for the estimate; unsupported rotations
// leave both empty.
void orientForEstimate(int rotation, const cv::Mat& mainRect, const cv::Mat& auxRect, cv::Mat& a, cv::Mat& b)
{
    for (auto [src, dst] : {std::pair<const cv::Mat*, cv::Mat*>{&mainRect, &a}, {&auxRect, &b}})
        if (!orientByRotation(*src, *dst, rotation))
            dst->release();
}

}  // namespace

void* StereoEngine::calibThread_run(void* argument)
{
    StereoEngine* engine = static_cast<StereoEngine*>(argument);
    while (engine->running) {
        engine->calibSignal.waitForWork(engine->running);
        if (!engine->calibStop)
            runPass("doCalibration", [engine] { engine->doCalibration(); }, [engine] { engine->calibRunning = false; });
    }
    return reinterpret_cast<void*>(1);
}

void StereoEngine::doCalibration()
{
    calibRunning = true;
    const struct timeval start = engineNow();
    int info[8];
    int rotation;
    {
        std::lock_guard<std::mutex> lock(correctionMutex);
        std::copy(cameraImageInfo, cameraImageInfo + 8, info);
        rotation = inputRotation;
    }

    {
        std::lock_guard<std::mutex> lock(calibSignal.mutex);
        engine_resize::linear(calibMainY.data(), mainWidth, mainHeight, calibMainHalf.data(), halfWidth, halfHeight);
        engine_resize::linear(calibMainHalf.data(), halfWidth, halfHeight, calibMainSmall.data(), calibHeight,
                              calibWidth);
        engine_resize::linear(calibAuxY.data(), auxWidth, auxHeight, calibAuxHalf.data(), auxHalfWidth,
                              auxHalfHeight);
        engine_resize::linear(calibAuxHalf.data(), auxHalfWidth, auxHalfHeight, calibAuxSmall.data(), calibHeight,
                              calibWidth);
    }

    const auto record = calibrationRecord();
    cv::Mat mainMapX(calibWidth, calibHeight, CV_32FC1, calibMainMapX.data());
    cv::Mat mainMapY(calibWidth, calibHeight, CV_32FC1, calibMainMapY.data());
    cv::Mat auxMapX(calibWidth, calibHeight, CV_32FC1, calibAuxMapX.data());
    cv::Mat auxMapY(calibWidth, calibHeight, CV_32FC1, calibAuxMapY.data());
    if (record && build_stereo_rectification_maps(record->data(), record->size(), info, mainMapX.size(), mainMapX,
                                                  mainMapY, auxMapX.size(), auxMapX, auxMapY, nullptr)) {
        if (calibStop) {
            calibRunning = false;
            return;
        }

        remap_linear_constant0_core4(calibWidth, calibHeight, calibHeight, calibAuxSmall.data(), calibWidth,
                                     calibHeight, calibHeight, calibAuxRect.data(), calibAuxMapX.data(),
                                     calibAuxMapY.data());
        remap_linear_constant0_core4(calibWidth, calibHeight, calibHeight, calibMainSmall.data(), calibWidth,
                                     calibHeight, calibHeight, calibMainRect.data(), calibMainMapX.data(),
                                     calibMainMapY.data());
        cv::Mat a, b, H;
        orientForEstimate(rotation, cv::Mat(calibWidth, calibHeight, CV_8UC1, calibMainRect.data()),
                          cv::Mat(calibWidth, calibHeight, CV_8UC1, calibAuxRect.data()), a, b);
        // The alignment's own result says whether it found a correction; a
        // fitted scale of exactly 1 with a pure vertical offset is one too.
        const int fit = adjust_scale_and_center_accurate(a, b, H, false);

        std::lock_guard<std::mutex> lock(correctionMutex);
        if (fit == kScaleCenterAccepted) {
            H.copyTo(correctionMatrix);
            calibArmed = false;
        } else {
            calibArmed = true;
        }
        correctionUpdated = true;
    }

    sleepOutPeriod(start, kCalibrationPeriodMs, kPacingSlices, &calibStop);
    calibRunning = false;
}
