// What the camera host feeds the library: the two camera views as the phone's
// sensors see them, the module calibration record, the focus, and where the
// subject and the background are, for the summary.
#pragma once

#include "calib_record_builder.h"
#include "host_options.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace camera_host {

struct Input {
    std::string origin;
    Layout layout = Layout::Phone;
    cv::Mat main, aux;  // 8-bit BGR, sensor view, even sizes
    std::vector<uint8_t> calibration;  // the module's record (type 1)
    // An OpenCV calibration as the user gave it, every term kept, turned as
    // the pictures are; empty when the calibration came as a module record.
    camera_scene::StereoCalibration cameras;
    std::string calibrationOrigin;     // the file or files it came from
    // Whether the calibration stated the picture size it was made at (and so
    // was held to the pictures' size).
    bool calibrationStatesSize = false;
    // What the record could not keep of the user's calibration, for the
    // user to hear; empty when nothing was lost.
    std::string calibrationNote;
    // That the pictures' EXIF orientation was not applied, for the user to
    // hear; empty when neither picture carries one.
    std::string orientationNote;
    // How the two cameras lie in the sensor view, as the library's input
    // rotation says it: 270 the auxiliary camera below the main one, 90
    // above it.
    int inputRotation = 270;
    cv::Rect focus;  // sensor view pixels
    cv::Mat subject, background;  // 8-bit masks, sensor view
};

// The generated scene, or the user's pictures and calibration; every refusal
// comes here, before any frame is fed, as one line in `error`.
bool loadInput(const Options& options, Input* input, std::string* error);

// The input rotation for cameras as the sensors see them.
int inputRotationOf(const camera_scene::StereoCalibration& cameras);

// From the user's picture to the sensor view and back.
cv::Mat toSensorView(const cv::Mat& picture, Layout layout);
cv::Mat toUserView(const cv::Mat& picture, Layout layout);

}  // namespace camera_host
