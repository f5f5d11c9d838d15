// Camera parameters of the stereo pair from a calibration record.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>

// Record types understood by get_camera_paras_from_buffer.
enum : int {
    calib_record_otp = 1,     // the module's factory record
    calib_record_matrices = 2 // 64-bit matrices ready-made
};

// Fills K1, D1, K2, D2 (first and second camera matrix and distortion), R and
// T (the second camera relative to the first), all CV_64F, from the record of
// `size` bytes at `record`. Outputs are made their shape with create
// semantics, zeroed and filled.
//
// Returns 0 when parsed, and also for an unknown type (outputs untouched).
// Returns -1, logs, and leaves the outputs untouched when the record is
// shorter than its type and version need.
int get_camera_paras_from_buffer(int type, const void* record, size_t size, cv::Mat& K1, cv::Mat& D1, cv::Mat& K2,
                                 cv::Mat& D2, cv::Mat& R, cv::Mat& T);
