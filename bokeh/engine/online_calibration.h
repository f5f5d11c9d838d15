// The re-calibration stage: once a second at most, the calibration thread
// rectifies a shrunk frame pair and fits the vertical scale and offset that
// the depth pass then applies to the auxiliary image.
#pragma once

#include "frame_geometry.h"
#include "pass_settings.h"
#include "worker_signal.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The host's frame pair for the calibration thread, copied under
// signal.mutex when a fit is wanted and no pass is under way (`busy` from a
// pass's start to its end); `stop` asks a pass to end early.
struct CalibrationPairHandOff {
    WorkerSignal signal;
    std::atomic<bool> busy{false}, stop{false};
    std::vector<unsigned char> mainY, auxY;
};

// Between the re-calibration and the depth pass, and the host's say in when
// a fit is wanted. `matrix` is written and read under `mutex`; the flags are
// written under it too, and read as they stand.
struct CorrectionHandOff {
    std::mutex mutex;
    cv::Mat matrix = cv::Mat::eye(3, 3, CV_64F);
    // A pass has rectified a pair: the depth pass applies `matrix` from now on.
    std::atomic<bool> updated{false};
    // A fit is wanted: set by the host's warm-up and flagged frames and by a
    // pass without a fit, cleared by a fit.
    std::atomic<bool> armed{true};
};

class CalibrationStage {
public:
    static constexpr int calibWidth = 300, calibHeight = 400;

    void allocate(const FrameGeometry& geometry);
    void release();

    // Host thread: a frame flagged by the camera arms the next fit; any other
    // is handed over when a fit is wanted and no pass is under way.
    void offer(const unsigned char* mainData, const unsigned char* auxData, bool flagged);
    // Host thread: arms the next fit.
    void arm();
    // Calibration thread: one pass on the handed-over pair with the record in
    // use (none: the pass only paces).
    void pass(PassSettings& settings, const std::shared_ptr<const std::vector<unsigned char>>& record);

    // In.
    CalibrationPairHandOff pair;
    // Out.
    CorrectionHandOff correction;

    // The rectified main image of the last pass, calibration thread only.
    std::vector<unsigned char> mainRect;

private:
    FrameGeometry geometry;
    std::vector<unsigned char> mainSmall, auxSmall, auxRect, mainHalf, auxHalf;
    std::vector<float> mainMapX, mainMapY, auxMapX, auxMapY;
};
